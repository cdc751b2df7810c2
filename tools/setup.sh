#!/usr/bin/env bash
# Installs every Debian package the build and the tests need.
# Returns at once when all of them are already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libgl-dev libegl-dev libgl1-mesa-dri xvfb xauth
  libfreetype-dev libpng-dev libjpeg-dev libgif-dev libbz2-dev zlib1g-dev
  libvorbisidec-dev libvorbis-dev libogg-dev libjson-c-dev libzip-dev
  libssl-dev libtls-dev libcurl4-openssl-dev libbox2d-dev
  libavformat-dev libavcodec-dev libswscale-dev
  fonts-dejavu-core unicode-data
  # The panels' fallback for the characters DejaVu lacks (CJK above all).
  fonts-droid-fallback
  # The build links ~60 sanitizer executables against the runner; lld does it several times faster.
  lld
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
