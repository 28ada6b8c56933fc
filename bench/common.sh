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
