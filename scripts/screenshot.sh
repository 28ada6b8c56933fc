#!/usr/bin/env bash
# Remakes docs/window.png, the README's picture of the window: the build tree's program on a
# virtual display, with a private HOME, XDG folders and TEMP, watching a folder into which a few
# archives arrive (one of them damaged, so one row is red). Nothing of the user's is read or
# touched. Builds what it needs first.
# Usage: scripts/screenshot.sh [OUTPUT.png]   (default docs/window.png)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
source "$ROOT/tests/support/display.sh"

if [ "${1:-}" != "--inside" ]; then
    OUTPUT="$(realpath -m -- "${1:-$ROOT/docs/window.png}")"
    require_tools zip tar 7zz xdotool import convert
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja >/dev/null
    cmake --build "$BUILD_DIR" --parallel 6 --target corvanta-archive-watch CorvantaWrapper Unzip
    export SCREENSHOT_OUTPUT="$OUTPUT" BUILD_DIR
fi
enter_xvfb 1280x1024 "$@"
OUTPUT="$SCREENSHOT_OUTPUT"

# The scratch folder is the private HOME: the picture shows its short path.
SCRATCH="$(mktemp -d /tmp/home.XXXXXX)"
front_pid=
finish() {
    [ -n "$front_pid" ] && kill "$front_pid" 2>/dev/null && wait "$front_pid" 2>/dev/null
    rm -rf "$SCRATCH"
}
trap finish EXIT

export HOME="$SCRATCH"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state"
export TEMP="$SCRATCH/.temp" TMPDIR="$SCRATCH/.temp"
# A fixed draw, so the program never opens its home page in the middle of the picture.
export CORVANTA_RANDOM_DRAW=50
WATCHED="$HOME/Downloads"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$WATCHED"
mkdir -m 0700 "$TEMP"
printf '[Corvanta%%20Archive%%20Watch]\nFolders=%s\nOption=1\nSub=1\n' "$WATCHED" \
    >"$XDG_CONFIG_HOME/Pelmorin.ini"

# The archives are made beside the watched folder and moved in, so each arrives whole.
SOURCES="$SCRATCH/.sources"
mkdir -p "$SOURCES/photos" "$SOURCES/report" "$SOURCES/project/src"
for i in 1 2 3; do head -c 20000 /dev/urandom >"$SOURCES/photos/photo$i.jpg"; done
printf 'Quarterly figures\n' >"$SOURCES/report/report.txt"
printf 'int main() { return 0; }\n' >"$SOURCES/project/src/main.c"
(cd "$SOURCES" && zip -qr photos.zip photos && tar -czf project.tar.gz project &&
    7zz a -bd -bso0 report.7z report)
# Cut short: the one row that says why an archive could not be extracted.
head -c 30000 "$SOURCES/photos.zip" >"$SOURCES/holiday.zip"

log_has() { grep -qF -- "$1" "$TEMP/log.txt" 2>/dev/null; }
wait_for() { # SECONDS COMMAND...
    local tries=$(($1 * 10))
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

"$BUILD_DIR/bin/corvanta-archive-watch" >/dev/null 2>&1 &
front_pid=$!
find_window() { window=$(xdotool search --onlyvisible --name '^Corvanta Archive Watch$' | head -n 1); [ -n "$window" ]; }
wait_for 30 find_window || { echo "the window did not appear" >&2; exit 1; }
# The switch spans the top of the window.
xdotool mousemove --window "$window" 268 21 click 1
wait_for 10 log_has "Monitoring Started at" || { echo "monitoring did not start" >&2; exit 1; }
sleep 1 # the watcher sets up its watches

for archive in photos.zip report.7z project.tar.gz holiday.zip; do
    mv "$SOURCES/$archive" "$WATCHED/"
    wait_for 30 log_has "$WATCHED/$archive" || { echo "no outcome for $archive" >&2; exit 1; }
    sleep 0.3
done
xdotool mousemove 0 0 # no hover highlight on a row
sleep 1

mkdir -p "$(dirname "$OUTPUT")"
import -window "$window" "$TEMP/window.png"
# Fewer colours keep the picture small; a window of flat colours loses nothing by it.
convert "$TEMP/window.png" -strip -colors 128 "PNG8:$OUTPUT"
echo "wrote $OUTPUT ($(stat -c %s "$OUTPUT") bytes)"
