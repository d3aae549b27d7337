#!/usr/bin/env bash
# scripts/setup.sh as a user who is not root sees it, with the system's commands replaced by
# stand-ins on a PATH of their own: nothing to do when everything is installed; one line naming
# what to run as root when there is no sudo, or when sudo wants a password and nobody can give it.
# As root: apt's progress while it installs, without debconf's note on apt-utils, and apt's own
# output when it fails.
set -uo pipefail
setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A PATH with only the tools setup.sh needs, and stand-ins for dpkg-query, id and (maybe) sudo.
# $1: "installed" or "missing"; $2: "none" or the sudo stand-in's exit status; $3: the user id
# (1000 unless given); $4: the apt-get stand-in's exit status (0 unless given).
make_path() {
  local bin=$work/bin-$1-$2-${3:-1000}-${4:-0}
  mkdir -p "$bin"
  for tool in grep mktemp cat rm env; do ln -sf "$(command -v $tool)" "$bin/$tool"; done
  printf '#!/bin/sh\necho %s\n' "${3:-1000}" >"$bin/id"
  # apt-get: its status lines on the descriptor it is told, debconf's note, a line of its own.
  cat >"$bin/apt-get" <<STANDIN
#!/bin/sh
case "\$*" in *update*) exit 0 ;; esac
echo "Reading package lists..."
echo "debconf: delaying package configuration, since apt-utils is not installed" >&2
printf 'pmstatus:cmake:0.0000:Unpacking cmake (amd64)\n' >&3
printf 'pmstatus:libc6:amd64:55.0000:Configuring libc6:amd64 (amd64)\n' >&3
printf 'pmstatus:ninja-build:100:Installed ninja-build (amd64)\n' >&3
exit ${4:-0}
STANDIN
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
# $1: what; $2: PATH; $3: expected status; $4: texts the stderr must hold, separated by |;
# $5: a text it must not hold.
check_install() {
  local err status piece why=""
  err=$(PATH=$2 "$BASH" "$setup" </dev/null 2>&1 >/dev/null)
  status=$?
  [ "$status" -eq "$3" ] || why="status $status, expected $3"
  IFS='|' read -ra pieces <<<"$4"
  for piece in "${pieces[@]}"; do
    [[ "$err" == *"$piece"* ]] || why="${why:+$why; }no '$piece'"
  done
  [[ "$err" != *"$5"* ]] || why="${why:+$why; }'$5' shown"
  if [ -n "$why" ]; then
    echo "FAIL $1: $why; stderr: $err"; failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

check_install "as root: apt's progress" "$(make_path missing none 0)" 0 \
  "packages (and what they need): cmake ninja-build|updating the package lists|    0 % Unpacking cmake (amd64)|   55 % Configuring libc6:amd64 (amd64)|  100 % Installed ninja-build" \
  "debconf"
check_install "as root: apt-get fails" "$(make_path missing none 0 100)" 1 \
  "Reading package lists...|Installing the packages failed (apt-get's status 100)" "debconf"
exit $((failures != 0))
