#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's install lines for one user, word for word, run as a new account would run them:
# an empty HOME, the source folder as the working folder. Then lv2ls, with no LV2_PATH, finds
# the plug-in in ~/.lv2; the VST3 and CLAP are in ~/.vst3 and ~/.clap; the renderer is called by
# its name; and make uninstall leaves no file in HOME.
#   readme_install_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
manifest=$build/installed-files.txt
[ -f "$manifest" ] && cp "$manifest" "$work/manifest.saved"
restore() {
  if [ -f "$work/manifest.saved" ]; then cp "$work/manifest.saved" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$work"
}
trap restore EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The first indented block after "For yourself alone" in the README.
awk '/^For yourself alone/ { found = 1; next }
     found && /^    / { print substr($0, 5); inblock = 1; next }
     found && inblock { exit }' "$src/README.md" > "$work/lines.sh"
echo "the README's lines:"
sed 's/^/  /' "$work/lines.sh"
grep -q '^make install ' "$work/lines.sh" || { echo "FAIL: no make install line after 'For yourself alone' in the README"; exit 1; }

home=$work/home
mkdir "$home"
# A new account's environment: its own HOME, the system's PATH, nothing of this shell's make.
account=(env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 TERM=dumb)
(cd "$src" && "${account[@]}" bash -e "$work/lines.sh") > "$work/run.log" 2>&1 ||
  { cat "$work/run.log"; echo "FAIL: the README's lines failed"; exit 1; }
tail -1 "$work/run.log" | grep -q '^tarsk-render ' || fail "the last line did not run the installed tarsk-render: $(tail -1 "$work/run.log")"

# What a host finds in the user's folders.
listed=$("${account[@]}" lv2ls 2>/dev/null)
grep -qx 'urn:kx:tarsk' <<< "$listed" || fail "lv2ls with the new HOME does not list urn:kx:tarsk"
info=$("${account[@]}" lv2info urn:kx:tarsk 2>/dev/null)
grep -q "Binary: *file://$home/.lv2/kx-tarsk.lv2/" <<< "$info" ||
  fail "lv2info does not find the plug-in in ~/.lv2"
[ -f "$home/.vst3/kx-tarsk.vst3/Contents/x86_64-linux/kx-tarsk.so" ] || fail "no VST3 bundle in ~/.vst3"
[ -f "$home/.clap/kx-tarsk.clap" ] || fail "no CLAP plug-in in ~/.clap"
for f in tarsk-render tarsk-table kx-tarsk; do
  [ -x "$home/.local/bin/$f" ] || fail "$f is not in ~/.local/bin"
done
[ -f "$home/.local/share/kx-tarsk/demo.song" ] || fail "no demo song in ~/.local/share/kx-tarsk"

(cd "$src" && "${account[@]}" make --no-print-directory uninstall) > "$work/uninstall.log" 2>&1 ||
  { cat "$work/uninstall.log"; fail "make uninstall failed"; }
left=$(find "$home" -type f)
[ -z "$left" ] || fail "after make uninstall these files are left in HOME: $left"

[ $failures -eq 0 ] && echo "the README's user install works with an empty HOME and uninstalls cleanly"
exit $failures
