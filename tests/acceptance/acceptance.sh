#!/usr/bin/env bash
# Acceptance on a real display: the unchanged program in a virtual X server with trayer as
# the notification area, driven the way a user drives it.
#
#   switch on with a real click -> archives copied into the watched folder (one into a
#   subfolder, one holding folders) -> files extracted with their content, one log line and
#   one row each, a balloon up -> screenshot -> switch off -> close the window -> only the
#   log file is left in the temporary folder and the process has ended.
#
# Usage: acceptance.sh <bin folder> <screenshot.png>
# Exits 0 on success, 1 on a failure, 77 (skipped) where no X server or tray host can run
# (1 instead when CI is set).
# Everything the program touches lives in a private temporary folder (TEMP, HOME,
# XDG_CONFIG_HOME, XDG_CACHE_HOME); set CORVANTA_KEEP_WORLD=1 to keep it for a look.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/display.sh"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A generous limit for every wait: the machine may be loaded.
WAIT_SECONDS=${CORVANTA_ACCEPTANCE_WAIT:-60}

# Polls a command until it succeeds or the limit passes.
wait_for() {
    local what=$1
    shift
    local deadline=$((SECONDS + WAIT_SECONDS))
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || {
            echo "timed out after ${WAIT_SECONDS}s waiting for: $what" >&2
            return 1
        }
        sleep 0.2
    done
}

if [ "${1:-}" != "--inside" ]; then
    [ $# -eq 2 ] || {
        echo "usage: $0 <bin folder> <screenshot.png>" >&2
        exit 2
    }
    require_tools trayer xdotool import convert zip python3
fi
enter_xvfb 1024x768 "$@"
shift
BIN=$(cd "$1" && pwd) || fail "no bin folder $1"
SCREENSHOT=$2
PROGRAM=$BIN/corvanta-archive-watch
[ -x "$PROGRAM" ] || fail "$PROGRAM is not built"

# --- The private world --------------------------------------------------------------------
WORLD=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-acceptance.XXXXXX") || fail "no scratch folder"
export TEMP=$WORLD/temp HOME=$WORLD/home XDG_CONFIG_HOME=$WORLD/config
export XDG_CACHE_HOME=$WORLD/cache XDG_RUNTIME_DIR=$WORLD/runtime
WATCHED=$WORLD/in
mkdir -p "$TEMP" "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$WATCHED/drop" "$WORLD/shim" \
    "$WORLD/make"
chmod 0700 "$XDG_RUNTIME_DIR" 2>/dev/null || mkdir -m 0700 "$XDG_RUNTIME_DIR"
PROGRAM_OUTPUT=$WORLD/program-output.txt
LOG=$TEMP/log.txt

program_pid=""
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
    for pid in $(watcher_pids); do kill "$pid" 2>/dev/null; done
    stop_trayer
    wait 2>/dev/null
    if [ "${CORVANTA_KEEP_WORLD:-0}" = 1 ]; then
        echo "world kept in $WORLD"
    else
        rm -rf "$WORLD"
    fi
}
trap cleanup EXIT

# Shown on any failure, so a red run says why.
report() {
    echo "--- log.txt" >&2
    tr -d '\r' <"$LOG" 2>/dev/null >&2
    echo "--- program output" >&2
    cat "$PROGRAM_OUTPUT" 2>/dev/null >&2
    echo "--- temporary folder" >&2
    ls -la "$TEMP" >&2
    echo "--- watched folder" >&2
    find "$WATCHED" >&2
}
fail() {
    echo "FAIL: $*" >&2
    report
    exit 1
}

# The settings a user would have chosen: this folder, each archive into a new subfolder,
# subfolders watched. No dialog is needed.
cat >"$XDG_CONFIG_HOME/Pelmorin.ini" <<EOF
[Corvanta%20Archive%20Watch]
Folders=$WATCHED
Option=1
Sub=1
EOF

# The home page opens in about one start in a hundred; here that launch only leaves a note.
cat >"$WORLD/shim/xdg-open" <<EOF
#!/bin/sh
echo "\$@" >>"$WORLD/opened.txt"
EOF
chmod +x "$WORLD/shim/xdg-open"
export PATH=$WORLD/shim:$PATH

# --- The archives ---------------------------------------------------------------------------
# alpha.zip: one file; beta.zip: folders inside; gamma.zip: arrives in a subfolder.
(
    cd "$WORLD/make" || exit 1
    mkdir -p alpha beta/docs/deep gamma
    printf 'hello from alpha\r\n' >alpha/hello.txt
    printf 'top of beta\n' >beta/top.txt
    for i in $(seq 1 200); do echo "line $i of the beta read-me"; done >beta/docs/readme.txt
    printf 'deep note\n' >beta/docs/deep/note.txt
    head -c 70000 /dev/urandom >gamma/noise.bin
    for name in alpha beta gamma; do
        (cd "$name" && zip -qr "../$name.zip" .) || exit 1
    done
) || fail "cannot make the archives"

