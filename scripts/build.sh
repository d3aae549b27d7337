#!/usr/bin/env bash
# Configures (once) and builds a preset; prints the build's own output only on failure, except
# the lines a build step prints on purpose (the image size report).
# Usage: scripts/build.sh PRESET [TARGET...]
set -euo pipefail
preset=$1
shift
dir=build/$preset
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if [ ! -f "$dir/CMakeCache.txt" ]; then
  if ! cmake --preset "$preset" >"$log" 2>&1; then
    cat "$log"
    echo "configuring '$preset' failed" >&2
    exit 1
  fi
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
if ! cmake --build --preset "$preset" "${targets[@]}" >"$log" 2>&1; then
  cat "$log"
  echo "building '$preset' failed" >&2
  exit 1
fi
grep '^size:' "$log" || true
