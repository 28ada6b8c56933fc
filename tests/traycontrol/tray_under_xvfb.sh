#!/usr/bin/env bash
# Runs a test program inside a virtual X server with trayer as the notification area.
# Usage: tray_under_xvfb.sh <screenshot.png> <program> [args...]
# Exits 77 (skipped) where no X server or tray host can run here; 1 instead when CI is set.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/display.sh"

require_tools trayer xdotool import
enter_xvfb 800x600 "$@"
shift
screenshot=$1
shift

trap stop_trayer EXIT
start_trayer

rm -f "$screenshot"
CORVANTA_TRAY_SCREENSHOT="$screenshot" QT_QPA_PLATFORM=xcb "$@"