# Where each archive goes, and the folder its files must appear in.
ARCHIVES=("$WATCHED/alpha.zip" "$WATCHED/beta.zip" "$WATCHED/drop/gamma.zip")
SOURCES=("$WORLD/make/alpha" "$WORLD/make/beta" "$WORLD/make/gamma")

# --- Helpers --------------------------------------------------------------------------------
watcher_pids() {
    local exe pid
    for exe in /proc/[0-9]*/exe; do
        # The watcher runs from beside the program; the one serving this TEMP works in it.
        [ "$(basename "$(readlink "$exe" 2>/dev/null)" " (deleted)")" = CorvantaWrapper ] || continue
        pid=${exe#/proc/}
        pid=${pid%/exe}
        [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$(readlink -f "$TEMP")" ] || continue
        echo "$pid"
    done
}
# Directory watches the watcher holds, read from its inotify descriptors.
watches_of() {
    cat /proc/"$1"/fdinfo/* 2>/dev/null | grep -c '^inotify wd:'
}
watcher_ready() {
    local pids
    pids=$(watcher_pids)
    [ "$(echo "$pids" | wc -w)" -eq 1 ] && [ "$(watches_of "$pids")" -ge 2 ]
}
no_watcher() { [ -z "$(watcher_pids)" ]; }
log_has() { grep -q -- "$1" "$LOG" 2>/dev/null; }
program_ended() { ! kill -0 "$program_pid" 2>/dev/null; }

# The same tree of files below both folders, byte for byte.
same_tree() {
    [ -d "$2" ] || return 1
    diff -r "$1" "$2" >/dev/null 2>&1
}
all_extracted() {
    local i
    for i in "${!ARCHIVES[@]}"; do
        same_tree "${SOURCES[$i]}" "${ARCHIVES[$i]%.zip}" || return 1
    done
}
all_logged() {
    local archive
    for archive in "${ARCHIVES[@]}"; do
        log_has "^$archive was unzipped at " || return 1
    done
}

# Runs of rows holding dark pixels in a region of a picture: each line of text is one run.
text_lines_in() {
    local picture=$1 region=$2
    convert "$picture" -crop "$region" +repage -colorspace Gray -threshold 50% \
        -scale "1x$(echo "$region" | sed 's/^[0-9]*x\([0-9]*\).*/\1/')!" -depth 8 txt:- |
        awk 'NR > 1 { sub(/^[^(]*\(/, ""); ink = ($0 + 0) < 255
                      if (ink && !inside) runs++
                      inside = ink }
             END { print runs + 0 }'
}

# Asks the window to close the way a window manager's close button does (WM_DELETE_WINDOW),
# so the program runs its own closing sequence. There is no window manager on this display.
close_window() {
    python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                         ctypes.POINTER(Event)]
display = x.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
window = int(sys.argv[1])
event = Event()
event.xclient.type = 33  # ClientMessage
event.xclient.window = window
event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
event.xclient.data[1] = 0  # CurrentTime
if not x.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
    sys.exit("cannot send the close request")
x.XFlush(display)
x.XCloseDisplay(display)
PY
}

# --- The tray host ---------------------------------------------------------------------------
start_trayer

# --- Start and switch on ---------------------------------------------------------------------
# No session bus: the icon must go to trayer and the balloon to the icon, never to a desktop
# or a notification server outside this display. An unset address is not enough: where
# dbus-x11 is installed a bus starts on demand and activates a notification server, so the
# address names no usable bus. No desktop's theme or style either: the pixel checks below
# expect the plain look.
env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION \
    -u QT_QPA_PLATFORMTHEME -u QT_STYLE_OVERRIDE -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS \
    -u QT_AUTO_SCREEN_SCALE_FACTOR -u QT_ENABLE_HIGHDPI_SCALING \
    DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=xcb "$PROGRAM" >"$PROGRAM_OUTPUT" 2>&1 &
program_pid=$!

window=""
find_window() {
    program_ended && fail "the program ended at start-up"
    window=$(xdotool search --onlyvisible --name '^Corvanta Archive Watch$' 2>/dev/null | head -1)
    [ -n "$window" ]
}
wait_for "the main window" find_window || fail "the main window never showed"
eval "$(xdotool getwindowgeometry --shell "$window")" # X, Y, WIDTH, HEIGHT
echo "window $window at $X,$Y size ${WIDTH}x$HEIGHT"

