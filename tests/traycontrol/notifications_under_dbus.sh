#!/usr/bin/env bash
# Runs a test program on a private session bus with a real notification daemon (dunst, in a
# virtual X server). Usage: notifications_under_dbus.sh <program> [args...]
# Where the daemon cannot run here the test is skipped (77); with CI set that is a failure.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/display.sh"

require_tools dbus-send dbus-monitor dunst
WITH_SESSION_BUS=1 enter_xvfb 800x600 "$@"
shift

# The daemon's defaults, never the settings of whoever runs the test.
XDG_CONFIG_HOME=$(mktemp -d)
export XDG_CONFIG_HOME
dunst >"$XDG_CONFIG_HOME/dunst.log" 2>&1 &
dunst_pid=$!
trap 'kill "$dunst_pid" 2>/dev/null; wait "$dunst_pid" 2>/dev/null; rm -rf "$XDG_CONFIG_HOME"' EXIT

has_daemon() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null |
        grep -q 'boolean true'
}
for _ in $(seq 1 100); do
    has_daemon && break
    kill -0 "$dunst_pid" 2>/dev/null || break
    sleep 0.1
done
if ! has_daemon; then
    cat "$XDG_CONFIG_HOME/dunst.log"
    skip "the notification daemon did not start"
fi

CORVANTA_NOTIFICATION_DAEMON=dunst QT_QPA_PLATFORM=offscreen "$@"
