#!/usr/bin/env bash
# End-to-end run of the real window: private HOME and data folder, a virtual display, WebKitWebDriver.
# Usage: run.sh <path to norvex> <output folder for screenshots> <scenario file>
set -euo pipefail
binary="$(realpath "$1")"
out="$2"
scenario="$(realpath "$3")"
mkdir -p "$out"
# Fixtures the safe lookup must keep go below the user's cache folder (tests/e2e/lib.mjs safeFixtureDir).
cache="${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}"
[ -z "$cache" ] || export NORVEX_TEST_CACHE_HOME="$cache"
home="$(mktemp -d)"
chmod 700 "$home"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
unset DBUS_SESSION_BUS_ADDRESS
# The virtual display has no GPU; without software GL the window snapshots come out blank.
export LIBGL_ALWAYS_SOFTWARE=1
exec xvfb-run -a -s "-screen 0 1600x1000x24" node "$scenario" "$binary" "$out"
