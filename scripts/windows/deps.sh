#!/usr/bin/env bash
# Cross-builds the Windows libraries from Debian's own source packages with mingw-w64: Qt (Core,
# Gui, Widgets, Network, Test and the windows, offscreen and minimal platform plugins) and
# QtKeychain as DLLs, the extractor's libraries and GoogleTest as static archives, all into one
# prefix. (No Qt Svg: Debian's mirror serves no source of it; the build draws the tray's
# pictures into PNGs instead.)
#
# The prefix is CORVANTA_WINDOWS_PREFIX, by default a folder of the user's cache named by a key
# over the source versions, this script, its patches and the toolchain file: a second run with
# the same key costs nothing, and a change of any of them builds a fresh prefix. Each library
# also keeps a stamp of its own key in the prefix, so an explicitly named prefix rebuilds only
# what changed. The last line printed is the prefix.
#
# Usage: scripts/windows/deps.sh [--print-prefix]
#   CORVANTA_WINDOWS_PREFIX  where to install (default: the cache folder above)
#   CORVANTA_WINDOWS_JOBS    parallel jobs for Qt (default: 8, at most the cores); the small
#                            libraries use at most 4
set -euo pipefail

SCRIPT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$SCRIPT_DIR/../common.sh"

CACHE_ROOT="${XDG_CACHE_HOME:-$HOME/.cache}/corvanta-windows"
SOURCES_DIR="$CACHE_ROOT/sources"
TOOLCHAIN="$ROOT/cmake/WindowsToolchain.cmake"
PATCHES="$SCRIPT_DIR/patches"
CORES="$(nproc)"
QT_JOBS="${CORVANTA_WINDOWS_JOBS:-$((CORES < 8 ? CORES : 8))}"
JOBS=$((CORES < 4 ? CORES : 4))

# Source package and the component built from it, in build order (later ones link earlier ones).
COMPONENTS=(zlib bzip2 lz4 zstd xz brotli libdeflate isal libzip libarchive unarr uchardet googletest
            qtbase qtkeychain)
declare -A SOURCE_PACKAGE=(
    [bzip2]=bzip2 [lz4]=lz4 [zstd]=libzstd [xz]=xz-utils [brotli]=brotli
    [libdeflate]=libdeflate
    [isal]=libisal [libzip]=libzip [libarchive]=libarchive [unarr]=unarr [uchardet]=uchardet
    [googletest]=googletest [qtbase]=qt6-base [qtkeychain]=qtkeychain
)

# --- sources ------------------------------------------------------------------------------------

# apt-get source needs a deb-src entry for the release this machine runs.
enable_deb_src() {
    if apt-get source --print-uris -qq bzip2 2>/dev/null | grep -q '\.dsc'; then
        return 0
    fi
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    local codename
    codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
    echo "Enabling deb-src for $codename"
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\nTypes: deb-src\nURIs: http://deb.debian.org/debian-security\nSuites: %s-security\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$codename" "$codename" "$codename" |
        "${sudo[@]}" tee /etc/apt/sources.list.d/corvanta-deb-src.sources >/dev/null
    "${sudo[@]}" apt-get update -qq
}

# The version apt-get source would fetch, read from its .dsc file's name.
source_version() {
    apt-get source --print-uris -qq "$1" |
        sed -n "s/^'[^']*' $1_\\(.*\\)\\.dsc .*/\\1/p" | head -n 1
}

