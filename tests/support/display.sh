# Shared by the tests that need a display: sourced, never run.
#
#   skip REASON                  exit 77 (skipped), or 1 when CI is set: on a CI machine a
#                                missing display or tray host is a broken machine
#   require_tools TOOL...        skip unless every tool is installed
#   enter_xvfb GEOMETRY ARGS...  re-runs the calling script inside a fresh virtual X server
#                                with a private session bus when WITH_SESSION_BUS=1, else with
#                                none (DBUS_SESSION_BUS_ADDRESS=disabled:, so no bus starts on
#                                demand), with --inside before ARGS; returns only inside it
#   start_trayer                 trayer as the notification area; skips when it shows no
#                                window; trayer_pid is set and killed by stop_trayer

skip() {
    if [ -n "${CI:-}" ]; then
        echo "FAIL (CI is set): $*"
        exit 1
    fi
    echo "SKIP: $*"
    exit 77
}

require_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || skip "$tool is not installed"
    done
}

enter_xvfb() {
    local geometry=$1
    shift
    [ "${1:-}" = "--inside" ] && return 0
    require_tools xvfb-run Xvfb
    xvfb-run -a true >/dev/null 2>&1 || skip "Xvfb cannot start"
    if [ "${WITH_SESSION_BUS:-0}" = 1 ]; then
        require_tools dbus-run-session
        exec dbus-run-session -- xvfb-run -a -s "-screen 0 ${geometry}x24" "$0" --inside "$@"
    fi
    # Unset is not enough: with dbus-x11 installed a bus would start on the new display and
    # activate a notification server that takes the balloons.
    export DBUS_SESSION_BUS_ADDRESS=disabled:
    exec xvfb-run -a -s "-screen 0 ${geometry}x24" "$0" --inside "$@"
}

trayer_pid=
# trayer now and then exits at once while the fresh X server settles: a few tries.
start_trayer() {
    local attempt
    require_tools trayer xdotool
    for attempt in 1 2 3; do
        trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
            --transparent false --tint 0x404040 >/dev/null 2>&1 &
        trayer_pid=$!
        for _ in $(seq 1 200); do
            xdotool search --class trayer >/dev/null 2>&1 && return 0
            kill -0 "$trayer_pid" 2>/dev/null || break
            sleep 0.1
        done
        stop_trayer
        [ "$attempt" -lt 3 ] && sleep 0.5
    done
    skip "trayer shows no window"
}

stop_trayer() {
    [ -n "$trayer_pid" ] || return 0
    kill "$trayer_pid" 2>/dev/null
    wait "$trayer_pid" 2>/dev/null
    trayer_pid=
}
