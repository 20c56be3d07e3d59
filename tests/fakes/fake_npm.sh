#!/bin/sh
# Stand-in for npm in managed-install tests. `--version` prints $NPM_VERSION; an install records its
# arguments and environment in $HOME, then lays out a global install below --prefix the way npm does.
# Behaviour comes from $HOME/fake-npm.conf:
#   PKG_VERSION  version written into the package manifest     TOOL      shell line the linked tool runs
#   EXE          executable name linked into bin               PKG_DIR   folder the tool lives in (platform package)
#   LINK_TO      link target instead of the package's tool     MANIFEST  raw manifest text instead of the default
#   EXIT         exit code, or "signal"                        SLEEP     seconds to wait before installing
NPM_VERSION=10.9.0
PKG_VERSION=1.0.0
TOOL='echo 1.0.0'
EXE=tool
PKG_DIR=
LINK_TO=
MANIFEST=
EXIT=0
SLEEP=0
[ -f "$HOME/fake-npm.conf" ] && . "$HOME/fake-npm.conf"
if [ "$1" = --version ]; then
  printf '%s\n' "$NPM_VERSION"
  exit 0
fi
printf '%s\n' "$@" > "$HOME/npm-args.txt"
env | sort > "$HOME/npm-env.txt"
[ "$SLEEP" = 0 ] || sleep "$SLEEP"
[ "$EXIT" = signal ] && kill -9 $$
if [ "$EXIT" != 0 ]; then
  echo "npm ERR! //registry.example/:_authToken=npm_SECRET_TOKEN" >&2
  exit "$EXIT"
fi
prefix=$4
pkg=${17%@latest}
dir="$prefix/lib/node_modules/${PKG_DIR:-$pkg}"
mkdir -p "$dir" "$prefix/bin" "$prefix/lib/node_modules/$pkg"
if [ -n "$MANIFEST" ]; then
  printf '%s' "$MANIFEST" > "$prefix/lib/node_modules/$pkg/package.json"
else
  printf '{"name":"%s","version":"%s"}' "$pkg" "$PKG_VERSION" > "$prefix/lib/node_modules/$pkg/package.json"
fi
printf '#!/bin/sh\n%s\n' "$TOOL" > "$dir/cli.js"
chmod 755 "$dir/cli.js"
ln -sfn "${LINK_TO:-$dir/cli.js}" "$prefix/bin/$EXE"
