#!/usr/bin/env bash
# The Windows installer under Wine: packs it (cpack -G NSIS) from the build folder given, then
# installs it silently, checks the program's folder and its Start-menu entry, puts a Run value
# of the program's and one of another program's under the current user's key, uninstalls
# silently and checks that the folder, the entries and the program's Run value are gone and
# the other value is kept. Runs in scripts/windows/test.sh's Wine prefix.
set -euo pipefail

BUILD_DIR="$1"
WINE="${WINE:-/usr/lib/wine/wine64}"
: "${WINEPREFIX:?run it through scripts/windows/test.sh, which makes the Wine prefix}"
RUN_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

fail() {
    echo "FAIL: $*"
    exit 1
}

(cd "$BUILD_DIR" && cpack -G NSIS >"$BUILD_DIR/installer-test-cpack.log") ||
    fail "cpack -G NSIS failed: $BUILD_DIR/installer-test-cpack.log"
setup="$(ls "$BUILD_DIR"/corvanta-archive-watch-*-setup.exe)"

# An administrator (Wine's user is one) installing silently installs for all users.
"$WINE" "$setup" /S || fail "the installer exited with $?"
folder="$WINEPREFIX/drive_c/Program Files/Corvanta Archive Watch"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Corvanta Archive Watch"
for file in Qt6Core.dll Qt6Widgets.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll \
    Uninstall.exe; do
    [ -f "$folder/$file" ] || fail "not installed: $folder/$file"
done
# The programs that the build made are installed beside their DLLs.
for program in "$BUILD_DIR"/bin/corvanta-archive-watch.exe \
    "$BUILD_DIR"/bin/corvanta-archive-watch-headless.exe "$BUILD_DIR"/bin/CorvantaWrapper.exe \
    "$BUILD_DIR"/bin/Unzip.exe; do
    [ -f "$program" ] || continue
    [ -f "$folder/$(basename "$program")" ] || fail "not installed: $(basename "$program")"
done
[ -f "$menu/Corvanta Archive Watch.lnk" ] || fail "no Start-menu entry in $menu"

"$WINE" reg add "$RUN_KEY" /v corvanta-archive-watch.exe /f \
    /d '"C:\Program Files\Corvanta Archive Watch\corvanta-archive-watch.exe" --autostart' >/dev/null
"$WINE" reg add "$RUN_KEY" /v another-program.exe /d '"C:\another.exe"' /f >/dev/null

"$WINE" "$folder/Uninstall.exe" /S || fail "the uninstaller exited with $?"
# The uninstaller copies itself away and finishes from there: wait for the folder to go.
for _ in $(seq 1 100); do
    [ -e "$folder" ] || break
    sleep 0.1
done
[ ! -e "$folder" ] || fail "still there after uninstalling: $(ls "$folder")"
[ ! -e "$menu" ] || fail "the Start-menu entry is still there"
run_values="$("$WINE" reg query "$RUN_KEY" 2>/dev/null || true)"
[[ "$run_values" != *corvanta-archive-watch.exe* ]] || fail "the Run value is still there"
[[ "$run_values" == *another-program.exe* ]] || fail "another program's Run value went too"
echo "PASS: installed, Start-menu entry, uninstalled with the Run value"
