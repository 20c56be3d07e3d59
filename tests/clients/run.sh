#!/usr/bin/env bash
# The real clients against what the program writes (`make test-clients`); needs the npm registry once.
# Usage: run.sh <path to norvex_testhooks> <output folder>
# The clients are installed once into ${XDG_CACHE_HOME:-~/.cache}/norvex-test-clients/<hash of versions.json>.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
binary="$(realpath "$1")"
mkdir -p "$2"
out="$(realpath "$2")"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/norvex-test-clients"
unset DBUS_SESSION_BUS_ADDRESS
# The virtual display has no GPU; without software GL the window snapshots come out blank.
export LIBGL_ALWAYS_SOFTWARE=1
exec xvfb-run -a -s "-screen 0 1600x1000x24" node "$here/run.mjs" "$binary" "$out" "$cache"
