#!/usr/bin/env bash
# The files of a test run. Before the suite ("start"): an empty temporary folder for the tests
# under the build folder (their TMPDIR) and a mark of the time. After it ("check"): the folder is
# still empty (each test removed what it made) and nothing in the source tree outside the build
# folders is newer than the mark (no test wrote into the tree: byte code, a picture, a log).
# Usage: test_files.sh start|check TMPDIR SOURCE_DIR BINARY_DIR
set -euo pipefail
mode=$1 tmp=$2 src=$3 bin=$4
mark=$tmp.start

case $mode in
start)
  rm -rf "$tmp"
  mkdir -p "$tmp"
  touch "$mark"
  ;;
check)
  status=0
  left=$(cd "$tmp" && find . -mindepth 1 -maxdepth 2 | sort | head -n 20)
  if [ -n "$left" ]; then
    echo "the tests left these in $tmp:"
    echo "$left"
    status=1
  fi
  # Everything under build/ (every preset's folder) and this build folder is the builds' own.
  changed=$(find "$src" \( -path "$src/.git" -o -path "$src/build" -o -path "$bin" \) -prune \
    -o -newer "$mark" -print | sort | head -n 20)
  if [ -n "$changed" ]; then
    echo "the tests wrote into the source tree:"
    echo "$changed"
    status=1
  fi
  exit $status
  ;;
*)
  echo "usage: test_files.sh start|check TMPDIR SOURCE_DIR BINARY_DIR" >&2
  exit 2
  ;;
esac
