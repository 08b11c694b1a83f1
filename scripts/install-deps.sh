#!/usr/bin/env bash
# Installs what building and testing zevlink needs on Debian 12 (run as root).
set -euo pipefail
pkgs=(cmake g++ ninja-build make libgtest-dev libgmock-dev googletest)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi
