#!/usr/bin/env bash
# One command from a clone to the Windows packages: installs what is missing, builds the
# libraries (scripts/windows/deps.sh, cached), the three programs, and packs the installer
# corvanta-archive-watch-<version>-setup.exe and the portable
# corvanta-archive-watch-<version>-windows.zip into build-windows/ (WINDOWS_BUILD_DIR).
# Further arguments go to CMake's configure step.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing "${WINDOWS_PACKAGES[@]}"
prefix="$(windows_prefix)"
windows_configure_and_build "$prefix" -DCORVANTA_BUILD_TESTS=OFF "$@"
(cd "$WINDOWS_BUILD_DIR" && cpack)
ls -l "$WINDOWS_BUILD_DIR"/corvanta-archive-watch-*-setup.exe \
    "$WINDOWS_BUILD_DIR"/corvanta-archive-watch-*-windows.zip
