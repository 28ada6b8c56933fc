#!/usr/bin/env bash
# Extraction speed of Unzip against unzip, bsdtar and 7zz on four archive shapes, and its
# resident memory on an archive with a 5 GiB entry.
#
#   bench/bench_extractor.sh [ROUNDS]        (BENCH_HUGE=0 skips the memory check)
#
# Builds Unzip (build/bin/Unzip), makes the archives deterministically in a temporary folder
# (BENCH_DIR to keep and reuse them), then extracts each archive into a fresh folder with every
# tool, alternating the tools' order each round. Prints each tool's median and the ratio of the
# fastest peer's median to ours (above 1: ours is faster), for wall clock and for CPU time.
# methods.zip (Deflate64, XZ, Zstandard) is compared with 7zz alone: unzip and bsdtar cannot
# extract all of its methods. The memory check extracts huge.zip once and reads the peak
# resident memory (GNU time).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ROUNDS="${1:-5}"

bench_require bsdtar:libarchive-tools 7zz:7zip unzip:unzip zstd:zstd /usr/bin/time:time

bench_build_extractor
bench_work_folder bench-extractor
HUGE="${BENCH_HUGE:-1}"
python3 "$ROOT/bench/bench_extractor_archives.py" "$WORK" $([ "$HUGE" = 1 ] && echo --huge)


extract() { # tool archive destination
    case "$1" in
    ours) "$UNZIP_OURS" -q "$2" -d "$3" ;;
    unzip) unzip -o -q "$2" -d "$3" ;;
    bsdtar) mkdir -p "$3" && bsdtar -xf "$2" -C "$3" ;;
    7zz) 7zz x -y -bso0 -bsp0 -o"$3" "$2" ;;
    esac
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A targets=([many-small.zip]=2.5 [large.zip]=1.5 [download.zip]=2.0 [methods.zip]=1.0)
declare -A peers=([many-small.zip]="unzip bsdtar 7zz" [large.zip]="unzip bsdtar 7zz"
    [download.zip]="unzip bsdtar 7zz" [methods.zip]="7zz")
TIMEFORMAT='%3R %3U %3S'
ms() { awk -v s="$1" 'BEGIN { printf "%d", s * 1000 }'; }
ratio() { awk -v b="$1" -v o="$2" 'BEGIN { printf "%.2f", b / (o > 0 ? o : 1) }'; }
fastest() { printf '%s\n' "$@" | sort -n | head -1; }

printf '\n%-16s %10s %10s %10s %10s %8s %7s   %s\n' archive ours unzip bsdtar 7zz ratio target \
    "cpu ours/unzip/bsdtar/7zz (ratio)"
for archive in many-small.zip large.zip download.zip methods.zip; do
    declare -A wall=() cpu=()
    read -r -a tools <<<"ours ${peers[$archive]}"
    for ((round = 0; round < ROUNDS; round++)); do
        for ((k = 0; k < ${#tools[@]}; k++)); do
            tool="${tools[$(((k + round) % ${#tools[@]}))]}"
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
    declare -A mw=([unzip]=- [bsdtar]=- [7zz]=-) mc=([unzip]=- [bsdtar]=- [7zz]=-)
    pw=() pc=()
    for tool in "${tools[@]}"; do
        mw[$tool]=$(tr ' ' '\n' <<<"${wall[$tool]}" | grep . | median)
        mc[$tool]=$(tr ' ' '\n' <<<"${cpu[$tool]}" | grep . | median)
        [ "$tool" = ours ] || { pw+=("${mw[$tool]}"); pc+=("${mc[$tool]}"); }
    done
    printf '%-16s %8sms %8sms %8sms %8sms %8s %7s   %s/%s/%s/%sms (%s)\n' "$archive" "${mw[ours]}" \
        "${mw[unzip]}" "${mw[bsdtar]}" "${mw[7zz]}" \
        "$(ratio "$(fastest "${pw[@]}")" "${mw[ours]}")" "${targets[$archive]}" \
        "${mc[ours]}" "${mc[unzip]}" "${mc[bsdtar]}" "${mc[7zz]}" \
        "$(ratio "$(fastest "${pc[@]}")" "${mc[ours]}")"
    unset wall cpu mw mc
done
echo "(medians of $ROUNDS rounds; ratio = fastest peer's median / ours, wall clock; the cpu"
echo " column adds user and system time, which other load on the machine disturbs less)"

# --progress is read by a front end: a few lines a second at most, however fast or slow.
out="$WORK/out-progress"
rm -rf "$out"
start=$(date +%s.%N)
lines=$("$UNZIP_OURS" "$WORK/large.zip" -d "$out" -q --progress | grep -c '^PROGRESS ')
end=$(date +%s.%N)
rm -rf "$out"
awk -v n="$lines" -v a="$start" -v b="$end" 'BEGIN { t = b - a;
    printf "\nlarge.zip with --progress: %d lines in %.2f s (target: at most 2 + 4 a second = %d)\n",
        n, t, 2 + int(t * 4) }'

if [ "$HUGE" = 1 ]; then
    out="$WORK/out-huge"
    rm -rf "$out"
    /usr/bin/time -f '%e %M' -o "$WORK/huge-time" "$UNZIP_OURS" -q "$WORK/huge.zip" -d "$out"
    size=$(stat -c %s "$out/big/huge.log")
    rm -rf "$out"
    read -r seconds rss <<<"$(cat "$WORK/huge-time")"
    printf '\nhuge.zip (one entry of %s bytes): %s s, peak resident memory %d MB (target <= 200 MB)\n' \
        "$size" "$seconds" "$((rss / 1024))"
fi

# 7z and tar archives: their own script, on the same work folder.
BENCH_DIR="$WORK" "$ROOT/bench/bench_extractor_formats.sh" "$ROUNDS"
