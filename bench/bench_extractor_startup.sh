#!/usr/bin/env bash
# Start-up cost of Unzip against unzip: a two-file archive extracted, and the version alone.
#
#   bench/bench_extractor_startup.sh [RUNS]
#
# Wall clock with hyperfine (RUNS runs after a warm-up, default 300), and the instructions each
# run executes with valgrind's callgrind, which a busy machine does not disturb. Most of what a
# small archive costs is the dynamic loader's work before main().
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
RUNS="${1:-300}"

bench_require hyperfine:hyperfine valgrind:valgrind unzip:unzip

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR" --target Unzip >/dev/null
UNZIP_OURS="$BUILD_DIR/bin/Unzip"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/bench-startup.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
python3 - "$WORK/two.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("a.txt", "hello\n" * 10)
    z.writestr("b.txt", "world\n" * 10)
PY

hyperfine -N -w 20 -r "$RUNS" --prepare "rm -rf $WORK/out" \
    "$UNZIP_OURS -q $WORK/two.zip -d $WORK/out" "unzip -q $WORK/two.zip -d $WORK/out" \
    "$UNZIP_OURS --version" "unzip -v"

instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        awk '/Collected/ {print $NF}'
}
echo "instructions per run (callgrind):"
rm -rf "$WORK/out"
printf '  %-28s %12s\n' "Unzip, two files" "$(instructions "$UNZIP_OURS" -q "$WORK/two.zip" -d "$WORK/out")"
rm -rf "$WORK/out"
printf '  %-28s %12s\n' "unzip, two files" "$(instructions unzip -q "$WORK/two.zip" -d "$WORK/out")"
printf '  %-28s %12s\n' "Unzip --version" "$(instructions "$UNZIP_OURS" --version)"
printf '  %-28s %12s\n' "unzip -v" "$(instructions unzip -v)"
