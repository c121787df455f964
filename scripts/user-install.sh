#!/usr/bin/env bash
# Installs Morvane for this user from a Release build, or removes exactly what that
# installs. The one list below serves both, so the uninstall mirrors the install. Folders
# the install had to make are noted in ~/.local/share/morvane/made-folders and removed
# again when they are left empty; folders that were there before stay.
#
#   user-install.sh install BUILD_DIR
#   user-install.sh uninstall
set -euo pipefail

app_id=org.example.morvane
icon_sizes=(16 22 24 32 48 64 128 256 512)
data="$HOME/.local/share"
made_folders="$data/morvane/made-folders"

# What the install puts in place, each as "DESTINATION SOURCE" (SOURCE relative to the
# build folder).
artefacts=Morvane_artefacts/Release
installed_items() {
  echo "$HOME/.vst3/Morvane.vst3 $artefacts/VST3/Morvane.vst3"
  echo "$HOME/.lv2/Morvane.lv2 $artefacts/LV2/Morvane.lv2"
  echo "$HOME/.local/bin/Morvane $artefacts/Standalone/Morvane"
  echo "$HOME/.local/bin/morvane-render tools/morvane-render"
  echo "$HOME/.local/bin/morvane-make-demo tools/morvane-make-demo"
  echo "$data/applications/$app_id.desktop desktop/$app_id.desktop"
  for size in "${icon_sizes[@]}"; do
    local icon="icons/hicolor/${size}x${size}/apps/$app_id.png"
    echo "$data/$icon desktop/$icon"
  done
}

# Makes a folder and those above it that are missing, and notes each one it made.
make_folder() {
  local folder="$1" missing=()
  while [[ ! -d "$folder" ]]; do
    missing+=("$folder")
    folder="$(dirname "$folder")"
  done
  ((${#missing[@]})) || return 0
  mkdir -p "$1"
  printf '%s\n' "${missing[@]}" >>"$made_folders"
}

case "${1:-}" in
  install)
    build="${2:?user-install.sh install BUILD_DIR}"
    # JUCE puts the plug-ins under the build's configuration (Release for the main job).
    [[ -d "$build/$artefacts" ]] || artefacts="$(cd "$build" && ls -d Morvane_artefacts/*/ | head -1)"
    # The note's own folder first: if the install makes it, it is noted too.
    make_folder "$(dirname "$made_folders")"
    while read -r target source; do
      make_folder "$(dirname "$target")"
      rm -rf "$target"
      if [[ -d "$build/$source" ]]; then
        cp -R "$build/$source" "$target"
      elif [[ "$target" == */.local/bin/* ]]; then
        install -m 755 "$build/$source" "$target"
      elif [[ "$target" == *.desktop ]]; then
        # The menu starts the program by its full path: ~/.local/bin need not be on the
        # desktop session's PATH.
        sed -e "s|^Exec=.*|Exec=$HOME/.local/bin/Morvane|" -e "s|^TryExec=.*|TryExec=$HOME/.local/bin/Morvane|" \
          "$build/$source" >"$target"
        chmod 644 "$target"
      else
        install -m 644 "$build/$source" "$target"
      fi
    done < <(installed_items)
    ;;
  uninstall)
    while read -r target _; do
      if [[ -e "$target" || -L "$target" ]]; then
        rm -rf "$target"
        echo "Removed     $target"
      fi
    done < <(installed_items)
    if [[ -f "$made_folders" ]]; then
      mapfile -t folders < <(sort -u "$made_folders" | awk '{ print gsub("/", "/"), $0 }' | sort -rn | cut -d' ' -f2-)
      rm -f "$made_folders"
      # Deepest first; a folder something else has put files in since stays.
      for folder in "${folders[@]}"; do
        rmdir "$folder" 2>/dev/null || true
      done
    fi
    ;;
  *)
    echo "usage: user-install.sh install BUILD_DIR | uninstall" >&2
    exit 2
    ;;
esac
