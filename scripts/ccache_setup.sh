# Sourced by the scripts that build: ccache installed (as root, from Debian's
# package) and its cache given room for every kind of build this tree makes
# (plain, sanitizers, fuzz, Windows) unless its size was set by hand. The
# cache is ccache's own (CCACHE_DIR, or ~/.cache/ccache), outside any clone.
if ! command -v ccache >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then
  bash "$(dirname "${BASH_SOURCE[0]}")/install-deps.sh" ccache || true
fi
if command -v ccache >/dev/null 2>&1 && ccache --show-config 2>/dev/null | grep -q '^(default) max_size '; then
  ccache --max-size 10G >/dev/null
fi
