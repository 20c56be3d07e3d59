#!/bin/sh
# Stand-in for the Antigravity CLI. `--version` prints the version in $HOME/.fake-agy-version (default
# 1.5.15). Any other run records its arguments (each ended by NUL) in $FAKE_AGY_LOG and its environment
# in $FAKE_AGY_LOG.env, then ends with status $FAKE_AGY_EXIT, or by signal $FAKE_AGY_SIGNAL.
if [ "$1" = --version ]; then
    if [ -f "$HOME/.fake-agy-version" ]; then cat "$HOME/.fake-agy-version"; else echo "agy 1.5.15"; fi
    exit 0
fi
for a in "$@"; do printf '%s\0' "$a"; done > "$FAKE_AGY_LOG"
/usr/bin/env > "$FAKE_AGY_LOG.env"
if [ -n "$FAKE_AGY_SIGNAL" ]; then kill -s "$FAKE_AGY_SIGNAL" $$; fi
exit "${FAKE_AGY_EXIT:-0}"
