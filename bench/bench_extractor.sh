#!/usr/bin/env bash
# Extraction speed of Unzip against unzip, bsdtar and 7zz on three archive shapes.
#
#   bench/bench_extractor.sh [ROUNDS]
#
# Builds Unzip (build/bin/Unzip), makes the archives deterministically in a temporary folder
# (BENCH_DIR to keep and reuse them), then extracts each archive into a fresh folder with every
# tool, alternating the tools' order each round. Prints each tool's median and the ratio of the
# fastest peer's median to ours (above 1: ours is faster).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
ROUNDS="${1:-5}"

need=()
command -v bsdtar >/dev/null || need+=(libarchive-tools)
command -v 7zz >/dev/null || need+=(7zip)
command -v unzip >/dev/null || need+=(unzip)
if [ ${#need[@]} -gt 0 ]; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --target Unzip >/dev/null
UNZIP_OURS="$BUILD_DIR/bin/Unzip"

if [ -n "${BENCH_DIR:-}" ]; then
    WORK="$BENCH_DIR"
    mkdir -p "$WORK"
else
    WORK="$(mktemp -d "${TMPDIR:-/tmp}/bench-extractor.XXXXXX")"
    trap 'rm -rf "$WORK"' EXIT
fi
echo "Archives in $WORK (made once, deterministic)"
python3 "$ROOT/bench/bench_extractor_archives.py" "$WORK"

TOOLS=(ours unzip bsdtar 7zz)

extract() { # tool archive destination
    case "$1" in
    ours) "$UNZIP_OURS" -q "$2" -d "$3" ;;
    unzip) unzip -o -q "$2" -d "$3" ;;
    bsdtar) mkdir -p "$3" && bsdtar -xf "$2" -C "$3" ;;
    7zz) 7zz x -y -bso0 -bsp0 -o"$3" "$2" ;;
    esac
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A targets=([many-small.zip]=2.5 [large.zip]=1.5 [download.zip]=2.0)
printf '\n%-16s %10s %10s %10s %10s %8s %7s\n' archive ours unzip bsdtar 7zz ratio target
for archive in many-small.zip large.zip download.zip; do
    declare -A times=()
    for ((round = 0; round < ROUNDS; round++)); do
        for ((k = 0; k < ${#TOOLS[@]}; k++)); do
            tool="${TOOLS[$(((k + round) % ${#TOOLS[@]}))]}"
            out="$WORK/out-$tool"
            rm -rf "$out"
            sync
            start=$(date +%s%N)
            extract "$tool" "$WORK/$archive" "$out"
            end=$(date +%s%N)
            times[$tool]+="$(((end - start) / 1000000)) "
            rm -rf "$out"
        done
    done
    declare -A med=()
    for tool in "${TOOLS[@]}"; do
        med[$tool]=$(tr ' ' '\n' <<<"${times[$tool]}" | grep . | median)
    done
    best=$(printf '%s\n' "${med[unzip]}" "${med[bsdtar]}" "${med[7zz]}" | sort -n | head -1)
    ratio=$(awk -v b="$best" -v o="${med[ours]}" 'BEGIN { printf "%.2f", b / (o > 0 ? o : 1) }')
    printf '%-16s %8sms %8sms %8sms %8sms %8s %7s\n' "$archive" "${med[ours]}" "${med[unzip]}" \
        "${med[bsdtar]}" "${med[7zz]}" "$ratio" "${targets[$archive]}"
    unset times med
done
echo "(medians of $ROUNDS rounds; ratio = fastest peer's median / ours)"
