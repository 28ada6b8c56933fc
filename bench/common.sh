# Set-up shared by the benchmarks; sourced by each bench_*.sh, not run on its own.
# shellcheck shell=bash

source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
# The measuring scripts import benchlib.py from here.
export PYTHONPATH="$ROOT/bench${PYTHONPATH:+:$PYTHONPATH}"

# Installs the Debian packages of whatever commands are missing; each argument is
# command:package.
bench_require() {
    local missing=() tool
    for tool in "$@"; do
        command -v "${tool%%:*}" >/dev/null || missing+=("${tool##*:}")
    done
    [ ${#missing[@]} -eq 0 ] || install_missing "${missing[@]}"
}

# Builds the extractor alone and sets UNZIP_OURS to it.
bench_build_extractor() {
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$BUILD_DIR" --target Unzip >/dev/null
    UNZIP_OURS="$BUILD_DIR/bin/Unzip"
}

# Sets WORK to BENCH_DIR when given (kept, so archives made once are reused), else to a fresh
# folder named after $1 that goes when the script ends.
bench_work_folder() {
    if [ -n "${BENCH_DIR:-}" ]; then
        WORK="$BENCH_DIR"
        mkdir -p "$WORK"
    else
        WORK="$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")"
        trap 'rm -rf "$WORK"' EXIT
    fi
    echo "Archives in $WORK (made once, deterministic)"
}
