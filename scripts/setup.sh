#!/usr/bin/env bash
# Installs what building and testing need, with apt-get, only when something is missing.
# Quiet when everything is there. Sourced by ./run and ./test.
set -euo pipefail

required_packages=(
  cmake ninja-build g++ pkg-config
  googletest libgtest-dev
  gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  libunicorn-dev libdw-dev qemu-system-arm
  python3-matplotlib gcovr
  clang libclang-rt-dev
  gdb-multiarch
  valgrind lcov
  ccache
)

missing=()
for p in "${required_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# One line of apt's progress at a time: on a terminal rewritten in place, elsewhere a line at
# each tenth of the way. apt's status lines: "pmstatus:PACKAGE[:ARCH]:PERCENT:WHAT" while it
# installs, "dlstatus:N:PERCENT:WHAT" while it downloads.
show_progress() {
  local line pct what shown=-1 tty=0
  local status='^(pm|dl)status:[^:]*(:[^:0-9][^:]*)?:([0-9]+)(\.[0-9]*)?:(.*)$'
  [ -t 2 ] && tty=1
  while IFS= read -r line; do
    [[ $line =~ $status ]] || continue
    pct=${BASH_REMATCH[3]} what=${BASH_REMATCH[5]}
    [ "${BASH_REMATCH[1]}" = dl ] && what="downloading: $what"
    if ((tty)); then
      printf '\r\033[K  %3d %% %s' "$pct" "$what" >&2
    elif ((pct / 10 != shown)); then
      shown=$((pct / 10))
      printf '  %3d %% %s\n' "$pct" "$what" >&2
    fi
  done
  if ((tty)); then printf '\r\033[K' >&2; fi
}

# apt-get's own output is kept and shown only when it fails; what it says on standard error is
# shown in any case, except debconf's note that it delays configuring without apt-utils.
install_packages() {
  local out err status=0
  out=$(mktemp)
  err=$(mktemp)
  echo "Installing ${#missing[@]} packages (and what they need): ${missing[*]}" >&2
  echo "  updating the package lists" >&2
  if "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq >"$out" 2>"$err"; then
    { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
      --no-install-recommends -o APT::Status-Fd=3 "${missing[@]}" 3>&1 >"$out" 2>"$err"; } |
      show_progress || status=$?
  else
    status=$?
  fi
  ((status == 0)) || cat "$out" >&2
  grep -v '^debconf: delaying package configuration' "$err" >&2 || true
  rm -f "$out" "$err"
  if ((status != 0)); then
    echo "Installing the packages failed (apt-get's status $status)" >&2
    exit 1
  fi
}

if ((${#missing[@]})); then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    # Without a sudo that can be used here, one line on what to run as root instead.
    cannot_install() {
      echo "Cannot install the missing packages ($1); as root, run:" \
        "apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
      exit 1
    }
    command -v sudo >/dev/null 2>&1 || cannot_install "there is no sudo"
    if ! sudo -n true 2>/dev/null; then
      [ -t 0 ] || cannot_install "sudo wants a password"
      sudo -v 2>/dev/null || cannot_install "sudo refused"
    fi
    sudo=(sudo)
  fi
  install_packages
fi
