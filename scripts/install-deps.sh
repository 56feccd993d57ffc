#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, and nothing when it is all there.
#   scripts/install-deps.sh          everything `make test` needs
#   scripts/install-deps.sh --tools  only what the native tools need (`make demo`)
set -euo pipefail

tools=(cmake ninja-build g++ pkg-config libsndfile1-dev libsmf-dev libcli11-dev)
packages=("${tools[@]}" clang libclang-rt-14-dev googletest libgtest-dev libbenchmark-dev
          libfftw3-dev g++-mingw-w64-i686 wine python3 binutils-mingw-w64-i686 g++-multilib)
# The plug-ins: the framework's sources, LV2 headers and checks, lilv for our own host, and the
# hosts they are tested in (JACK with jalv, Ardour, Qtractor's scanner). Without their
# recommendations: 128 packages, 84 MB, about 25 s to install. The interface: X11 and OpenGL
# headers for the framework's windows, and a virtual display with xdotool and ImageMagick to
# test it headless.
plugin_packages=(dpf-source lv2-dev liblilv-dev sordi jalv jackd2 ardour qtractor
                 libx11-dev libxext-dev libxrandr-dev libxcursor-dev libgl-dev libdbus-1-dev
                 libgl1-mesa-dri xvfb xdotool imagemagick x11-utils xauth)
need_i386=0
if [ "${1:-}" = "--tools" ]; then
  packages=("${tools[@]}")
  plugin_packages=()
  need_i386=-1  # no 32-bit Wine
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
missing_plugin=()
for p in "${plugin_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing_plugin+=("$p")
done
if [ $need_i386 -eq 0 ] && ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
  missing+=("wine32:i386")
  need_i386=1
fi
[ ${#missing[@]} -eq 0 ] && [ ${#missing_plugin[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "installing: ${missing[*]} ${missing_plugin[*]}"
if [ $need_i386 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -q i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
if [ ${#missing_plugin[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing_plugin[@]}" >/dev/null
fi
