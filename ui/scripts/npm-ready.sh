#!/usr/bin/env bash
# Installs the locked front-end packages when node_modules is missing or older than the lock file.
# Callers hold the ui lock (see with-lock.sh): several build folders share one node_modules.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
