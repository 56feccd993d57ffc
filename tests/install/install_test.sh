#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `make install DESTDIR=...` as a packager runs it, then `make uninstall DESTDIR=...`: every file
# in its place with its mode and nothing else, the manifest naming exactly what was installed,
# lv2ls finding the plug-in in the installed folder, the installed renderer playing the installed
# demo song and preset to the identity digests, and the uninstall taking away everything of ours
# and nothing of anyone else's.
#   install_test.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
src=$1
build=$2
version=$3
work=$(mktemp -d)
manifest=$build/installed-files.txt
# The list of the user's own `make install`, which make uninstall reads, is put back afterwards.
[ -f "$manifest" ] && cp "$manifest" "$work/manifest.saved"
restore() {
  if [ -f "$work/manifest.saved" ]; then cp "$work/manifest.saved" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$work"
}
trap restore EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run_make() { env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make --no-print-directory -C "$src" "$@"; }

root=$work/root
prefix=/usr/local
at=$root$prefix
# Another package's plug-in in a shared folder: the uninstall must leave it.
mkdir -p "$at/lib/lv2/other.lv2"
echo "# another plug-in" > "$at/lib/lv2/other.lv2/manifest.ttl"

run_make install DESTDIR="$root" > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }

# Mode and place of every file: the programs 0755, everything else 0644 (the plug-in modules as
# well: hosts only read them); the bundles hold exactly what the build's bundles hold.
{
  for f in tarsk-render tarsk-table kx-tarsk; do echo "755 bin/$f"; done
  (cd "$build/bin" && find kx-tarsk.lv2 -type f -printf '644 lib/lv2/%p\n')
  (cd "$build/bin" && find kx-tarsk.vst3 -type f -printf '644 lib/vst3/%p\n')
  echo "644 lib/clap/kx-tarsk.clap"
  (cd "$src/examples" && find . -type f -printf '644 share/kx-tarsk/%P\n')
  for f in tarsk-render tarsk-table kx-tarsk; do echo "644 share/man/man1/$f.1.gz"; done
  echo "644 share/doc/kx-tarsk/copyright"
  echo "644 share/doc/kx-tarsk/changelog.gz"
  echo "644 lib/lv2/other.lv2/manifest.ttl"
} | sort > "$work/expected"
(cd "$at" && find . -type f -printf '%m %P\n' | sort) > "$work/installed"
diff -u "$work/expected" "$work/installed" || fail "the installed files differ from the expected places and modes (- expected, + installed)"
for f in lib/lv2/kx-tarsk.lv2/manifest.ttl lib/lv2/kx-tarsk.lv2/kx-tarsk.so \
         lib/vst3/kx-tarsk.vst3/Contents/x86_64-linux/kx-tarsk.so share/kx-tarsk/demo.song; do
  [ -f "$at/$f" ] || fail "$f is missing"
done
odd_dirs=$(cd "$at" && find . -type d ! -perm 755)
[ -z "$odd_dirs" ] || fail "folders not 0755: $odd_dirs"
for f in share/kx-tarsk/demo.song share/kx-tarsk/presets/square-lead.preset; do
  cmp -s "$src/examples/${f#share/kx-tarsk/}" "$at/$f" || fail "$f is not the example's copy"
done

# The manifest lists every file installed and nothing else, so that uninstall removes exactly them.
(cd "$at" && find . -type f ! -path './lib/lv2/other.lv2/*' -printf "$prefix/%P\n" | sort) > "$work/files"
sort "$manifest" > "$work/manifest"
diff -u "$work/files" "$work/manifest" || fail "the install manifest differs from the files installed (- installed, + manifest)"

# make install strips the programs and the plug-in modules.
for f in bin/tarsk-render bin/tarsk-table bin/kx-tarsk lib/lv2/kx-tarsk.lv2/kx-tarsk.so \
         lib/vst3/kx-tarsk.vst3/Contents/x86_64-linux/kx-tarsk.so lib/clap/kx-tarsk.clap; do
  sections=$(readelf -S "$at/$f")
  if grep -q '\.symtab' <<< "$sections"; then fail "$f is not stripped"; fi
done

# The manual pages come from the programs' --help (grep reads the whole text: a grep -q that
# stops early would fail the pipe).
render_page=$(zcat "$at/share/man/man1/tarsk-render.1.gz")
table_page=$(zcat "$at/share/man/man1/tarsk-table.1.gz")
grep -q '^\.TH TARSK-RENDER "1"' <<< "$render_page" || fail "tarsk-render.1 has no title"
grep -qF -- '\-\-preset' <<< "$render_page" || fail "tarsk-render.1 does not describe --preset"
grep -qF -- '\-\-osc' <<< "$table_page" || fail "tarsk-table.1 does not describe --osc"
grep -q '^License: GPL-3+' "$at/share/doc/kx-tarsk/copyright" || fail "the copyright file names no GPL-3+"
ttl=$(cat "$at/lib/lv2/kx-tarsk.lv2/kx-tarsk.ttl")
grep -qF 'doap:license <http://spdx.org/licenses/GPL-3.0-or-later.html>' <<< "$ttl" ||
  fail "the LV2 description does not declare GPL-3.0-or-later"

# lv2ls with only the installed folder on the LV2 path finds the plug-in, and its binary is the
# installed one.
listed=$(LV2_PATH="$at/lib/lv2" lv2ls 2>/dev/null)
[ "$listed" = "urn:kx:tarsk" ] || fail "lv2ls on $prefix/lib/lv2 lists '$listed', not urn:kx:tarsk"
info=$(LV2_PATH="$at/lib/lv2" lv2info urn:kx:tarsk 2>/dev/null)
grep -q "Binary: *file://$at/lib/lv2/kx-tarsk.lv2/kx-tarsk.so" <<< "$info" ||
  fail "lv2info does not find the plug-in's binary in the installed bundle"

# The installed renderer, with the installed demo and preset, plays the committed sound.
got=$("$at/bin/tarsk-render" --version)
[ "$got" = "tarsk-render $version" ] || fail "the installed tarsk-render says '$got'"
TARSK_RENDER="$at/bin/tarsk-render" TARSK_EXAMPLES="$at/share/kx-tarsk" \
  "$src/scripts/check-identity.sh" - --check 2>/dev/null || fail "the installed renderer does not play the identity digests"

# The uninstall leaves another package's plug-in and the shared folders, and nothing of ours.
run_make uninstall DESTDIR="$root" > "$work/uninstall.log" 2>&1 || { cat "$work/uninstall.log"; fail "make uninstall failed"; }
left=$(cd "$at" && find . -type f -printf '%P\n')
[ "$left" = "lib/lv2/other.lv2/manifest.ttl" ] || fail "after the uninstall these files are left: $left"
ours=$(cd "$root" && find . -name 'kx-tarsk*')
[ -z "$ours" ] || fail "after the uninstall these are left: $ours"
for d in bin lib/lv2 lib/vst3 lib/clap share/man/man1; do
  [ -d "$at/$d" ] || fail "the uninstall removed the shared folder $d"
done

[ $failures -eq 0 ] && echo "install under DESTDIR: every file in place, plays the identity digests, uninstalls cleanly"
exit $failures