# Unpacks (with Debian's patches applied) into the cache once per version; prints the folder.
source_tree() {
    local package="$1" version="${VERSIONS[$1]}"
    local dir="$SOURCES_DIR/${package}_$version"
    if [ ! -f "$dir/.unpacked" ]; then
        rm -rf "$dir"
        mkdir -p "$dir"
        (cd "$dir" && apt-get source -qq "$package=$version" >"$dir/.fetch.log" 2>&1) || {
            cat "$dir/.fetch.log" >&2
            echo "deps.sh: apt-get source $package=$version failed" >&2
            exit 1
        }
        touch "$dir/.unpacked"
    fi
    find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

# --- building -----------------------------------------------------------------------------------

# Static, optimised, position-independent code for every C library; the same flags every run.
COMMON_CMAKE=(
    -G Ninja
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN"
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=OFF
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
    -DCMAKE_C_FLAGS="-O2 -fstack-protector-strong"
    -DCMAKE_CXX_FLAGS="-O2 -fstack-protector-strong"
)

cmake_component() {
    local src="$1"
    shift
    cmake -S "$src" -B "$WORK" "${COMMON_CMAKE[@]}" -DCORVANTA_WINDOWS_PREFIX="$PREFIX" \
        -DCMAKE_INSTALL_PREFIX="$PREFIX" "$@"
    cmake --build "$WORK" --parallel "$JOBS"
    cmake --install "$WORK"
}

# A pkg-config file for a static library whose build writes none: name, version, libraries,
# private libraries, extra compile flags.
write_pc() {
    mkdir -p "$PREFIX/lib/pkgconfig"
    cat >"$PREFIX/lib/pkgconfig/$1.pc" <<PC
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $1
Description: $1 for Windows (static)
Version: $2
Libs: -L\${libdir} $3
Libs.private: ${4:-}
Cflags: -I\${includedir} ${5:-}
PC
}

build_zlib() {
    # Debian ships zlib for mingw as a package (libz-mingw-w64-dev) in the compiler's own root.
    test -f /usr/x86_64-w64-mingw32/lib/libz.a
}

build_bzip2() {
    local src
    src="$(source_tree bzip2)"
    cp -a "$src/." "$WORK/"
    make -C "$WORK" -j"$JOBS" libbz2.a CC=x86_64-w64-mingw32-gcc-posix \
        AR=x86_64-w64-mingw32-gcc-ar-posix RANLIB=x86_64-w64-mingw32-gcc-ranlib-posix \
        CFLAGS="-O2 -fstack-protector-strong -D_FILE_OFFSET_BITS=64"
    install -D -m 0644 "$WORK/libbz2.a" "$PREFIX/lib/libbz2.a"
    install -D -m 0644 "$WORK/bzlib.h" "$PREFIX/include/bzlib.h"
    write_pc bzip2 "${VERSIONS[bzip2]%%-*}" -lbz2
}

build_lz4() {
    cmake_component "$(source_tree lz4)/build/cmake" -DLZ4_BUILD_CLI=OFF -DLZ4_BUILD_LEGACY_LZ4C=OFF
}

build_zstd() {
    cmake_component "$(source_tree libzstd)/build/cmake" -DZSTD_BUILD_SHARED=OFF \
        -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF \
        -DZSTD_MULTITHREAD_SUPPORT=ON -DZSTD_LEGACY_SUPPORT=OFF
}

build_xz() {
    # Its CMake builds liblzma alone, and writes no pkg-config file.
    cmake_component "$(source_tree xz-utils)"
    write_pc liblzma "${VERSIONS[xz-utils]%%-*}" -llzma "" -DLZMA_API_STATIC
}

# The 7z forks' Brotli coder: the decoder is all the extractor uses.
build_brotli() {
    cmake_component "$(source_tree brotli)" -DBROTLI_DISABLE_TESTS=ON -DBROTLI_BUNDLED_MODE=OFF
    # 1.0.9 builds DLLs beside its static archives, which it names *-static.a: keep the archives
    # alone, under the names its pkg-config files link.
    local part
    for part in common dec enc; do
        rm -f "$PREFIX/lib/libbrotli$part.dll.a" "$PREFIX/bin/libbrotli$part.dll"
        mv "$PREFIX/lib/libbrotli$part-static.a" "$PREFIX/lib/libbrotli$part.a"
    done
}

build_libdeflate() {
    # 1.14 builds with its Makefile only, which names the static library after MSVC's habit.
    local src
    src="$(source_tree libdeflate)"
    cp -a "$src/." "$WORK/"
    make -C "$WORK" -j"$JOBS" libdeflatestatic.lib CC=x86_64-w64-mingw32-gcc-posix \
        AR=x86_64-w64-mingw32-gcc-ar-posix CFLAGS="-O2 -fstack-protector-strong"
    install -D -m 0644 "$WORK/libdeflatestatic.lib" "$PREFIX/lib/libdeflate.a"
    install -D -m 0644 "$WORK/libdeflate.h" "$PREFIX/include/libdeflate.h"
    write_pc libdeflate "${VERSIONS[libdeflate]%%-*}" -ldeflate
}

build_isal() {
    local src
    src="$(source_tree libisal)"
    cp -a "$src/." "$WORK/"
    # Win64: the deflate kernels must save xmm6-xmm15 at a 16-byte stride.
    patch -d "$WORK" -p1 <"$PATCHES/isa-l-win64-xmm-save.patch"
    # Its configure picks the assembler itself; for win64 objects it must be yasm, even where
    # nasm is installed too (naming AS leaves the feature level empty).
    (cd "$WORK" && ./autogen.sh &&
        ./configure --host=x86_64-w64-mingw32 --prefix="$PREFIX" --enable-static \
            --disable-shared CC=x86_64-w64-mingw32-gcc-posix ac_cv_prog_HAVE_NASM=no \
            CFLAGS="-O2 -fstack-protector-strong" &&
        make -j"$JOBS" && make install)
}

build_libzip() {
    cmake_component "$(source_tree libzip)" -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_OPENSSL=OFF \
        -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
        -DENABLE_BZIP2=ON -DENABLE_LZMA=ON -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF \
        -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
        -DCMAKE_C_FLAGS="-O2 -fstack-protector-strong -DLZMA_API_STATIC"
}

build_libarchive() {
    # A configure check runs a program: Wine runs it (the toolchain names it the emulator).
    cmake_component "$(source_tree libarchive)" -DENABLE_CNG=ON -DENABLE_OPENSSL=OFF \
        -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LIBB2=OFF -DENABLE_LZ4=ON \
        -DENABLE_LZO=OFF -DENABLE_LZMA=ON -DENABLE_ZSTD=ON -DENABLE_ZLIB=ON -DENABLE_BZip2=ON \
        -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_ICONV=OFF \
        -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF \
        -DENABLE_COVERAGE=OFF -DENABLE_INSTALL=ON \
        -DCMAKE_C_FLAGS="-O2 -fstack-protector-strong -DLZMA_API_STATIC"
    # The static archive is what -larchive finds; the DLL stays in bin/ for a program that
    # loads it, without its import library. CNG is bcrypt.
    mv -f "$PREFIX/lib/libarchive_static.a" "$PREFIX/lib/libarchive.a"
    rm -f "$PREFIX/lib/libarchive.dll.a"
    sed -i -e 's/^Libs.private:.*/& -lbcrypt/' -e 's/^Cflags:.*/& -DLIBARCHIVE_STATIC/' \
        "$PREFIX/lib/pkgconfig/libarchive.pc"
}

build_unarr() {
    cmake_component "$(source_tree unarr)" -DUSE_SYSTEM_BZ2=ON -DUSE_SYSTEM_LZMA=ON \
        -DUSE_SYSTEM_ZLIB=ON -DENABLE_7Z=OFF -DBUILD_SAMPLES=OFF \
        -DCMAKE_C_FLAGS="-O2 -fstack-protector-strong -DLZMA_API_STATIC $UNARR_RENAMES"
    # Its CMake writes bzip2's library path where a flag belongs.
    sed -i 's/^Libs.private:.*/Libs.private: -lbz2/' "$PREFIX/lib/pkgconfig/libunarr.pc"
}

# unarr carries its own copies of names libzip and libarchive define as well; linked into one
# program statically they must differ.
UNARR_RENAMES="-Dzip_get_name=unarr_zip_get_name"
for _function in Ppmd8_Alloc Ppmd8_Construct Ppmd8_DecodeSymbol Ppmd8_EncodeSymbol \
    Ppmd8_Free Ppmd8_Init Ppmd8_RangeDec_Init Ppmd8_RangeEnc_FlushData Ppmd8_Update1 \
    Ppmd8_Update1_0 Ppmd8_Update2 Ppmd8_UpdateBin Ppmd8_MakeEscFreq PPMD8_kExpEscape; do
    UNARR_RENAMES+=" -D$_function=unarr_$_function"
done

build_uchardet() {
    cmake_component "$(source_tree uchardet)" -DBUILD_BINARY=OFF -DBUILD_STATIC=ON \
        -DCMAKE_CXX_FLAGS="-O2 -fstack-protector-strong"
}

# The tests' framework.
build_googletest() {
    cmake_component "$(source_tree googletest)" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

build_qtbase() {
    local src
    src="$(source_tree qt6-base)"
    # Debian's cross patch turns androiddeployqt on; its source lacks wintab (tablet support).
    # Brotli in the prefix is the extractor's: Qt's network would take it up and need libssp.
    (cd "$WORK" && "$src/configure" -prefix "$PREFIX" -release -shared \
        -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32- \
        -qt-host-path /usr -nomake tests -nomake examples -no-dbus -no-icu -no-opengl \
        -no-openssl -schannel -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz \
        -qt-pcre -no-zstd -no-pkg-config -no-feature-sql -no-feature-printsupport \
        -no-feature-tabletevent -no-feature-androiddeployqt -no-feature-vulkan \
        -no-feature-brotli -- \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCORVANTA_WINDOWS_PREFIX="$PREFIX" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF)
    cmake --build "$WORK" --parallel "$QT_JOBS"
    cmake --install "$WORK"
}

qt_module() {
    cmake -S "$1" -B "$WORK" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$PREFIX/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DQT_CHAINLOAD_TOOLCHAIN_FILE="$TOOLCHAIN" -DCORVANTA_WINDOWS_PREFIX="$PREFIX" \
        -DCMAKE_INSTALL_PREFIX="$PREFIX" "${@:2}"
    cmake --build "$WORK" --parallel "$JOBS"
    cmake --install "$WORK"
}

build_qtkeychain() {
    # Windows backend: the Credential Manager (CredWrite/CredRead).
    qt_module "$(source_tree qtkeychain)" -DBUILD_WITH_QT6=ON -DBUILD_TRANSLATIONS=OFF \
        -DBUILD_TEST_APPLICATION=OFF -DUSE_CREDENTIAL_STORE=ON -DBUILD_SHARED_LIBS=ON
}

# --- keys and stamps ----------------------------------------------------------------------------

component_key() {
    local component="$1" package="${SOURCE_PACKAGE[$1]:-}"
    {
        echo "$component ${package:+${VERSIONS[$package]}}"
        declare -f "build_$component" cmake_component qt_module
        [ "$component" = unarr ] && echo "$UNARR_RENAMES"
        printf '%s\n' "${COMMON_CMAKE[@]}"
        cat "$TOOLCHAIN"
        [ "$component" = isal ] && cat "$PATCHES/isa-l-win64-xmm-save.patch"
        x86_64-w64-mingw32-g++-posix --version | head -n 1
    } | sha256sum | cut -c1-16
}

build_component() {
    local component="$1" key stamp log
    key="$(component_key "$component")"
    stamp="$PREFIX/.stamps/$component"
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ]; then
        return 0
    fi
    log="$CACHE_ROOT/logs/$component.log"
    mkdir -p "$CACHE_ROOT/logs" "$PREFIX/.stamps"
    WORK="$CACHE_ROOT/work/$component"
    rm -rf "$WORK"
    mkdir -p "$WORK"
    local started=$SECONDS
    printf 'Building %-11s ' "$component"
    # Not in a condition: there errexit would be off inside the build functions.
    local status=0
    set +e
    (
        set -e
        "build_$component"
    ) >"$log" 2>&1
    status=$?
    set -e
    if [ "$status" -ne 0 ]; then
        echo "FAILED"
        echo "--- $log (last 200 lines) ---" >&2
        tail -n 200 "$log" >&2
        echo "deps.sh: building $component failed; the whole log is $log" >&2
        exit 1
    fi
    echo "$((SECONDS - started)) s"
    rm -rf "$WORK"
    echo "$key" >"$stamp"
}

# --- main ---------------------------------------------------------------------------------------

install_missing "${WINDOWS_PACKAGES[@]}"
enable_deb_src

declare -A VERSIONS=()
for package in "${SOURCE_PACKAGE[@]}"; do
    VERSIONS[$package]="$(source_version "$package")"
    [ -n "${VERSIONS[$package]}" ] || {
        echo "deps.sh: no source package $package" >&2
        exit 1
    }
done

if [ -z "${CORVANTA_WINDOWS_PREFIX:-}" ]; then
    PREFIX_KEY="$(for component in "${COMPONENTS[@]}"; do component_key "$component"; done |
        sha256sum | cut -c1-16)"
    CORVANTA_WINDOWS_PREFIX="$CACHE_ROOT/$PREFIX_KEY"
fi
PREFIX="$CORVANTA_WINDOWS_PREFIX"
if [ "${1:-}" = --print-prefix ]; then
    echo "$PREFIX"
    exit 0
fi
mkdir -p "$PREFIX"
PREFIX="$(cd "$PREFIX" && pwd)"
export CORVANTA_WINDOWS_PREFIX="$PREFIX"

for component in "${COMPONENTS[@]}"; do
    build_component "$component"
done
echo "$PREFIX"
