#!/usr/bin/env bash
# Runs a command in ui/ while holding the lock that serialises node_modules between build folders.
set -euo pipefail
ui="$(cd "$(dirname "$0")/.." && pwd)"
lock="${TMPDIR:-/tmp}/norvex-ui-$(printf '%s' "$ui" | sha256sum | cut -c1-16).lock"
exec 9>"$lock"
flock 9
cd "$ui"
bash scripts/npm-ready.sh
"$@"
