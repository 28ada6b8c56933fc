#!/usr/bin/env bash
# Runs the extractor's libFuzzer target (tests/extractor/fuzz) for SECONDS (default 60), with
# AddressSanitizer and UBSan, from the seed corpus made at build time.
#
#   bench/fuzz_extractor.sh [SECONDS]
#
# Builds with clang in a build folder of its own (FUZZ_BUILD_DIR, default build-fuzz) so the
# ordinary g++ build stays as it is; installs clang and its fuzzer runtime when missing. New
# inputs that reach new code go to FUZZ_CORPUS (default build-fuzz/corpus); a crash leaves its
# input as crash-* in the current folder and ends the run with a non-zero status. Add a crash
# input to tests/extractor/fuzz/ seeds (make_seeds.py) once fixed, so CI replays it.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
RUN_SECONDS="${1:-60}"
FUZZ_BUILD_DIR="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
FUZZ_CORPUS="${FUZZ_CORPUS:-$FUZZ_BUILD_DIR/corpus}"

bench_require clang++:clang
install_missing libclang-rt-14-dev

sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
CC=clang CXX=clang++ cmake -S "$ROOT" -B "$FUZZ_BUILD_DIR" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTA_BUILD_TESTS=ON -DCORVANTA_FUZZ=ON \
    -DCORVANTA_WERROR=OFF \
    "-DCMAKE_CXX_FLAGS=$sanitizers" "-DCMAKE_C_FLAGS=$sanitizers" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
cmake --build "$FUZZ_BUILD_DIR" --target fuzz_extractor >/dev/null

mkdir -p "$FUZZ_CORPUS"
seeds="$FUZZ_BUILD_DIR/tests/extractor/fuzz-seeds"
echo "fuzzing for $RUN_SECONDS s; corpus $FUZZ_CORPUS, seeds $seeds"
"$FUZZ_BUILD_DIR/bin/fuzz_extractor" -max_total_time="$RUN_SECONDS" -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 "$FUZZ_CORPUS" "$seeds"
