#!/usr/bin/env bash
# Installs every Debian package ORL needs to build, test, package and run on Debian 12.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev file
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev openssl libcpp-httplib-dev
  zlib1g-dev libminizip-dev libdeflate-dev libzstd-dev
  libx11-dev libxrandr-dev libxi-dev libxtst-dev
  qt6-base-dev qt6-webengine-dev libgl1-mesa-dri
  xvfb xauth fonts-noto-cjk dbus-daemon
  desktop-file-utils appstream
  python3 curl zip unzip time lz4 nginx
  zstd casync rsync
  wine wine64 gcc-mingw-w64-x86-64
)
# Programs the tests start themselves; the machine gets no service of theirs.
services=(nginx rsync)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # While the packages go in, no service of theirs is started: Debian's policy hook says no to every
  # start. A hook the machine already has is left as it is.
  policy=/usr/sbin/policy-rc.d
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
    trap '$sudo rm -f "$policy"' EXIT
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  for service in "${services[@]}"; do
    [[ " ${missing[*]} " == *" $service "* ]] || continue
    if command -v systemctl >/dev/null; then $sudo systemctl disable --quiet "$service" 2>/dev/null || true; fi
    $sudo update-rc.d "$service" disable >/dev/null 2>&1 || true
  done
fi
