#!/usr/bin/env bash
# The Debian packages of a build tree (deb_of_build.sh makes them once for
# every check of them): lintian runs on each with every check, the pedantic
# ones included: any error or warning fails. The tags lintian gives are
# printed either way, by package.
# lintian_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: lintian_test.sh BUILD_DIR}" && pwd)
command -v lintian >/dev/null || { echo "lintian_test: lintian is missing (bash scripts/install-deps.sh)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

src=$(cd "$(dirname "$0")/../.." && pwd)
made=$(bash "$src/tests/package/deb_of_build.sh" "$build") || { echo "lintian_test: no Debian packages of $build" >&2; exit 1; }
mapfile -t debs < <(grep '\.deb$' <<<"$made")
[ ${#debs[@]} -ge 1 ] || { echo "lintian_test: no .deb among: $made" >&2; exit 1; }
# One lintian per package, side by side: each takes seconds of one core.
for i in "${!debs[@]}"; do
  (
    status=0
    lintian --pedantic --display-info --fail-on error,warning "${debs[$i]}" >"$tmp/$i.out" 2>&1 || status=$?
    echo "$status" >"$tmp/$i.status"
  ) &
done
wait
failed=()
for i in "${!debs[@]}"; do
  deb=${debs[$i]}
  status=$(cat "$tmp/$i.status" 2>/dev/null || echo 1)
  # lintian's own remark on being run as root is no finding about the package.
  grep -v '^running with root privileges is not recommended!$' "$tmp/$i.out" >"$tmp/tags" || true
  if [ -s "$tmp/tags" ]; then
    echo "$(basename "$deb"):"
    sed 's/^/  /' "$tmp/tags"
  else
    echo "$(basename "$deb"): no tags"
  fi
  # Whatever --fail-on makes of them, an error or warning tag fails.
  if [ $status -ne 0 ] || grep -q "^[EW]: " "$tmp/tags"; then
    failed+=("$(basename "$deb")")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "lintian_test: lintian finds errors or warnings in ${failed[*]}" >&2
  exit 1
fi
echo "lintian_test: ${#debs[@]} packages: no errors, no warnings"
