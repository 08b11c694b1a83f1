#!/usr/bin/env bash
# The Debian package of a build tree (deb_of_build.sh makes it once for
# every check of it): lintian runs on it with
# every check, the pedantic ones included: any error or warning fails.
# The tags lintian gives are printed either way.
# lintian_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: lintian_test.sh BUILD_DIR}" && pwd)
command -v lintian >/dev/null || { echo "lintian_test: lintian is missing (bash scripts/install-deps.sh)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

src=$(cd "$(dirname "$0")/../.." && pwd)
deb=$(bash "$src/tests/package/deb_of_build.sh" "$build") || { echo "lintian_test: no Debian package of $build" >&2; exit 1; }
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
