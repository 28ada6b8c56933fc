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
helpers=libexec/corvanta-archive-watch
expected=(
    bin/corvanta-archive-watch
    "$helpers/CorvantaWrapper"
    "$helpers/Unzip"
    "$data/HAND-M.CUR"
    "$data/Samples/Sample Letters.zip"
    share/applications/corvanta-archive-watch.desktop
    share/metainfo/com.pelmorin.CorvantaArchiveWatch.metainfo.xml
    share/systemd/user/corvanta-archive-watch.service
    share/doc/corvanta-archive-watch/copyright
    share/doc/corvanta-archive-watch/changelog.gz
    share/man/man1/corvanta-archive-watch.1.gz
    share/man/man1/corvanta-archive-watch-headless.1.gz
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
    # Programs only in bin/, helpers only in their own libexec folder: the data has its own.
    if [ "${2:-}" != shared ]; then
        [ "$(ls "$prefix/bin" | tr "\n" " ")" = "corvanta-archive-watch corvanta-archive-watch-headless " ] ||
            fail "bin/ holds $(ls "$prefix/bin")"
    fi
    [ "$(ls "$prefix/$helpers" | tr "\n" " ")" = "CorvantaWrapper Unzip " ] ||
        fail "$helpers holds $(ls "$prefix/$helpers")"
    for path in "$helpers/CorvantaWrapper" "$helpers/Unzip"; do
        [ -x "$prefix/$path" ] || fail "$prefix/$path cannot be run"
    done
    # The helpers read hostile archives and names: built hardened (position-independent, bound
    # at start and read-only after relocation, stack-protected, fortified calls).
    for path in "$helpers/CorvantaWrapper" "$helpers/Unzip" bin/corvanta-archive-watch; do
        # Read whole first: grep -q ending a pipe early would fail it under pipefail.
        local header dynamic segments symbols
        header=$(readelf -hW "$prefix/$path") dynamic=$(readelf -dW "$prefix/$path")
        segments=$(readelf -lW "$prefix/$path") symbols=$(nm -D "$prefix/$path")
        grep -q 'Type: *DYN' <<<"$header" || fail "$path is not position-independent"
        grep -q 'BIND_NOW\|FLAGS.*NOW' <<<"$dynamic" || fail "$path is not bound at start"
        grep -q GNU_RELRO <<<"$segments" || fail "$path has no read-only relocations"
        grep -q __stack_chk_fail <<<"$symbols" || fail "$path is not stack-protected"
        grep -q '__[a-z_]*_chk@' <<<"$symbols" || fail "$path has no fortified calls"
    done
    for size in "${sizes[@]}"; do
        file "$prefix/share/icons/hicolor/${size}x${size}/apps/corvanta-archive-watch.png" |
            grep -q "PNG image data, $size x $size, 8-bit/color RGBA" ||
            fail "the ${size}px icon is not ${size}px with transparency"
    done
}

# The user unit runs the program of the prefix it was installed for (<installed> as the
# system will see it, <prefix> where the tree lies now), and is not restarted for what a
# restart cannot mend: a bad command line (2), another copy (4), a missing helper or files
# that cannot be written (5), a folder the user may not read (6).
check_unit() { # <prefix> <installed>
    local prefix=$1 installed=$2 unit=$1/share/systemd/user/corvanta-archive-watch.service
    grep -qx "ExecStart=$installed/bin/corvanta-archive-watch --headless" "$unit" ||
        fail "the unit for $installed runs $(grep ^ExecStart= "$unit")"
    [ -x "$prefix/bin/corvanta-archive-watch" ] || fail "$prefix/bin/corvanta-archive-watch is not there"
    grep -qx "Restart=on-failure" "$unit" || fail "the unit does not restart after a failure"
    grep -qx "RestartPreventExitStatus=2 4 5 6" "$unit" || fail "the unit restarts for $(grep ^RestartPreventExitStatus= "$unit")"
    if [ "$prefix" = "$installed" ] && command -v systemd-analyze >/dev/null; then
        mkdir -p -m 0700 "$work/runtime"
        XDG_RUNTIME_DIR="$work/runtime" SYSTEMD_LOG_LEVEL=notice \
            systemd-analyze --user --man=no verify "$unit" || fail "systemd-analyze verify $unit"
    fi
}

# The manual pages: made by help2man from the program of this version, compressed without a
# name or a time (gzip -9n), and the changelog's last entry is this version.
check_documents() { # <prefix> <version>
    local prefix=$1 version=$2 page
    for page in corvanta-archive-watch corvanta-archive-watch-headless; do
        local file=$prefix/share/man/man1/$page.1.gz
        [ "$(od -An -tx1 -j3 -N5 "$file" | tr -d ' ')" = "0000000000" ] ||
            fail "$page.1.gz carries a name or a time"
        zcat "$file" | grep -q "^\.TH $(tr a-z A-Z <<<"$page") \"1\" .* \"$page $version\"" ||
            fail "$page.1 is not the page of $page $version"
        zcat "$file" | grep -q '\\fB\\-\\-help' || fail "$page.1 lists no options"
    done
    zcat "$prefix/share/doc/corvanta-archive-watch/changelog.gz" | head -1 |
        grep -q "^corvanta-archive-watch ($version) " || fail "the changelog's last entry is not $version"
    grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
        "$prefix/share/doc/corvanta-archive-watch/copyright" || fail "the copyright is not machine-readable"
}

