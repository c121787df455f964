#!/usr/bin/env bash
# Installs Morvane for this user from a Release build, or removes exactly what that
# installs. The one list below serves both, so the uninstall mirrors the install; the
# folders they go into (~/.vst3, ~/.local/bin, ...) are shared with other software and
# stay.
#
#   user-install.sh install BUILD_DIR
#   user-install.sh uninstall
set -euo pipefail

app_id=org.example.morvane
icon_sizes=(16 22 24 32 48 64 128 256 512)
data="$HOME/.local/share"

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

case "${1:-}" in
  install)
    build="${2:?user-install.sh install BUILD_DIR}"
    # JUCE puts the plug-ins under the build's configuration (Release for the main job).
    [[ -d "$build/$artefacts" ]] || artefacts="$(cd "$build" && ls -d Morvane_artefacts/*/ | head -1)"
    while read -r target source; do
      mkdir -p "$(dirname "$target")"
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
    ;;
  *)
    echo "usage: user-install.sh install BUILD_DIR | uninstall" >&2
    exit 2
    ;;
esac
