#!/usr/bin/env bash
# Installs what building and testing need, with apt-get, only when something is missing.
# Quiet when everything is there. Sourced by ./run and ./test.
set -euo pipefail

required_packages=(
  cmake ninja-build g++ pkg-config
  googletest libgtest-dev
  gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  libunicorn-dev
  python3-matplotlib gcovr
  clang libclang-rt-dev
  gdb-multiarch
  valgrind
)

missing=()
for p in "${required_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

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
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
