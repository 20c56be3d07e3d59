#!/usr/bin/env bash
# Runs the start-up benchmark on a virtual display. Usage: startup.sh <norvex_testhooks> <bare_window> [runs]
set -euo pipefail
here="$(dirname "$(realpath "$0")")"
unset DBUS_SESSION_BUS_ADDRESS
export LIBGL_ALWAYS_SOFTWARE=1
exec xvfb-run -a -s "-screen 0 1600x1000x24" node "$here/startup.mjs" "$(realpath "$1")" "$(realpath "$2")" "${3:-5}"
