#!/usr/bin/env bash
# CorvantaWrapper.exe under Wine, watching a folder that a Linux program (cp) copies a ZIP into:
# the report line arrives in watchresult.txt as the front end reads it. Arguments: the program,
# the Wine runner (scripts/windows/wine-run.sh), the ZIP.
set -euo pipefail
wrapper="$(realpath "$1")"
runner="$(realpath "$2")"
archive="$3"

scratch="$(mktemp -d)"
pid=
finish() {
    touch "$scratch/work/ok.tmp"
    [ -n "$pid" ] && wait "$pid" 2>/dev/null
    rm -rf "$scratch"
}
trap finish EXIT
mkdir -p "$scratch/work" "$scratch/in"
# Wine's drive Z: is the Linux root.
folder="Z:${scratch//\//\\}\\in"
printf '%s|0\r\n' "$folder" >"$scratch/work/watchlist.txt"
(cd "$scratch/work" && exec "$runner" "$wrapper" >stdout.txt 2>stderr.txt) &
pid=$!

wait_for() { # text file seconds
    for _ in $(seq 1 $(($3 * 10))); do
        grep -qF -- "$1" "$2" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}
if ! wait_for "Corvanta Wrapper" "$scratch/work/stdout.txt" 30; then
    echo "CorvantaWrapper.exe did not start:"
    cat "$scratch/work/stderr.txt"
    exit 1
fi
cp "$archive" "$scratch/in/from linux.zip"
expected="$folder\\from linux.zip"
if ! wait_for "$expected"$'\r' "$scratch/work/watchresult.txt" 10; then
    echo "no report line '$expected' in watchresult.txt:"
    cat -A "$scratch/work/watchresult.txt" 2>/dev/null || echo "(no watchresult.txt)"
    cat "$scratch/work/stderr.txt"
    exit 1
fi
echo "reported: $expected"
