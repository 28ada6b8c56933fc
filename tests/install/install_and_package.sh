#!/usr/bin/env bash
# The installed program and its Debian package.
#   install_and_package.sh tree <build folder>     what cmake --install lays out, validated
#   install_and_package.sh package <build folder>  the package: its contents, its
#       dependencies, and (as root with CI set, else skipped) installing and removing it
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
work=$(mktemp -d)
# Installing rewrites the build's list of installed files; a user's own install keeps its list.
manifest=$build/install_manifest.txt
[ -f "$manifest" ] && cp "$manifest" "$work/manifest.saved"
cleanup() {
    if [ -f "$work/manifest.saved" ]; then
        cp "$work/manifest.saved" "$manifest"
    else
        rm -f "$manifest"
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

data=share/corvanta-archive-watch
expected=(
    bin/corvanta-archive-watch
    "$data/HAND-M.CUR"
    "$data/Samples/Sample Letters.zip"
    share/applications/corvanta-archive-watch.desktop
    share/metainfo/com.pelmorin.CorvantaArchiveWatch.metainfo.xml
)
sizes=(16 22 24 32 48 64 128 256)
for size in "${sizes[@]}"; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/corvanta-archive-watch.png")
done
expected+=(share/icons/hicolor/scalable/apps/corvanta-archive-watch.svg)

check_tree() { # <prefix> [shared]: a shared prefix (/usr) holds other programs too
    local prefix=$1 path size
    for path in "${expected[@]}"; do
        [ -f "$prefix/$path" ] || fail "$prefix/$path is missing"
    done
    # Programs only in bin/: the data has its own folder.
    if [ "${2:-}" != shared ]; then
        [ "$(ls "$prefix/bin" | tr "\n" " ")" = "corvanta-archive-watch corvanta-archive-watch-headless " ] ||
            fail "bin/ holds $(ls "$prefix/bin")"
    fi
    for size in "${sizes[@]}"; do
        file "$prefix/share/icons/hicolor/${size}x${size}/apps/corvanta-archive-watch.png" |
            grep -q "PNG image data, $size x $size, 8-bit/color RGBA" ||
            fail "the ${size}px icon is not ${size}px with transparency"
    done
}

case "$mode" in
tree)
    cmake --install "$build" --prefix "$work/usr" >"$work/install.log" || {
        cat "$work/install.log"
        fail "cmake --install failed"
    }
    check_tree "$work/usr"
    desktop-file-validate "$work/usr/share/applications/corvanta-archive-watch.desktop" ||
        fail "desktop-file-validate"
    grep -qx 'Categories=Utility;Archiving;' \
        "$work/usr/share/applications/corvanta-archive-watch.desktop" || fail "Categories"
    appstreamcli validate --no-net \
        "$work/usr/share/metainfo/com.pelmorin.CorvantaArchiveWatch.metainfo.xml" ||
        fail "appstreamcli validate"
    # The committed pictures are what the drawing script draws.
    icons=$(cd "$(dirname "$0")/../../resources/icons" && pwd)
    mkdir "$work/drawn"
    python3 "$icons/draw_icons.py" "$work/drawn"
    (cd "$work/drawn" && find . -name '*.png') | while read -r png; do
        cmp -s "$work/drawn/$png" "$icons/$png" || fail "$png differs from what draw_icons.py draws"
    done
    echo "install tree: ${#expected[@]} files in place, validators clean"
    ;;
package)
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" \
        >"$work/cpack.log" 2>&1) || {
        cat "$work/cpack.log"
        fail "cpack failed"
    }
    deb=$(ls "$work"/out/*.deb)
    mkdir "$work/unpacked"
    dpkg-deb -x "$deb" "$work/unpacked"
    check_tree "$work/unpacked/usr"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    # What the front end links (found by shlibdeps) and what its helpers link.
    for package in libc6 libqt6core6 libqt6widgets6 libqt6dbus6 libzip4 libdeflate0 libisal2 liblzma5 libzstd1 libunarr1; do
        grep -q "\b$package\b" <<<"$depends" || fail "$package is not among the dependencies"
    done

    if [ "$(id -u)" -ne 0 ] || [ -z "${CI:-}" ]; then
        echo "SKIP: installing the package needs root and CI set"
        exit 77
    fi
    if dpkg -s corvanta-archive-watch >/dev/null 2>&1; then
        echo "SKIP: corvanta-archive-watch is installed on this machine already"
        exit 77
    fi
    # Whatever fails below, the machine is left without the package.
    trap 'dpkg -r corvanta-archive-watch >/dev/null 2>&1; cleanup' EXIT
    dpkg -i "$deb" || fail "dpkg -i"
    check_tree /usr shared
    ! ldd /usr/bin/corvanta-archive-watch | grep 'not found' || fail "missing libraries"
    dpkg -r corvanta-archive-watch || fail "dpkg -r"
    for path in "${expected[@]}"; do
        [ ! -e "/usr/$path" ] || fail "/usr/$path is left after removal"
    done
    [ ! -e /usr/$data ] || fail "/usr/$data is left after removal"
    echo "package installed and removed cleanly"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
