#!/usr/bin/env bash
# CTest's runner of one Windows test program under Wine (the cross build's
# CMAKE_CROSSCOMPILING_EMULATOR for tests): QTest writes nothing through a pipe under Wine, so a
# QTest program writes into a file (-o FILE,txt) that is shown afterwards; the exit code is the
# program's. scripts/windows/test.sh sets up the Wine prefix this runs in.
set -uo pipefail

WINE="${WINE:-/usr/lib/wine/wine64}"
program="$1"
shift

imports="$(x86_64-w64-mingw32-objdump -p "$program" 2>/dev/null)"
if [[ "$imports" == *"DLL Name: Qt6Test.dll"* ]]; then
    output="$(mktemp --suffix=.txt)"
    "$WINE" "$program" "$@" -o "$output,txt"
    status=$?
    cat "$output"
    rm -f "$output"
    exit "$status"
fi
exec "$WINE" "$program" "$@"
