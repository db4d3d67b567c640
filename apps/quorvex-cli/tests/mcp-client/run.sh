#!/bin/sh
# The MCP client test: installs the pinned SDK into the build tree (npm ci
# from the lockfile) and runs client.mjs. Exit 77 (skipped) when Node.js,
# npm or the package cannot be had.
# usage: run.sh QUORVEX_CLI SCAN.stl BUILD_DIR FAKE_BRIDGE
set -u
here=$(cd "$(dirname "$0")" && pwd)
bin=$1 scan=$2 build=$3 bridge=$4
command -v node >/dev/null 2>&1 || { echo "skipped: no node"; exit 77; }
command -v npm >/dev/null 2>&1 || { echo "skipped: no npm"; exit 77; }
mkdir -p "$build" || exit 1
if ! cmp -s "$here/package-lock.json" "$build/package-lock.json" || [ ! -d "$build/node_modules/@modelcontextprotocol/sdk" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$build/" || exit 1
  if ! (cd "$build" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error); then
    rm -f "$build/package-lock.json"
    echo "skipped: npm ci could not install @modelcontextprotocol/sdk"
    exit 77
  fi
fi
cp "$here/client.mjs" "$build/client.mjs" || exit 1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
node "$build/client.mjs" "$bin" "$scan" "$work" "$bridge"
