#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks. With --suite-only, only what
# building and running the intake suite needs (cmake, g++, make); else also
# what the self-tests need (GoogleTest, python3), and any further packages
# named as arguments.
source "$(dirname "$0")/lib.sh"

packages=(cmake g++ make)
if [ "${1:-}" = "--suite-only" ]; then
  shift
else
  packages+=(libgtest-dev googletest python3)
fi
packages+=("$@")
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
