#!/usr/bin/env bash
# Installs every Debian package that the build, the programs and the tests need.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  # build
  cmake g++ make pkg-config
  qt6-base-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libtwolame-dev
  libjpeg62-turbo-dev libpng-dev libtiff-dev libopenjp2-7-dev libgif-dev zlib1g-dev
  libasound2-dev libv4l-dev libtinyxml2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # tests and checks
  ffmpeg mpeg2dec dvdauthor vcdimager mjpegtools sox xvfb xauth locales clang libclang-rt-14-dev
  # the programs: the desktop's document opener (user guide, support page)
  xdg-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
