#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what building and testing need on Debian 12, and nothing when it is all there.
#   scripts/install-deps.sh            everything `make test` needs
#   scripts/install-deps.sh --tools    only what the native tools need (`make demo`)
#   scripts/install-deps.sh --plugins  only what building the plug-ins needs (`make plugins`,
#                                      `make install`)
#   scripts/install-deps.sh --deb      that and the packaging tools (`make deb`, `make deb-test`)
set -euo pipefail

tools=(cmake ninja-build g++ pkg-config libsndfile1-dev libsmf-dev libcli11-dev libebur128-dev)
# The plug-ins' tree builds the tools too, their manual pages (help2man, from their --help) and
# the programs of the plug-ins' host tests: the framework's sources with patch (which applies our
# mends to a copy of them), the LV2 headers, lilv for our own host, GoogleTest for the adapter's
# test, the X11 and OpenGL headers of the interface's windows, and JACK's for a test client.
plugin_build=(python3 dpf-source patch lv2-dev liblilv-dev googletest libgtest-dev help2man
              libx11-dev libxext-dev libxrandr-dev libxcursor-dev libgl-dev libdbus-1-dev
              libjack-jackd2-dev)
# The package's dependencies come from dpkg-shlibdeps; lintian checks the package.
deb_extra=(dpkg-dev lintian)
packages=("${tools[@]}" clang clang-format libclang-rt-14-dev googletest libgtest-dev libbenchmark-dev
          libfftw3-dev g++-mingw-w64-i686 wine python3 binutils-mingw-w64-i686 g++-multilib)
# The plug-ins and the hosts they are tested in (JACK with jalv, Ardour, Qtractor's scanner;
# lv2ls for the install tests; valgrind for the CLAP state test), and a virtual display with
# xdotool and ImageMagick to test the interface headless. Without their recommendations: about
# 140 packages.
plugin_packages=("${plugin_build[@]}" sordi lilv-utils valgrind jalv jackd2 ardour qtractor
                 libgl1-mesa-dri xvfb xdotool imagemagick x11-utils xauth)
need_i386=0
case "${1:-}" in
  --tools) packages=("${tools[@]}"); plugin_packages=() ;;
  --plugins) packages=("${tools[@]}"); plugin_packages=("${plugin_build[@]}") ;;
  --deb) packages=("${tools[@]}"); plugin_packages=("${plugin_build[@]}" "${deb_extra[@]}") ;;
  "") ;;
  *) echo "usage: $0 [--tools | --plugins | --deb]" >&2; exit 2 ;;
esac
if [ -n "${1:-}" ]; then
  need_i386=-1  # only everything needs 32-bit Wine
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
