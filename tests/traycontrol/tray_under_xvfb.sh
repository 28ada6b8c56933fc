#!/usr/bin/env bash
# Runs a test program inside a virtual X server with trayer as the notification area.
# Usage: tray_under_xvfb.sh <screenshot.png> <program> [args...]
# Exits 77 (skipped) where no X server or tray host can run here; 1 instead when CI is set.
set -uo pipefail
skip() {
    # On a CI machine a missing display or tray host is a broken machine, not a reason to pass.
    if [ -n "${CI:-}" ]; then
        echo "FAIL (CI is set): $*"
        exit 1
    fi
    echo "SKIP: $*"
    exit 77
}

if [ "${1:-}" != "--inside" ]; then
    for tool in xvfb-run Xvfb trayer xdotool import; do
        command -v "$tool" >/dev/null || skip "$tool is not installed"
    done
    xvfb-run -a true >/dev/null 2>&1 || skip "Xvfb cannot start"
    exec xvfb-run -a -s "-screen 0 800x600x24" "$0" --inside "$@"
fi
shift
screenshot=$1
shift

# trayer now and then exits at once while the fresh X server settles: a few tries.
start_trayer() {
    trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
        --transparent false --tint 0x404040 >/dev/null 2>&1 &
    trayer_pid=$!
    for _ in $(seq 1 200); do
        xdotool search --class trayer >/dev/null 2>&1 && return 0
        kill -0 "$trayer_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
trayer_pid=
trap '[ -n "$trayer_pid" ] && { kill "$trayer_pid" 2>/dev/null; wait "$trayer_pid" 2>/dev/null; }' EXIT
for attempt in 1 2 3; do
    start_trayer && break
    kill "$trayer_pid" 2>/dev/null
    wait "$trayer_pid" 2>/dev/null
    [ "$attempt" -lt 3 ] && sleep 0.5
done
xdotool search --class trayer >/dev/null 2>&1 || skip "trayer shows no window"

rm -f "$screenshot"
CORVANTA_TRAY_SCREENSHOT="$screenshot" QT_QPA_PLATFORM=xcb "$@"
