#!/usr/bin/env bash
# Builds the Windows programs and their tests (the libraries from scripts/windows/deps.sh,
# cached) and runs the tests under Wine: a throwaway WINEPREFIX made once (wineboot -i), one
# wineserver kept for the whole run and stopped at the end, a virtual X server for the tests
# that need a screen (the rest run offscreen). Arguments go to ctest (e.g. -R watcher).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing "${WINDOWS_PACKAGES[@]}"
prefix="$(windows_prefix)"
# Test lists are read from the programs when the tests run, under the Wine set up below, not
# while building.
windows_configure_and_build "$prefix" -DCORVANTA_BUILD_TESTS=ON \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST

WINESERVER="$(dirname "$WINE")/wineserver"
export WINEPREFIX WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko: nothing here needs them, and Wine would offer to download them.
export WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/corvanta-wine.XXXXXX")"
xvfb_pid=
finish() {
    "$WINESERVER" -k 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$WINEPREFIX"
}
trap finish EXIT

started=$SECONDS
# The server first, kept until finish() ends it; wineboot then makes the prefix through it.
"$WINESERVER" -p
"$WINE" wineboot -i >/dev/null 2>&1
# The window's font is Arial, which Wine lacks: its metric twin stands in, as on Linux.
"$WINE" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /d 'Liberation Sans' /f \
    >/dev/null
echo "Wine prefix ready in $((SECONDS - started)) s"

# The DLLs the test programs load: Qt and QtKeychain from the prefix, the compiler's runtime.
# Wine's drive Z: is the Linux root.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
runtime="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
WINEPATH="$(windows_path "$prefix/bin");$(windows_path "$runtime")"
WINEPATH+=";$(windows_path /usr/x86_64-w64-mingw32/lib)"
export WINEPATH
export QT_PLUGIN_PATH="$prefix/plugins"

# A screen for the window's tests that need one.
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY="$display"

cd "$WINDOWS_BUILD_DIR"
ctest --output-on-failure --timeout 300 "$@"
