#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the package `make deb` built: lintian finds no error in it; dpkg installs it into a
# throw-away root whose package database is a copy of this system's (so its dependencies are
# checked against what this Debian has installed, and met by this system's libraries when it
# runs); the installed renderer renders the installed demo song and preset to the identity
# digests; dpkg removes it and nothing of it is left in the root.
#   scripts/deb-test.sh DIR     (DIR holds kx-tarsk_<version>_<arch>.deb)
# The package has no maintainer scripts, so dpkg needs no shell inside the root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
debs=("$1"/kx-tarsk_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "deb-test: expected one kx-tarsk_*.deb in $1" >&2; exit 1; }
deb=${debs[0]}

echo "== lintian $deb"
lintian --fail-on error "$deb"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
touch "$root/var/lib/dpkg/available"
dpkg=(dpkg --root="$root" --log=/dev/null)
# The copied database lists every package of this system without its file list, which dpkg
# warns about once per package.
quiet() { "$@" 2> >(grep -v "files list file for package" >&2); }

echo "== dpkg --root: install"
quiet "${dpkg[@]}" --install "$deb"
status=$(dpkg-query --root="$root" -W -f='${Status}' kx-tarsk)
[ "$status" = "install ok installed" ] || { echo "deb-test: kx-tarsk is '$status' after installing" >&2; exit 1; }
for dep in libsndfile1 libsmf0 libjack; do
  dpkg-deb -f "$deb" Depends | grep -q "$dep" || { echo "deb-test: Depends does not name $dep" >&2; exit 1; }
done

echo "== the installed renderer"
"$root/usr/bin/tarsk-render" --version
TARSK_RENDER="$root/usr/bin/tarsk-render" TARSK_EXAMPLES="$root/usr/share/kx-tarsk" \
  "$here/check-identity.sh" - --check 2>/dev/null

echo "== dpkg --root: remove"
quiet "${dpkg[@]}" --purge kx-tarsk
left=$(find "$root" -mindepth 1 -path "$root/var" -prune -o -print)
if [ -n "$left" ]; then
  echo "deb-test: left after removing the package:" >&2
  echo "$left" >&2
  exit 1
fi
echo "deb-test: the package installs, runs and removes cleanly"
