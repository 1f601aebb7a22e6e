#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev lld
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libfreetype-dev libncurses-dev libsdl2-dev
  ttf-bitstream-vera libfontconfig-dev fontconfig fonts-dejavu-core libgtest-dev libgmock-dev
  xvfb xdotool x11-utils libx11-dev xclip xfonts-base
  imagemagick libjpeg-turbo-progs
  netpbm giflib-tools
  sox openmpt123
  ffmpeg
  xxd python3 lua5.1 lua5.4 luajit nodejs
  socat
  python3-pyftpdlib
  tmux ncurses-term
)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then sudo="sudo"; else
    echo "install-deps: missing packages (${missing[*]}) and not root" >&2; exit 1
  fi
fi
echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
