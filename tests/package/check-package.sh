#!/usr/bin/env bash
# What the Debian package ships, checked the way it will be used: it is built from this
# tree with CPack, its file list and permissions are compared with files.txt, its
# dependencies must cover every library its binaries need, lintian must find no error or
# warning, the desktop entry and AppStream metadata must validate, and the VST3 and LV2
# bundles, the VST3 presets and the renderer unpacked from it go through the hosted-bundle
# checks, and the unpacked Standalone through the end-to-end run.
#
#   check-package.sh BUILD_DIR HOST_TESTS EXPECTED_FILES E2E_SCRIPT STATE_PROBE
set -euo pipefail
build="$1"
host_tests="$2"
expected="$3"
e2e="$4"
probe="$5"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

# CPack works out the Depends with dpkg-shlibdeps, on the binaries file finds; without
# them it would make a package whose Depends are only the ones we name.
for tool in dpkg-shlibdeps file; do command -v "$tool" >/dev/null || fail "$tool is missing"; done

version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
[[ -n "$version" ]] || fail "no version in $build/CPackConfig.cmake"
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
deb="$work/out/morvane_${version}_amd64.deb"
[[ -f "$deb" ]] || { ls "$work/out"; fail "no morvane_${version}_amd64.deb"; }
echo "package: built $(basename "$deb") ($(du -k "$deb" | cut -f1) kB)"

# The file list with each entry's type and permissions, against the committed list.
dpkg-deb -c "$deb" | awk '{ printf "%s %s", $1, $2; for (i = 6; i <= NF; i++) printf " %s", $i; print "" }' \
  | LC_ALL=C sort -k3 >"$work/files.txt"
diff -u "$expected" "$work/files.txt" || fail "the package's files differ from $expected (- expected, + shipped)"

# Every library a shipped binary links comes from a package it depends on, and every
# library it opens by name at run time (JUCE's X11) from one it depends on or recommends.
dpkg-deb -x "$deb" "$work/root"
package_names() { tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/^ +//; s/ +$//' | tr '\n' ' '; }
depends=" $(dpkg-deb -f "$deb" Depends | package_names) "
recommends=" $(dpkg-deb -f "$deb" Recommends | package_names) "
echo "package: Depends:$depends"
echo "package: Recommends:$recommends"
providers() { dpkg -S "*/x86_64-linux-gnu/$1" 2>/dev/null | cut -d: -f1 | tr ', ' '\n\n' | sort -u; }
# covered SONAME "LIST OF PACKAGES": a package that provides SONAME is in the list
covered() {
  local p
  for p in $(providers "$1"); do [[ "$2" == *" $p "* ]] && return 0; done
  return 1
}
elves=()
while IFS= read -r f; do elves+=("$f"); done \
  < <(find "$work/root" -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' sh {} \; -print)
((${#elves[@]} == 4)) || fail "expected four binaries, found ${#elves[@]}"
for binary in "${elves[@]}"; do
  name="${binary#"$work/root"}"
  needed="$(objdump -p "$binary" | awk '$1 == "NEEDED" { print $2 }')"
  for soname in $needed; do
    [[ -n "$(providers "$soname")" ]] || fail "no installed package provides $soname (needed by $name)"
    covered "$soname" "$depends" || fail "$name links $soname, from $(providers "$soname" | tr '\n' ' ')which Depends lacks"
  done
  for soname in $(strings "$binary" | grep -oxE 'lib[A-Za-z0-9_+-]+\.so\.[0-9]+' | sort -u); do
    grep -qxF "$soname" <<<"$needed" && continue
    [[ -n "$(providers "$soname")" ]] || fail "no installed package provides $soname (opened by $name)"
    covered "$soname" "$depends$recommends" \
      || fail "$name opens $soname, from $(providers "$soname" | tr '\n' ' ')which neither Depends nor Recommends has"
  done
done

# lintian: no error and no warning (today it has neither; its notes, shown with -I, are
# about hardening flags that Debian's own build helpers would add).
lintian --fail-on error,warning --tag-display-limit 0 "$deb" || fail "lintian reports errors or warnings"

desktop-file-validate "$work/root/usr/share/applications/org.example.morvane.desktop" \
  || fail "the desktop entry does not validate"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/org.example.morvane.metainfo.xml" \
  || fail "the AppStream metadata does not validate"
for png in "$work"/root/usr/share/icons/hicolor/*/apps/org.example.morvane.png; do
  folder="$(basename "$(dirname "$(dirname "$png")")")"
  size="$(identify -format '%wx%h' "$png")"
  [[ "$size" == "$folder" ]] || fail "icon in $folder is $size"
done

# The hosted-bundle checks on the unpacked bundles and renderer. The LV2 host scans
# ~/.lv2: a home of its own holds just the unpacked bundle there.
mkdir -p "$work/home/.lv2"
ln -s "$work/root/usr/lib/lv2/Morvane.lv2" "$work/home/.lv2/Morvane.lv2"
HOME="$work/home" \
  MORVANE_VST3_BUNDLE="$work/root/usr/lib/vst3/Morvane.vst3" \
  MORVANE_LV2_BUNDLE="$work/root/usr/lib/lv2/Morvane.lv2" \
  MORVANE_RENDER="$work/root/usr/bin/morvane-render" \
  MORVANE_VST3_PRESETS="$work/root/usr/share/vst3/presets/Morvane Audio/Morvane" \
  "$host_tests" --gtest_brief=1 || fail "the hosted-bundle checks fail on the unpacked package"
bash "$e2e" "$work/root/usr/bin/Morvane" "$probe" || fail "the unpacked Standalone fails the end-to-end run"
echo "package: ok"