# The results list: 8,224 size 520x155 in the window. Its inside, without the frame, the
# vertical scroll bar's place and the rows' outcome icons (taller than the text), holds the
# header's caption and one text line per row.
LIST_REGION="470x149+$((X + 41))+$((Y + 227))"
import -window root "$WORLD/before.png" || fail "cannot take a screenshot"
lines_before=$(text_lines_in "$WORLD/before.png" "$LIST_REGION")

# The darkest pixel of the "..." caption (the browse button: 451,16 size 51x23 in Frame2 at
# 8,72): black while it can be pressed, grey while monitoring has disabled it.
BROWSE_CAPTION="44x17+$((X + 8 + 451 + 3))+$((Y + 72 + 16 + 3))"
darkest() { convert "$1" -crop "$BROWSE_CAPTION" +repage -colorspace Gray -format '%[fx:minima]' info:; }
awk -v d="$(darkest "$WORLD/before.png")" 'BEGIN { exit !(d < 0.3) }' ||
    fail "the browse button's caption is not dark while it can be pressed"

# "Turn On" spans the window's top: 8,8 size 520x27.
xdotool mousemove --sync --window "$window" 268 21 click 1
wait_for "the turn-on log line" log_has '^Monitoring Started at.' || fail "monitoring did not start"
wait_for "the watcher's watches" watcher_ready || fail "no single watcher watching the folders"

# --- Archives arrive ------------------------------------------------------------------------
for i in "${!ARCHIVES[@]}"; do
    cp "$WORLD/make/$(basename "${ARCHIVES[$i]}")" "${ARCHIVES[$i]}" || fail "cannot copy"
done
wait_for "the extracted files" all_extracted || fail "not every archive was extracted intact"
wait_for "a log line per archive" all_logged || fail "an extraction has no log line"

for archive in "${ARCHIVES[@]}"; do
    count=$(grep -c -- "^$archive was unzipped at " "$LOG")
    [ "$count" -eq 1 ] || fail "$archive has $count log lines, not 1"
done
[ "$(grep -c ' was unzipped at ' "$LOG")" -eq "${#ARCHIVES[@]}" ] ||
    fail "the log has extractions nobody made"
grep -qv $'\r$' "$LOG" && fail "a log line does not end in CR LF"

# One row per archive: the list shows as many more text lines as archives arrived.
rows_shown() {
    import -window root "$WORLD/after.png" || return 1
    [ "$(text_lines_in "$WORLD/after.png" "$LIST_REGION")" -eq \
        $((lines_before + ${#ARCHIVES[@]})) ]
}
wait_for "a row per archive" rows_shown ||
    fail "the list shows $(text_lines_in "$WORLD/after.png" "$LIST_REGION") text lines, \
expected $lines_before + ${#ARCHIVES[@]}"
awk -v d="$(darkest "$WORLD/after.png")" 'BEGIN { exit !(d > 0.5) }' ||
    fail "the browse button does not look disabled while monitoring"

# The last balloon is up for 30 seconds; the screenshot shows it beside the icon.
balloon_up() {
    local w
    for w in $(xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null); do
        [ "$w" != "$window" ] || continue
        # The tray icon's own window is 32 high or less; the balloon is larger.
        eval "$(xdotool getwindowgeometry --shell "$w" | sed 's/^/B/')"
        [ "$BHEIGHT" -gt 40 ] && return 0
    done
    return 1
}
wait_for "the balloon" balloon_up || fail "no balloon is shown"
mkdir -p "$(dirname "$SCREENSHOT")"
import -window root "$SCREENSHOT" || fail "cannot save the screenshot"
echo "screenshot: $SCREENSHOT"

# No error report or other message box came up on the way.
for title in 'Application Error' 'Corvanta Archive'; do
    xdotool search --onlyvisible --name "^$title\$" >/dev/null 2>&1 &&
        fail "a message box \"$title\" is open"
done

# --- Switch off and close ---------------------------------------------------------------------
xdotool mousemove --sync --window "$window" 268 21 click 1
wait_for "the turn-off log line" log_has '^Monitoring Stopped at.' || fail "monitoring did not stop"
wait_for "the watcher to end" no_watcher || fail "the watcher still runs after Turn Off"

close_window "$window" || fail "cannot ask the window to close"
wait_for "the program to end" program_ended || fail "the program still runs after closing"
wait "$program_pid"
status=$?
program_pid=""
[ "$status" -eq 0 ] || fail "the program ended with status $status"

left=$(cd "$TEMP" && ls -A)
[ "$left" = "log.txt" ] || fail "closing left more than the log file: $(echo $left)"
[ -f "$WORLD/opened.txt" ] && echo "note: the home page was opened: $(cat "$WORLD/opened.txt")"
echo "PASS"
exit 0
