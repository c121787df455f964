#!/usr/bin/env bash
# Where Debian's JUCE is not installed, scripts/install-deps.sh unpacks its packages in the
# project instead (their own dependencies, GTK and WebKit among them, are not needed). This
# unpacks them in a folder of its own and configures the main job's tree against it: every
# module, tool and CMake file must come from there and none from the system's JUCE, and
# juceaide, run from there, must make the background picture's code.
#
#   check-unpacked-juce.sh SOURCE_DIR
set -euo pipefail
src="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "unpacked JUCE: $*" >&2; exit 1; }

# A folder name with a space and an ampersand, which the rewriting of the CMake files
# must carry through as it is.
bash "$src/scripts/install-deps.sh" --unpack-into "$work/deps & more"
prefix="$work/deps & more/juce"
[[ -s "$prefix/.unpacked" ]] || fail "no record of what was unpacked in $prefix"
while IFS= read -r p; do
  grep -q "^Package: $p Version: " "$prefix/.unpacked" || fail "$p is not among what was unpacked: $(cat "$prefix/.unpacked")"
done < <(bash "$src/scripts/install-deps.sh" --unpacked)

config="$(find "$prefix/usr/lib" -name JUCEConfig.cmake | head -1)"
[[ -n "$config" ]] || fail "no JUCEConfig.cmake under $prefix/usr/lib"
# Every absolute path the CMake files name is inside the unpacked folder.
if grep -rhoE '"/usr/[^"]*"' "$(dirname "$config")"; then
  fail "the CMake files above still name the system's JUCE"
fi

# shellcheck source=/dev/null
source "$src/scripts/common.sh"
tree="$work/tree"
cmake -S "$src" -B "$tree" -G Ninja "${MORVANE_MAIN_JOB_SETTINGS[@]}" -DJUCE_DIR:PATH="$(dirname "$config")" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "the main job's tree does not configure against it"; }
grep -q "^JUCE_DIR:PATH=$prefix/" "$tree/CMakeCache.txt" || fail "CMake found another JUCE: $(grep '^JUCE_DIR' "$tree/CMakeCache.txt")"
if grep -oE '(^|[ =:;"])/usr/(share/juce|lib/[^/ ]+/juce|lib/[^/ ]+/cmake/JUCE)[^ ]*' "$tree/build.ninja" | sort -u | head; then
  fail "the tree above uses the system's JUCE"
fi
grep -qF "\"file\": \"$prefix/usr/share/juce/modules/juce_core/juce_core.cpp\"" "$tree/compile_commands.json" \
  || fail "the tree does not compile the unpacked modules"
cmake --build "$tree" --target MorvaneBinaryData >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "juceaide from $prefix did not make the binary data"; }
grep -qF "$prefix/usr/lib/" "$tree/build.ninja" || fail "juceaide was not run from $prefix"
[[ -s "$tree/libMorvaneBinaryData.a" ]] || fail "no binary data library"
echo "unpacked JUCE: $(paste -sd';' "$prefix/.unpacked"); the main job's tree configures and runs juceaide from it"
