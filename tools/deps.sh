#!/usr/bin/env bash
# Installs the Debian packages Korvax builds, tests and runs with, when missing.
set -eu
pkgs="g++ cmake ninja-build pkg-config python3 libode-dev duktape-dev libpng-dev zlib1g-dev
nettle-dev libsdl2-dev libgtest-dev libbenchmark-dev xvfb xauth libgl1-mesa-dri
libglx-mesa0 x11-utils imagemagick clang-14 libclang-rt-14-dev ccache libfreetype-dev
fonts-dejavu-core xdotool"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing:$missing"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y -q $missing; then
  $sudo apt-get update -q
  $sudo apt-get install -y -q $missing
fi
