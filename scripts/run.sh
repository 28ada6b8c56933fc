#!/usr/bin/env bash
# Installs what is missing, builds, and starts Corvanta Archive Watch.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing "${PACKAGES[@]}"
configure_and_build -DCORVANTA_BUILD_TESTS=OFF
exec "$BUILD_DIR/bin/corvanta-archive-watch" "$@"
