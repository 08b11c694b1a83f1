#!/usr/bin/env bash
# Without a display zevlink must say so, point to zevlink-cli and fail,
# whether DISPLAY is unset or names a server that is not there.
# Asking for the version needs no display at all.
# usage: no_display_test.sh ZEVLINK VERSION
set -uo pipefail
zevlink=$1
version=$2
failures=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check() {
  local what=$1; shift
  local status=0
  XDG_CONFIG_HOME="$work" timeout 30 "$@" "$zevlink" >"$work/out" 2>"$work/err" || status=$?
  if [ "$status" -eq 0 ]; then
    echo "FAIL ($what): exit status 0"; failures=$((failures + 1))
  elif [ "$status" -eq 124 ]; then
    echo "FAIL ($what): did not end"; failures=$((failures + 1))
  elif ! grep -q "zevlink-cli" "$work/err"; then
    echo "FAIL ($what): stderr does not point to zevlink-cli: $(cat "$work/err")"; failures=$((failures + 1))
  elif ! grep -qi "display" "$work/err"; then
    echo "FAIL ($what): stderr does not name the display: $(cat "$work/err")"; failures=$((failures + 1))
  fi
  if [ -e "$work/Quorvex/zevlink.ini" ]; then
    echo "FAIL ($what): settings were written"; failures=$((failures + 1))
  fi
}

check "DISPLAY unset" env -u DISPLAY
check "DISPLAY empty" env DISPLAY=
# A display number no server listens on.
check "no server" env DISPLAY=:7391
for option in --version -V; do
  status=0
  out=$(env -u DISPLAY XDG_CONFIG_HOME="$work" timeout 30 "$zevlink" "$option" 2>"$work/err") || status=$?
  if [ "$status" -ne 0 ] || [ "$out" != "zevlink $version (ZEV5 ARM11/Cortex)" ] || [ -s "$work/err" ]; then
    echo "FAIL ($option): status $status, out \"$out\", err \"$(cat "$work/err")\""; failures=$((failures + 1))
  fi
done
exit $((failures > 0))
