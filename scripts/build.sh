#!/usr/bin/env bash
# build.sh BUILD_DIR [cmake options...]: configures and builds everything.
# Compiles through ccache when it is there (installed here when run as root):
# cmake/ccache.cmake makes clones of the repository in other folders share
# its hits.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
source "$here/scripts/ccache_setup.sh"
cmake -S "$here" -B "$dir" -G Ninja "$@"
cmake --build "$dir" -j "$(nproc)"
