#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Removes what an install listed in its manifest (one absolute path a line, as CMake writes it,
# without DESTDIR), then every folder of ours that this leaves empty: a folder whose name starts
# with kx-tarsk (the bundles, share/kx-tarsk, share/doc/kx-tarsk) and the folders inside it.
# Folders shared with other software (bin/, lib/lv2/, ~/.lv2, ...) stay, even when empty.
#   scripts/uninstall.sh MANIFEST [DESTDIR]
set -euo pipefail
manifest=$1
destdir=${2:-}
if [ ! -f "$manifest" ]; then
  echo "uninstall: $manifest not found: nothing was installed from this tree (or it was cleaned)" >&2
  exit 1
fi
removed=0
while IFS= read -r path || [ -n "$path" ]; do
  [ -n "$path" ] || continue
  file="$destdir$path"
  if [ -e "$file" ] || [ -L "$file" ]; then
    rm -f -- "$file"
    removed=$((removed + 1))
  fi
  # Up from the file's folder while the folder is one of ours (it or a folder above it is named
  # kx-tarsk...) and empty.
  dir=$(dirname -- "$path")
  while [[ "$dir" == *"/kx-tarsk"* ]] && [ -d "$destdir$dir" ] && rmdir -- "$destdir$dir" 2>/dev/null; do
    dir=$(dirname -- "$dir")
  done
done < "$manifest"
echo "uninstall: removed $removed files listed in $manifest"
