#!/usr/bin/env bash
# Type-checks and builds the front end into the given folder (outside the source tree).
set -euo pipefail
out="$1"
here="$(cd "$(dirname "$0")" && pwd)"
bash "$here/with-lock.sh" sh -c 'npx --no-install tsc --noEmit && npx --no-install vite build --logLevel warn --outDir "$0" --emptyOutDir' "$out"
