#!/usr/bin/env bash
# scripts/setup.sh as a user who is not root sees it, with the system's commands replaced by
# stand-ins on a PATH of their own: nothing to do when everything is installed; one line naming
# what to run as root when there is no sudo, or when sudo wants a password and nobody can give it.
set -uo pipefail
setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A PATH with only the tools setup.sh needs, and stand-ins for dpkg-query, id and (maybe) sudo.
make_path() {  # $1: "installed" or "missing"; $2: "none" or the sudo stand-in's exit status
  local bin=$work/bin-$1-$2
  mkdir -p "$bin"
  ln -sf "$(command -v grep)" "$bin/grep"
  printf '#!/bin/sh\necho 1000\n' >"$bin/id"
  if [ "$1" = installed ]; then
    printf '#!/bin/sh\nprintf "install ok installed"\n' >"$bin/dpkg-query"
  else
    printf '#!/bin/sh\nexit 1\n' >"$bin/dpkg-query"
  fi
  [ "$2" = none ] || printf '#!/bin/sh\nexit %s\n' "$2" >"$bin/sudo"
  chmod +x "$bin"/*
  echo "$bin"
}

check() {  # $1: what; $2: PATH; $3: expected status; $4: text the stderr must hold ("" for none)
  local err status
  err=$(PATH=$2 "$BASH" "$setup" </dev/null 2>&1 >/dev/null)
  status=$?
  local lines
  lines=$(printf '%s' "$err" | grep -c '')
  if [ "$status" -ne "$3" ]; then
    echo "FAIL $1: status $status, expected $3 ($err)"; failures=$((failures + 1))
  elif [ -z "$4" ] && [ -n "$err" ]; then
    echo "FAIL $1: expected no output, got: $err"; failures=$((failures + 1))
  elif [ -n "$4" ] && { [ "$lines" -ne 1 ] || [[ "$err" != *"$4"* ]]; }; then
    echo "FAIL $1: expected one line with '$4', got: $err"; failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

root_command="as root, run: apt-get update && apt-get install -y --no-install-recommends cmake"
check "everything installed" "$(make_path installed none)" 0 ""
check "no sudo" "$(make_path missing none)" 1 "(there is no sudo); $root_command"
check "sudo wants a password, no terminal" "$(make_path missing 1)" 1 \
  "(sudo wants a password); $root_command"
exit $((failures != 0))
