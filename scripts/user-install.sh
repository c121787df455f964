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
# The VST3 factory presets go where VST 3 hosts on Linux look for the user's presets, the
# folder hosts also save the user's own presets of Morvane in. Their file names (the
# build's presets/vst3/) are noted here, so the uninstall removes those and no other.
vst3_presets="$HOME/.vst3/presets/Morvane Audio/Morvane"
preset_names="$data/morvane/vst3-presets"

# What the install puts in place, each as "DESTINATION<tab>SOURCE" (SOURCE relative to the
# build folder; names may have spaces).
artefacts=Morvane_artefacts/Release
installed_items() {
  printf '%s\t%s\n' "$HOME/.vst3/Morvane.vst3" "$artefacts/VST3/Morvane.vst3"
  printf '%s\t%s\n' "$HOME/.lv2/Morvane.lv2" "$artefacts/LV2/Morvane.lv2"
  printf '%s\t%s\n' "$HOME/.local/bin/Morvane" "$artefacts/Standalone/Morvane"
  printf '%s\t%s\n' "$HOME/.local/bin/morvane-render" tools/morvane-render
  printf '%s\t%s\n' "$HOME/.local/bin/morvane-make-demo" tools/morvane-make-demo
  printf '%s\t%s\n' "$data/applications/$app_id.desktop" "desktop/$app_id.desktop"
  for size in "${icon_sizes[@]}"; do
    local icon="icons/hicolor/${size}x${size}/apps/$app_id.png"
    printf '%s\t%s\n' "$data/$icon" "desktop/$icon"
  done
  if [[ -f "$preset_names" ]]; then
    while IFS= read -r name; do
      printf '%s\t%s\n' "$vst3_presets/$name" "presets/vst3/$name"
    done <"$preset_names"
  fi
  printf '%s\t\n' "$preset_names"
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
    # The presets this build has join those an earlier install noted (all go on uninstall).
    if [[ -d "$build/presets/vst3" ]]; then
      { [[ -f "$preset_names" ]] && cat "$preset_names"
        (cd "$build/presets/vst3" && find . -maxdepth 1 -name '*.vstpreset' -printf '%f\n'); } \
        | LC_ALL=C sort -u >"$preset_names.new"
      mv "$preset_names.new" "$preset_names"
    fi
    while IFS=$'\t' read -r target source; do
      [[ -n "$source" ]] || continue # the note above, written in place
      if [[ "$source" == presets/vst3/* && ! -e "$build/$source" ]]; then
        rm -f "$target" # a preset of an earlier build that this one no longer has
        continue
      fi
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
    while IFS=$'\t' read -r target _; do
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
