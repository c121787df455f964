#!/usr/bin/env bash
# Builds the Debian package, morvane_<version>_amd64.deb, in build/package (or the folder
# given): a Release build in build/release (the main job's), installed into the package
# by CPack, with its dependencies worked out by dpkg-shlibdeps; then lintian's verdict.
#
#   scripts/package.sh [OUTPUT_DIR]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$MORVANE_ROOT/scripts/install-deps.sh" build package

out="$(realpath -m "${1:-$MORVANE_ROOT/build/package}")"
echo "Building Morvane (Release) in $MORVANE_BUILD_DIR ..."
morvane_configure_and_build "$MORVANE_BUILD_DIR" "${MORVANE_MAIN_JOB_SETTINGS[@]}"

version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$MORVANE_BUILD_DIR/CPackConfig.cmake")"
deb="$out/morvane_${version}_amd64.deb"
rm -f "$deb"
# CPack works out the Depends with dpkg-shlibdeps, on the binaries file finds.
for tool in dpkg-shlibdeps file lintian; do
  command -v "$tool" >/dev/null || { echo "package.sh: $tool is missing (scripts/install-deps.sh package)" >&2; exit 1; }
done
echo "Packaging ..."
cpack --config "$MORVANE_BUILD_DIR/CPackConfig.cmake" -B "$out" >"$out.log" 2>&1 || { cat "$out.log" >&2; exit 1; }
rm -rf "$out/_CPack_Packages" "$out.log"
echo "Checking with lintian ..."
lintian --fail-on error "$deb"
echo "Package     $deb"
echo "Install it with: sudo apt install $deb"
