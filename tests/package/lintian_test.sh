#!/usr/bin/env bash
# Builds the Debian package of a build tree and runs lintian on it with
# every check, the pedantic ones included: any error or warning fails.
# The tags lintian gives are printed either way.
# lintian_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: lintian_test.sh BUILD_DIR}" && pwd)
command -v lintian >/dev/null || { echo "lintian_test: lintian is missing (bash scripts/install-deps.sh)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 || {
  cat "$tmp/cpack.log" >&2
  echo "lintian_test: cpack -G DEB failed" >&2
  exit 1
}
deb=$(ls "$tmp"/out/*.deb)
status=0
lintian --pedantic --display-info --fail-on error,warning "$deb" >"$tmp/lintian.out" 2>&1 || status=$?
cat "$tmp/lintian.out"
if [ $status -ne 0 ]; then
  echo "lintian_test: lintian finds errors or warnings in $(basename "$deb") (status $status)" >&2
  exit 1
fi
# Whatever --fail-on makes of them, an error or warning tag fails.
if grep -q "^[EW]: " "$tmp/lintian.out"; then
  echo "lintian_test: errors or warnings above" >&2
  exit 1
fi
echo "lintian_test: $(basename "$deb"): no errors, no warnings"
