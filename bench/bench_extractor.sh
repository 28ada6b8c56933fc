#!/usr/bin/env bash
# Extraction speed of Unzip against unzip, bsdtar and 7zz on three archive shapes.
#
#   bench/bench_extractor.sh [ROUNDS]
#
# Builds Unzip (build/bin/Unzip), makes the archives deterministically in a temporary folder
# (BENCH_DIR to keep and reuse them), then extracts each archive into a fresh folder with every
# tool, alternating the tools' order each round. Prints each tool's median and the ratio of the
# fastest peer's median to ours (above 1: ours is faster), for wall clock and for CPU time.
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
TIMEFORMAT='%3R %3U %3S'
ms() { awk -v s="$1" 'BEGIN { printf "%d", s * 1000 }'; }
ratio() { awk -v b="$1" -v o="$2" 'BEGIN { printf "%.2f", b / (o > 0 ? o : 1) }'; }
fastest() { printf '%s\n' "$@" | sort -n | head -1; }

printf '\n%-16s %10s %10s %10s %10s %8s %7s   %s\n' archive ours unzip bsdtar 7zz ratio target \
    "cpu ours/unzip/bsdtar/7zz (ratio)"
for archive in many-small.zip large.zip download.zip; do
    declare -A wall=() cpu=()
    for ((round = 0; round < ROUNDS; round++)); do
        for ((k = 0; k < ${#TOOLS[@]}; k++)); do
            tool="${TOOLS[$(((k + round) % ${#TOOLS[@]}))]}"
            out="$WORK/out-$tool"
            rm -rf "$out"
            sync
            if ! t=$({ time extract "$tool" "$WORK/$archive" "$out" >/dev/null 2>"$WORK/err"; } 2>&1); then
                echo "$tool failed on $archive: $(tail -1 "$WORK/err")" >&2
                exit 1
            fi
            read -r real user sys <<<"$t"
            wall[$tool]+="$(ms "$real") "
            cpu[$tool]+="$(ms "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')") "
            rm -rf "$out"
        done
    done
    declare -A mw=() mc=()
    for tool in "${TOOLS[@]}"; do
        mw[$tool]=$(tr ' ' '\n' <<<"${wall[$tool]}" | grep . | median)
        mc[$tool]=$(tr ' ' '\n' <<<"${cpu[$tool]}" | grep . | median)
    done
    printf '%-16s %8sms %8sms %8sms %8sms %8s %7s   %s/%s/%s/%sms (%s)\n' "$archive" "${mw[ours]}" \
        "${mw[unzip]}" "${mw[bsdtar]}" "${mw[7zz]}" \
        "$(ratio "$(fastest "${mw[unzip]}" "${mw[bsdtar]}" "${mw[7zz]}")" "${mw[ours]}")" "${targets[$archive]}" \
        "${mc[ours]}" "${mc[unzip]}" "${mc[bsdtar]}" "${mc[7zz]}" \
        "$(ratio "$(fastest "${mc[unzip]}" "${mc[bsdtar]}" "${mc[7zz]}")" "${mc[ours]}")"
    unset wall cpu mw mc
done
echo "(medians of $ROUNDS rounds; ratio = fastest peer's median / ours, wall clock; the cpu"
echo " column adds user and system time, which other load on the machine disturbs less)"
