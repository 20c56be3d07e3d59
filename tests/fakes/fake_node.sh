#!/bin/sh
# Stand-in for Node.js in managed-install tests: prints $NODE_VERSION (from $HOME/fake-node.conf).
NODE_VERSION=v22.11.0
[ -f "$HOME/fake-node.conf" ] && . "$HOME/fake-node.conf"
[ "$1" = --version ] || exit 2
printf '%s\n' "$NODE_VERSION"