# What the menu, the software centre, the service manager and the manual say of the program
# names every kind it watches, not ZIP alone.
formats=(ZIP 7z RAR tar split)
names_formats() { # <what> <text>
    local format
    for format in "${formats[@]}"; do
        grep -qw "$format" <<<"$2" || fail "$1 does not name $format: $2"
    done
}
check_formats() { # <prefix>
    local prefix=$1 page
    names_formats "the desktop entry's comment" \
        "$(grep ^Comment= "$prefix/share/applications/corvanta-archive-watch.desktop")"
    names_formats "the metainfo's description" "$(sed -n '/<description>/,/<\/description>/p' \
        "$prefix/share/metainfo/com.pelmorin.CorvantaArchiveWatch.metainfo.xml")"
    names_formats "the unit's description" \
        "$(grep ^Description= "$prefix/share/systemd/user/corvanta-archive-watch.service")"
    for page in corvanta-archive-watch corvanta-archive-watch-headless; do
        names_formats "the name line of $page.1" \
            "$(zcat "$prefix/share/man/man1/$page.1.gz" | sed -n '/^\.SH NAME/{n;p}')"
        names_formats "the description of $page.1" \
            "$(zcat "$prefix/share/man/man1/$page.1.gz" | sed -n '/^\.SH DESCRIPTION/,/^\.SH OPTIONS/p')"
    done
}

# The installed program runs its installed helpers: an archive dropped into the watched
# folder is extracted, and nothing is run from (or written as a program into) the
# temporary folder.
check_runs() { # <prefix>
    local prefix=$1 run="$work/run" pid status
    rm -rf "$run"
    mkdir -p "$run/temp" "$run/in" "$run/config" "$run/state"
    (
        cd "$run/temp"
        exec env -u DISPLAY -u WAYLAND_DISPLAY TEMP="$run/temp" XDG_CONFIG_HOME="$run/config" \
            XDG_STATE_HOME="$run/state" \
            "$prefix/bin/corvanta-archive-watch" --headless --folder "$run/in" \
            >"$run/out" 2>"$run/err"
    ) &
    pid=$!
    for _ in $(seq 100); do
        grep -q "^corvanta-archive-watch: watching" "$run/err" 2>/dev/null && break
        sleep 0.1
    done
    grep -q "watching" "$run/err" || { kill "$pid"; cat "$run/err"; fail "the installed program did not start watching"; }
    sleep 0.5
    cp "$(dirname "$0")/../data/headless/good.zip" "$run/in/good.zip"
    for _ in $(seq 100); do
        grep -q " was unzipped at " "$run/out" 2>/dev/null && break
        sleep 0.1
    done
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    grep -q " was unzipped at " "$run/out" || { cat "$run/err"; fail "the installed program did not extract"; }
    [ "$status" -eq 0 ] || fail "the installed program ended with status $status"
    [ -z "$(find "$run/temp" -type f -perm /111)" ] || fail "a program was written into the temporary folder"
}

case "$mode" in
tree)
    cmake --install "$build" --prefix "$work/usr" >"$work/install.log" || {
        cat "$work/install.log"
        fail "cmake --install failed"
    }
    check_tree "$work/usr"
    check_unit "$work/usr" "$work/usr"
    check_documents "$work/usr" "$("$work/usr/bin/corvanta-archive-watch-headless" --version | awk '{print $2}')"
    check_formats "$work/usr"
    check_runs "$work/usr"
    # A user's own install: the unit names that prefix too.
    cmake --install "$build" --prefix "$work/home/.local" >"$work/install.log" || {
        cat "$work/install.log"
        fail "cmake --install --prefix ~/.local failed"
    }
    check_unit "$work/home/.local" "$work/home/.local"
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
    (cd "$work/drawn" && find . -name '*.png' -o -name '*.svg') | while read -r picture; do
        cmp -s "$work/drawn/$picture" "$icons/$picture" ||
            fail "$picture differs from what draw_icons.py draws"
    done
    echo "install tree: ${#expected[@]} files in place, unit right for each prefix, validators clean"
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
    check_unit "$work/unpacked/usr" /usr
    check_documents "$work/unpacked/usr" "$(dpkg-deb -f "$deb" Version)"
    check_formats "$work/unpacked/usr"
    names_formats "the package's description" "$(dpkg-deb -f "$deb" Description)"
    check_runs "$work/unpacked/usr"
    [ "$(dpkg-deb -f "$deb" Recommends)" = "xdg-utils, libsecret-1-0" ] ||
        fail "the package does not recommend xdg-utils and libsecret-1-0"
    # Long description lines wrap on a terminal: each within 80 columns.
    ! dpkg-deb -f "$deb" Description | awk 'length($0) > 80' | grep -q . ||
        fail "a description line is longer than 80 columns"
    command -v lintian >/dev/null || fail "lintian is not installed (scripts/common.sh installs it)"
    lintian --fail-on error "$deb" 2>&1 |
        tee "$work/lintian.log" || fail "lintian reports errors"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    # What the front end links (found by shlibdeps) and what its helpers link.
    for package in libc6 libqt6core6 libqt6widgets6 libqt6dbus6 libzip4 libdeflate0 libisal2 liblzma5 libzstd1 libunarr1 libssl3 libqt6keychain1; do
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
    for program in /usr/bin/corvanta-archive-watch /usr/$helpers/CorvantaWrapper /usr/$helpers/Unzip; do
        ! ldd "$program" | grep 'not found' || fail "$program misses libraries"
    done
    check_runs /usr
    dpkg -r corvanta-archive-watch || fail "dpkg -r"
    for path in "${expected[@]}"; do
        [ ! -e "/usr/$path" ] || fail "/usr/$path is left after removal"
    done
    [ ! -e /usr/$data ] || fail "/usr/$data is left after removal"
    [ ! -e /usr/$helpers ] || fail "/usr/$helpers is left after removal"
    echo "package installed and removed cleanly"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
