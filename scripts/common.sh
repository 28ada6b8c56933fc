# Shared by run.sh and test.sh: install what is missing, configure and build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-svg-dev libzip-dev libdeflate-dev libisal-dev liblzma-dev libzstd-dev libunarr-dev libgtest-dev
    xvfb xauth xdotool trayer x11-utils imagemagick desktop-file-utils
    dbus dbus-bin dbus-x11 dunst appstream file dpkg-dev zlib1g-dev
    fonts-liberation fonts-dejavu-core
    unzip zip python3 7zip xz-utils zstd brotli
    libarchive-dev libarchive-tools bzip2 lz4 libbz2-dev liblz4-dev libbrotli-dev libuchardet-dev libssl-dev openssl
    git libarchive-zip-perl minizip fastjar advancecomp
    systemd util-linux help2man lintian bindfs fuse3
    qtkeychain-qt6-dev libsecret-1-0 gnome-keyring
)

install_missing() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_and_build() {
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja "$@"
    cmake --build "$BUILD_DIR" --parallel "$(nproc)"
}

# The Windows build (scripts/windows/): the cross compilers, the tools that build the libraries
# from Debian's source packages (Qt's host tools among them), Wine with a virtual display for
# the tests, NSIS for the installer and rsvg-convert for the tray pictures. Only the Windows
# scripts install these.
WINDOWS_PACKAGES=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev
    dpkg-dev cmake ninja-build make patch autoconf automake libtool yasm
    qt6-base-dev qt6-base-dev-tools
    librsvg2-bin wine wine64 fonts-wine fonts-liberation xvfb xauth nsis zip unzip
)
