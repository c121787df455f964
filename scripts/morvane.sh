#!/usr/bin/env bash
# The main job: install what is missing, build Morvane in Release, install the plug-ins
# and tools for this user, and harmonize audio.
#
#   scripts/morvane.sh                         harmonize the built-in demo phrase
#   scripts/morvane.sh IN.wav [OUT.wav] [opts]  harmonize a file (options: morvane-render --help)
#   scripts/morvane.sh --uninstall              remove what it installed for this user
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

if [[ "${1:-}" == --uninstall ]]; then
  exec bash "$MORVANE_ROOT/scripts/user-install.sh" uninstall
fi

bash "$MORVANE_ROOT/scripts/install-deps.sh" build

echo "Building Morvane (Release) in $MORVANE_BUILD_DIR ..."
morvane_configure_and_build "$MORVANE_BUILD_DIR" "${MORVANE_MAIN_JOB_SETTINGS[@]}"

bin_dir="$HOME/.local/bin"
bash "$MORVANE_ROOT/scripts/user-install.sh" install "$MORVANE_BUILD_DIR"
echo "Installed:"
echo "  VST3        $HOME/.vst3/Morvane.vst3"
echo "  LV2         $HOME/.lv2/Morvane.lv2"
echo "  Presets     $HOME/.vst3/presets/Morvane Audio/Morvane (VST3; the LV2 bundle has its own)"
echo "  Standalone  $bin_dir/Morvane, in the desktop's menu as Morvane"
echo "  Renderer    $bin_dir/morvane-render"
echo "(bash scripts/morvane.sh --uninstall removes them)"

out_dir="$MORVANE_ROOT/out"
mkdir -p "$out_dir"
if [ $# -eq 0 ] || [[ "$1" == -* ]]; then
  input="$out_dir/demo-input.wav"
  output="$out_dir/demo-harmonized.wav"
  "$bin_dir/morvane-make-demo" "$input"
  echo "Demo input  $input"
else
  input="$1"; shift
  if [ $# -gt 0 ] && [[ "$1" != -* ]]; then
    output="$1"; shift
  else
    base="$(basename "${input%.*}")"
    output="$out_dir/$base-harmonized.wav"
  fi
fi
# Rubber Band reports buffer resizing on stderr when voices are built; it is not an error.
"$bin_dir/morvane-render" "$input" "$output" "$@" 2> >(grep -v '^RubberBand: ' >&2)
echo "Harmonized  $output"
