#!/usr/bin/env bash
# Unzip on 7z and tar archives against bsdtar, 7zz and GNU tar, with its peak resident memory.
#
#   bench/bench_extractor_formats.sh [ROUNDS]     (bench_extractor.sh runs it at its end)
#
# Makes the many-small-files tree and the large files of bench_extractor_archives.py (BENCH_DIR
# to keep and reuse them), packs the tree as .tar.gz, .tar.zst, a solid and a non-solid .7z, and
# the large files as one .7z and as a ZIP split into 64 MB parts by zip -s; then extracts each with every tool into a fresh folder, the tools'
# order alternating each round. Ratio: the fastest peer's median wall clock / ours (above 1:
# ours is faster). Targets: 1.5 on the many-small-file archives, 1.0 on the solid and large one;
# resident memory at most 200 MB. Then the "downloads" 7z set (about 170 MB: text, this machine's
# program libraries, already-compressed data) as 7zz writes it with -mmt=2 (LZMA2 with BCJ, two
# folders), as one solid folder with -mmt=4 (its LZMA2 stream resets the dictionary) and with
# -mmt=1 (no resets): Unzip against 7zz x, both pinned to two cores (BENCH_CORES, default 0,1)
# and both on all of them (7zz -mmt=on). Targets: 1.3 on the first two, 0.9 on the last, where
# the decoder alone bounds every reader. Last, the writer alone (bench_writer_floor) on the same files, against GNU tar:
# how fast this machine lets any extraction of them be.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
ROUNDS="${1:-5}"
SETS="${BENCH_SETS:-formats downloads}"
DOWNLOADS_MB="${BENCH_DOWNLOADS_MB:-500}"
PIN=() # taskset -c 0,1 for a pinned run
# Other benches pin to 0,1 as well: on a shared machine BENCH_PIN_CORES picks another pair.
PIN_CORES="${BENCH_PIN_CORES:-0,1}"

bench_require bsdtar:libarchive-tools 7zz:7zip zstd:zstd unzip:unzip zip:zip /usr/bin/time:time \
    xz:xz-utils taskset:util-linux

bench_build_extractor
bench_work_folder bench-formats
if [[ " $SETS " == *" formats "* ]]; then # the formats set's archives
[ -f "$WORK/many-small.zip" ] || python3 "$ROOT/bench/bench_extractor_archives.py" "$WORK"
if [ ! -f "$WORK/large.7z" ]; then
    rm -rf "$WORK/tree" "$WORK/large-tree"
    unzip -q "$WORK/many-small.zip" -d "$WORK/tree"
    unzip -q "$WORK/large.zip" -d "$WORK/large-tree"
    (cd "$WORK/tree" && tar -czf "$WORK/many-small.tar.gz" . && tar --zstd -cf "$WORK/many-small.tar.zst" .)
    (cd "$WORK/tree" && 7zz a -bd -bso0 -ms=on "$WORK/many-small-solid.7z" .)
    (cd "$WORK/tree" && 7zz a -bd -bso0 -ms=off "$WORK/many-small.7z" .)
    (cd "$WORK/large-tree" && 7zz a -bd -bso0 "$WORK/large.7z" .)
    rm -rf "$WORK/tree" "$WORK/large-tree"
fi
if [ ! -f "$WORK/large-split.zip" ]; then
    rm -rf "$WORK/large-tree" "$WORK"/large-split.z*
    unzip -q "$WORK/large.zip" -d "$WORK/large-tree"
    (cd "$WORK/large-tree" && zip -q -r -s 64m "$WORK/large-split.zip" .)
    rm -rf "$WORK/large-tree"
fi
fi # formats

extract() { # tool archive destination
    mkdir -p "$3"
    case "$1" in
    ours) "${PIN[@]}" "$UNZIP_OURS" -q "$2" -d "$3" ;;
    bsdtar) "${PIN[@]}" bsdtar -xf "$2" -C "$3" ;;
    7zz) "${PIN[@]}" 7zz x -y -bso0 -bsp0 -o"$3" "$2" ;;
    tar) "${PIN[@]}" tar -xf "$2" -C "$3" ;;
    tar-xz-T0) "${PIN[@]}" tar -I 'xz -T0' -xf "$2" -C "$3" ;;
    unzip) "${PIN[@]}" unzip -q "$2" -d "$3" ;;
    esac
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%d", s * 1000 }'; }
ratio() { awk -v b="$1" -v o="$2" 'BEGIN { printf "%.2f", b / (o > 0 ? o : 1) }'; }

