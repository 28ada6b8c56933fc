# Shared by the Windows scripts: the libraries' prefix, the cross build's folder, Wine.
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"

WINDOWS_BUILD_DIR="${WINDOWS_BUILD_DIR:-$ROOT/build-windows}"
WINDOWS_TOOLCHAIN="$ROOT/cmake/WindowsToolchain.cmake"
# Debian's 64-bit Wine, not on PATH; the wine wrapper would warn about a missing wine32.
WINE="${WINE:-/usr/lib/wine/wine64}"

# Builds what is missing of the libraries' prefix (nothing on a second run) and prints it.
windows_prefix() {
    "$ROOT/scripts/windows/deps.sh" >&2
    "$ROOT/scripts/windows/deps.sh" --print-prefix
}

# Configures and builds the programs (and the tests with -DCORVANTA_BUILD_TESTS=ON) against the
# prefix given first.
windows_configure_and_build() {
    local prefix="$1"
    shift
    cmake -S "$ROOT" -B "$WINDOWS_BUILD_DIR" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$WINDOWS_TOOLCHAIN" \
        -DCORVANTA_WINDOWS_PREFIX="$prefix" "$@"
    cmake --build "$WINDOWS_BUILD_DIR" --parallel "$(nproc)"
}
