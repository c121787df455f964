#!/usr/bin/env bash
# The main job's user install and its uninstall, in a home of their own that already holds
# other software: the install puts the plug-ins, VST3 presets, programs, desktop entry and
# icons where Linux hosts and desktops look; the uninstall removes exactly those and leaves
# every other file and folder as it was, after one install or two: the folders the install
# made go, those that were there (even empty) stay, and so does a preset the user saved.
#
#   user-install-test.sh SCRIPTS_DIR BUILD_DIR
set -euo pipefail
scripts="$1"
build="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "user install: $*" >&2; exit 1; }
export HOME="$work/home"

# Someone else's things, beside and inside the folders the install uses.
for f in .vst3/Other.vst3/Contents/x86_64-linux/Other.so .lv2/other.lv2/manifest.ttl .local/bin/other \
  .local/share/applications/other.desktop .local/share/icons/hicolor/48x48/apps/other.png \
  .local/share/icons/hicolor/48x48/apps/org.example.morvane-old.png .vst3/presets/Other/Other/a.vstpreset \
  notes.txt; do
  mkdir -p "$(dirname "$HOME/$f")"
  echo "$f" >"$HOME/$f"
done
mkdir -p "$HOME/.local/share/icons/hicolor/22x22/apps" # empty, and the install's own size
snapshot() {
  (cd "$HOME" && { find . \( -type f -o -type l \) -exec md5sum {} +; find . -type d -printf 'folder %p\n'; } \
    | LC_ALL=C sort -k2)
}
snapshot >"$work/before"

for round in 1 2; do
  bash "$scripts/user-install.sh" install "$build"
done
snapshot >"$work/installed"

# Where each thing must be, and what it must be.
test -f "$HOME/.vst3/Morvane.vst3/Contents/x86_64-linux/Morvane.so" || fail "no VST3 bundle"
test -f "$HOME/.lv2/Morvane.lv2/libMorvane.so" || fail "no LV2 bundle"
test -f "$HOME/.lv2/Morvane.lv2/manifest.ttl" || fail "no LV2 manifest"
for program in Morvane morvane-render morvane-make-demo; do
  test -x "$HOME/.local/bin/$program" || fail "no executable ~/.local/bin/$program"
done
"$HOME/.local/bin/morvane-render" --version >/dev/null || fail "the installed renderer does not run"
entry="$HOME/.local/share/applications/org.example.morvane.desktop"
desktop-file-validate "$entry" || fail "the installed desktop entry does not validate"
exec_line="$(sed -n 's/^Exec=//p' "$entry")"
[[ "$exec_line" == "$HOME/.local/bin/Morvane" ]] || fail "the desktop entry starts '$exec_line'"
icon_name="$(sed -n 's/^Icon=//p' "$entry")"
for size in 16 22 24 32 48 64 128 256 512; do
  icon="$HOME/.local/share/icons/hicolor/${size}x${size}/apps/$icon_name.png"
  [[ "$(identify -format '%wx%h' "$icon" 2>/dev/null)" == "${size}x${size}" ]] || fail "no ${size}x${size} icon $icon"
done

# The VST3 factory presets, each as the build made it, where VST 3 hosts look for the
# user's presets (a sanitized build makes none).
presets="$HOME/.vst3/presets/Morvane Audio/Morvane"
preset_count=0
for made in "$build"/presets/vst3/*.vstpreset; do
  [[ -e "$made" ]] || continue
  cmp -s "$made" "$presets/$(basename "$made")" || fail "no preset $presets/$(basename "$made") as the build made it"
  preset_count=$((preset_count + 1))
done
echo "user install: $preset_count VST3 presets in $presets"

# Nothing of the others' changed, and the install added files only under its own names.
grep -vxFf "$work/installed" "$work/before" && fail "the install changed or removed the files above"
# md5sum's lines: the sum, two spaces, the path (which may have spaces).
added="$(grep -vxFf "$work/before" "$work/installed" | grep -v '^folder ' | cut -c35-)"
stray="$(grep -vE '^\./(\.vst3/Morvane\.vst3/|\.vst3/presets/Morvane Audio/Morvane/[^/]+\.vstpreset$|\.lv2/Morvane\.lv2/|\.local/bin/(Morvane|morvane-render|morvane-make-demo)$|\.local/share/(applications/org\.example\.morvane\.desktop|icons/hicolor/[0-9]+x[0-9]+/apps/org\.example\.morvane\.png|morvane/(made-folders|vst3-presets))$)' <<<"$added" || true)"
[[ -z "$stray" ]] || fail "the install wrote files it does not own: $stray"
grep -qx 'folder ./.local/share/icons/hicolor/16x16/apps' "$work/installed" || fail "the install made no 16x16 folder"

# A preset the user saves for Morvane lands in the same folder as the factory presets; the
# uninstall leaves it, and the folders that hold it.
own="$presets/My Own Harmony.vstpreset"
if ((preset_count > 0)); then
  echo mine >"$own"
  bash "$scripts/user-install.sh" uninstall >/dev/null
  [[ "$(cat "$own" 2>/dev/null)" == mine ]] || fail "the uninstall removed the user's own preset"
  [[ "$(ls "$presets")" == "$(basename "$own")" ]] || fail "the uninstall left factory presets: $(ls "$presets")"
  rm "$own"
  rmdir "$presets" "$(dirname "$presets")"
else
  bash "$scripts/user-install.sh" uninstall >/dev/null
fi
snapshot >"$work/after"
diff -u "$work/before" "$work/after" || fail "after the uninstall the home differs from before the install"
# A second uninstall finds nothing to do and still succeeds.
bash "$scripts/user-install.sh" uninstall >"$work/again"
[[ ! -s "$work/again" ]] || fail "a second uninstall removed: $(cat "$work/again")"
echo "user install: $(wc -l <<<"$added") files installed, all removed with the folders made for them, nothing else touched"
