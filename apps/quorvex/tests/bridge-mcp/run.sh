#!/bin/sh
# Drives a running quorvex through quorvex-cli mcp --connect with the
# official MCP TypeScript SDK (the command-line tool's pinned copy, npm ci
# from its lockfile into the build tree). Exit 77 (skipped) when Node.js,
# npm or the package cannot be had.
# usage: run.sh BUILD_DIR QUORVEX_CLI PORT SAMPLES_DIR WORK_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
lock="$here/../../../quorvex-cli/tests/mcp-client"
build=$1
shift
command -v node >/dev/null 2>&1 || { echo "skipped: no node"; exit 77; }
command -v npm >/dev/null 2>&1 || { echo "skipped: no npm"; exit 77; }
mkdir -p "$build" || exit 1
if ! cmp -s "$lock/package-lock.json" "$build/package-lock.json" || [ ! -d "$build/node_modules/@modelcontextprotocol/sdk" ]; then
  cp "$lock/package.json" "$lock/package-lock.json" "$build/" || exit 1
  if ! (cd "$build" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error); then
    rm -f "$build/package-lock.json"
    echo "skipped: npm ci could not install @modelcontextprotocol/sdk"
    exit 77
  fi
fi
cp "$here/bridge.mjs" "$build/bridge.mjs" || exit 1
node "$build/bridge.mjs" "$@"
