#!/usr/bin/env bash
# Installs what is needed, builds, starts a simulated box and runs the link
# benchmark against it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh" "$here/build" -DZEV_BUILD_TESTS=OFF
exec "$here/build/bench/link_bench" --sim "$here/build/zev5-sim"