if [[ " $SETS " == *" formats "* ]]; then
declare -A targets=([many-small.tar.gz]=1.5 [many-small.tar.zst]=1.5 [many-small.7z]=1.5
    [many-small-solid.7z]=1.0 [large.7z]=1.0 [large-split.zip]=-)
# GNU tar reads no 7z; 7zz reads a .tar.gz only one layer at a time; of the three, only 7zz
# reads a split ZIP.
declare -A peers=([many-small.tar.gz]="bsdtar tar" [many-small.tar.zst]="bsdtar tar"
    [many-small.7z]="bsdtar 7zz" [many-small-solid.7z]="bsdtar 7zz" [large.7z]="bsdtar 7zz"
    [large-split.zip]="7zz")
TIMEFORMAT='%3R'
printf '\n%-20s %9s %9s %9s %9s %7s %7s %9s\n' archive ours bsdtar 7zz tar ratio target "ours RSS"
for archive in many-small.tar.gz many-small.tar.zst many-small.7z many-small-solid.7z large.7z \
    large-split.zip; do
    declare -A wall=()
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
            wall[$tool]+="$(ms "$t") "
            rm -rf "$out"
        done
    done
    rm -rf "$WORK/out-rss"
    /usr/bin/time -f '%M' -o "$WORK/rss" "$UNZIP_OURS" -q "$WORK/$archive" -d "$WORK/out-rss"
    rm -rf "$WORK/out-rss"
    declare -A mw=([bsdtar]=- [7zz]=- [tar]=-)
    best=""
    for tool in "${tools[@]}"; do
        mw[$tool]=$(tr ' ' '\n' <<<"${wall[$tool]}" | grep . | median)
        if [ "$tool" != ours ] && { [ -z "$best" ] || [ "${mw[$tool]}" -lt "$best" ]; }; then
            best="${mw[$tool]}"
        fi
    done
    printf '%-20s %7sms %7sms %7sms %7sms %7s %7s %6d MB\n' "$archive" "${mw[ours]}" "${mw[bsdtar]}" \
        "${mw[7zz]}" "${mw[tar]}" "$(ratio "$best" "${mw[ours]}")" "${targets[$archive]}" \
        "$(($(cat "$WORK/rss") / 1024))"
    unset wall mw
done
echo "(medians of $ROUNDS rounds, wall clock; RSS target: at most 200 MB)"

# The downloads 7z set, pinned and on every core.
[ -d "$WORK/downloads" ] || python3 "$ROOT/bench/bench_extractor_archives.py" "$WORK" --downloads
for made in "downloads-mt2.7z:-mmt=2" "downloads-mt4.7z:-mmt=4 -mf=BCJ" "downloads-mt1.7z:-mmt=1 -mf=BCJ"; do
    # shellcheck disable=SC2086 # the switches are words
    [ -f "$WORK/${made%%:*}" ] || (cd "$WORK/downloads" && 7zz a -bd -bso0 ${made#*:} "$WORK/${made%%:*}" .)
done
# Two cores for the pinned runs (BENCH_CORES: two others where these are busy).
PINNED_CORES="${BENCH_CORES:-0,1}"
declare -A download_targets=([downloads-mt2.7z]=1.3 [downloads-mt4.7z]=1.3 [downloads-mt1.7z]=0.9)
printf '\n%-20s %-9s %9s %9s %7s %7s %9s %9s\n' archive cores ours 7zz ratio target "ours RSS" "7zz RSS"
for archive in downloads-mt2.7z downloads-mt4.7z downloads-mt1.7z; do
    for cores in 2 all; do
        pin=()
        sevenzip=(7zz x -y -bso0 -bsp0 -mmt=on)
        [ "$cores" = all ] || pin=(taskset -c "$PINNED_CORES")
        declare -A wall=()
        for ((round = 0; round < ROUNDS; round++)); do
            for tool in ours 7zz; do
                [ $((round % 2)) -eq 1 ] && tool=$([ "$tool" = ours ] && echo 7zz || echo ours)
                rm -rf "$WORK/out-$tool"
                sync
                if [ "$tool" = ours ]; then
                    command=("${pin[@]}" "$UNZIP_OURS" -q "$WORK/$archive" -d "$WORK/out-$tool")
                else
                    command=("${pin[@]}" "${sevenzip[@]}" -o"$WORK/out-$tool" "$WORK/$archive")
                fi
                t=$({ time "${command[@]}" >/dev/null 2>"$WORK/err"; } 2>&1) ||
                    { echo "$tool failed on $archive: $(tail -1 "$WORK/err")" >&2; exit 1; }
                wall[$tool]+="$(ms "$t") "
                rm -rf "$WORK/out-$tool"
            done
        done
        /usr/bin/time -v -o "$WORK/rss-ours" "${pin[@]}" "$UNZIP_OURS" -q "$WORK/$archive" -d "$WORK/out-rss"
        rm -rf "$WORK/out-rss"
        /usr/bin/time -v -o "$WORK/rss-7zz" "${pin[@]}" "${sevenzip[@]}" -o"$WORK/out-rss" "$WORK/$archive" >/dev/null
        rm -rf "$WORK/out-rss"
        ours=$(tr ' ' '\n' <<<"${wall[ours]}" | grep . | median)
        theirs=$(tr ' ' '\n' <<<"${wall[7zz]}" | grep . | median)
        rss() { awk -F': ' '/Maximum resident/ { printf "%d", $2 / 1024 }' "$1"; }
        printf '%-20s %-9s %7sms %7sms %7s %7s %6s MB %6s MB\n' "$archive" "$cores" "$ours" "$theirs" \
            "$(ratio "$theirs" "$ours")" "${download_targets[$archive]}" "$(rss "$WORK/rss-ours")" \
            "$(rss "$WORK/rss-7zz")"
        unset wall
    done
done
echo "(medians of $ROUNDS rounds, wall clock; ratio: 7zz / ours; $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg))"

# The floor: Unzip's writer alone on the many-small tree (no archive read, nothing decoded),
# beside GNU tar on the .tar.gz; their ratio is the most any Unzip run could reach here.
cmake --build "$BUILD_DIR" --target bench_writer_floor >/dev/null
rm -rf "$WORK/floor-tree"
unzip -q "$WORK/many-small.zip" -d "$WORK/floor-tree"
floor="" gnu=""
for ((round = 0; round < ROUNDS; round++)); do
    rm -rf "$WORK/out-floor" "$WORK/out-tar"
    sync
    floor+="$("$BUILD_DIR/bin/bench_writer_floor" "$WORK/floor-tree" "$WORK/out-floor") "
    rm -rf "$WORK/out-floor"
    sync
    gnu+="$(ms "$({ time extract tar "$WORK/many-small.tar.gz" "$WORK/out-tar" >/dev/null; } 2>&1)") "
done
rm -rf "$WORK/floor-tree" "$WORK/out-tar"
floor=$(tr ' ' '\n' <<<"$floor" | grep . | median)
gnu=$(tr ' ' '\n' <<<"$gnu" | grep . | median)
printf '\nwriter alone, many-small tree: %sms; GNU tar, many-small.tar.gz: %sms; most reachable: %s\n' \
    "$floor" "$gnu" "$(ratio "$gnu" "$floor")"
fi # formats

# The downloads set, pinned to two cores and then on all of them.
[[ " $SETS " == *" downloads "* ]] || exit 0
cmake --build "$BUILD_DIR" --target bench_writer_floor >/dev/null
DL="$WORK/downloads-$DOWNLOADS_MB"
if [ ! -f "$DL/made" ]; then
    rm -rf "$DL"
    mkdir -p "$DL"
    python3 "$ROOT/bench/bench_extractor_archives.py" --downloads-tree "$DL/tree" "$DOWNLOADS_MB"
    tar -C "$DL/tree" -cf "$DL/downloads.tar" .
    xz -T2 -c "$DL/downloads.tar" >"$DL/downloads.tar.xz"
    zstd -q -T0 -c "$DL/downloads.tar" >"$DL/downloads.tar.zst"
    gzip -c "$DL/downloads.tar" >"$DL/downloads.tar.gz"
    rm "$DL/downloads.tar"
    (cd "$DL/tree" && zip -q -r "$DL/downloads.zip" .)
    # The 7z of the downloads set joins here, with its peers below: made by 7zz a (LZMA2, its
    # default multi-threaded blocks) into "$DL/downloads.7z".
    touch "$DL/made"
fi
echo "downloads set: $(du -sm "$DL/tree" | cut -f1) MB in $(find "$DL/tree" -type f | wc -l) files;" \
    "downloads.tar.xz in $(xz --robot -l "$DL/downloads.tar.xz" | awk '$1 == "totals" { print $3 }') blocks"

declare -A dl_targets=([downloads.tar.xz]=1.2 [downloads.tar.zst]=1.0 [downloads.tar.gz]=1.0
    [downloads.zip]=1.0)
# GNU tar reads no ZIP, 7zz a compressed tar only one layer at a time, unzip nothing else.
declare -A dl_peers=([downloads.tar.xz]="tar tar-xz-T0 bsdtar" [downloads.tar.zst]="tar bsdtar"
    [downloads.tar.gz]="tar bsdtar" [downloads.zip]="unzip bsdtar 7zz")
# The decoder alone, as ours runs it: xz on the same cores within the same 150 MiB budget.
declare -A dl_decoder=([downloads.tar.xz]="xz -dc -T0 --memlimit-mt=150MiB"
    [downloads.tar.zst]="zstd -dc -q")
dl_tools=(ours tar tar-xz-T0 bsdtar 7zz unzip)
TIMEFORMAT='%3R'

for mode in pinned all-cores; do
    PIN=()
    cores=$(nproc)
    if [ "$mode" = pinned ]; then
        PIN=(taskset -c "$PIN_CORES")
        cores=2
    fi
    echo
    echo "downloads, $mode ($cores cores${PIN[*]:+: ${PIN[*]}}); load before: $(uptime | sed 's/.*load average: //')"
    floor=()
    for ((round = 0; round < ROUNDS; round++)); do
        rm -rf "$WORK/out-floor"
        sync
        floor+=("$("${PIN[@]}" "$BUILD_DIR/bin/bench_writer_floor" "$DL/tree" "$WORK/out-floor")")
    done
    rm -rf "$WORK/out-floor"
    writer=$(printf '%s\n' "${floor[@]}" | median)
    printf '%-18s' archive
    printf ' %10s' "${dl_tools[@]}"
    printf ' %6s %6s %8s %s\n' ratio target "ours RSS" bound
    for archive in downloads.tar.xz downloads.tar.zst downloads.tar.gz downloads.zip; do
        declare -A wall=()
        read -r -a tools <<<"ours ${dl_peers[$archive]}"
        for ((round = 0; round < ROUNDS; round++)); do
            for ((k = 0; k < ${#tools[@]}; k++)); do
                tool="${tools[$(((k + round) % ${#tools[@]}))]}"
                out="$WORK/out-$tool"
                rm -rf "$out"
                sync
                if ! t=$({ time extract "$tool" "$DL/$archive" "$out" >/dev/null 2>"$WORK/err"; } 2>&1); then
                    echo "$tool failed on $archive: $(tail -1 "$WORK/err")" >&2
                    exit 1
                fi
                wall[$tool]+="$(ms "$t") "
                rm -rf "$out"
            done
        done
        decoder=-
        if [ -n "${dl_decoder[$archive]:-}" ]; then
            read -r -a decode <<<"${dl_decoder[$archive]}"
            decoded=()
            for ((round = 0; round < ROUNDS; round++)); do
                decoded+=("$(ms "$({ time "${PIN[@]}" "${decode[@]}" "$DL/$archive" >/dev/null; } 2>&1)")")
            done
            decoder=$(printf '%s\n' "${decoded[@]}" | median)
        fi
        rm -rf "$WORK/out-rss"
        "${PIN[@]}" /usr/bin/time -v -o "$WORK/rss" "$UNZIP_OURS" -q "$DL/$archive" -d "$WORK/out-rss"
        rm -rf "$WORK/out-rss"
        rss=$(awk -F': ' '/Maximum resident set size/ { print int($2 / 1024) }' "$WORK/rss")
        declare -A mw=()
        best=""
        for tool in "${tools[@]}"; do
            mw[$tool]=$(tr ' ' '\n' <<<"${wall[$tool]}" | grep . | median)
            if [ "$tool" != ours ] && { [ -z "$best" ] || [ "${mw[$tool]}" -lt "$best" ]; }; then
                best="${mw[$tool]}"
            fi
        done
        bound="writer $(awk -v f="$writer" -v o="${mw[ours]}" 'BEGIN { printf "%d%%", 100 * f / o }')"
        if [ "$decoder" != - ] && [ "$decoder" -gt "$writer" ]; then
            bound="decoder $(awk -v f="$decoder" -v o="${mw[ours]}" 'BEGIN { printf "%d%%", 100 * f / o }')"
        fi
        printf '%-18s' "$archive"
        for tool in "${dl_tools[@]}"; do
            shown=-
            [ -z "${mw[$tool]:-}" ] || shown="${mw[$tool]}ms"
            printf ' %10s' "$shown"
        done
        printf ' %6s %6s %5d MB %s\n' "$(ratio "$best" "${mw[ours]}")" "${dl_targets[$archive]}" "$rss" "$bound"
        unset wall mw
    done
    echo "(medians of $ROUNDS rounds, wall clock; writer alone on the tree: ${writer}ms; load after: $(uptime | sed 's/.*load average: //'))"
done
