#!/usr/bin/env bash
# The Debian packages Morvane needs, in two parts:
#   build        building and running Morvane: what the main job (scripts/morvane.sh)
#                installs, and all that lands on a musician's system;
#   the rest     what the tests, the benchmark, the screenshots, the package and the
#                architecture picture need, in groups: each script installs the groups it
#                uses (`install-deps.sh build test-tree tests` for scripts/test.sh).
#
#   scripts/install-deps.sh [GROUP...]      install what the groups need (default: build)
#   scripts/install-deps.sh --list GROUP... print their packages, one a line
#   scripts/install-deps.sh --groups        print the groups' names
#   scripts/install-deps.sh --unpacked      print JUCE's packages, unpacked rather than installed
#   scripts/install-deps.sh --unpack-into DIR   unpack them in DIR/juce, installed or not
#
# Idempotent: silent when everything is already present. When this user cannot install,
# it prints the apt-get line for what is missing from the groups asked for, and stops.
# tests/deps/check-package-lists.sh holds the lists to what the build and the scripts use.
set -euo pipefail

declare -A GROUP
# Building and running: the compilers and build tools, JUCE 7 (module sources and
# juceaide for the CMake API), Rubber Band, and the system libraries the build's
# pkg-config modules and JUCE's headers name (cmake/Dependencies.cmake). Real package
# names, not Debian's transitional ones (pkg-config, libjpeg-dev, libfontconfig1-dev).
GROUP[build]="
  gcc g++ cmake ninja-build pkgconf patch
  juce-modules-source
  librubberband-dev
  libasound2-dev libfreetype-dev libfontconfig-dev libx11-dev libxext-dev
  libxinerama-dev libxrandr-dev libxcursor-dev
  libpng-dev libjpeg62-turbo-dev libflac-dev libvorbis-dev libogg-dev zlib1g-dev"
# The test tree (build/test, shared by scripts/test.sh, bench.sh and screenshots.sh):
# GoogleTest, JACK's and libsndfile's headers for the real-host tests' player, ladspa.h
# for the peer benchmark's LADSPA hosting, and valgrind's callgrind.h, whose markers the
# engine benchmark compiles in. Repeated builds reuse compiled objects through ccache.
GROUP[test-tree]="
  libgtest-dev libjack-jackd2-dev libsndfile1-dev ladspa-sdk valgrind ccache"
# The whole suite (scripts/test.sh): the formatting check, the fuzzers (clang and
# libFuzzer's runtime), the real hosts (Ardour run headless, jalv on JACK's dummy
# backend, the LV2 validator, which runs sord_validate, and lv2file, the command-line
# host that gives a plug-in no features), the display-bound tests (a
# virtual X server, pointer driving, screenshots), the DejaVu fonts the background
# picture's check draws with, the test input and the renderer's MP3, and the package's
# checks (CPack's dependency reading with dpkg-shlibdeps and file, lintian, the desktop
# entry and AppStream validators), Python 3 for the Markdown link check, and a General
# MIDI synthesizer with its sound font, which plays the chord recognizer's guitar, piano
# and organ takes from MIDI files the test writes.
GROUP[tests]="
  clang-format git python3
  clang libclang-rt-14-dev
  ardour jalv jackd2 lv2-dev sordi lv2file
  xvfb xauth xdotool imagemagick
  fonts-dejavu-core
  sox lame
  fluidsynth fluid-soundfont-gm
  dpkg-dev file lintian desktop-file-utils appstream"
# The benchmark (scripts/bench.sh): the peer pitch shifters it hosts beside Morvane,
# the plots and the sonograms (callgrind comes with the test tree's valgrind), and the piano
# that plays the band for the picture of harmony from the band.
GROUP[bench]="
  rubberband-lv2 rubberband-ladspa swh-lv2 tap-plugins
  gnuplot-nox sox imagemagick
  fluidsynth fluid-soundfont-gm"
# The editor screenshots (scripts/screenshots.sh): the end-to-end run's display.
GROUP[screenshots]="
  xvfb xauth xdotool imagemagick"
# The Debian package (scripts/package.sh): CPack's dependency reading and lintian.
GROUP[package]="
  dpkg-dev file lintian"
# The data-flow picture in docs/architecture.md (scripts/draw-architecture.sh).
GROUP[docs]="
  graphviz fonts-dejavu-core"
GROUP_ORDER=(build test-tree tests bench screenshots package docs)

# Unpacked where it is not installed: Debian's JUCE package depends on the GTK 3,
# WebKitGTK, libcurl and OpenGL headers (about 270 packages and 900 MiB on a fresh Debian
# 12, two thirds of apt's time) for the web view, curl and OpenGL, which Morvane's build
# turns off. Where JUCE is not installed, its two packages are fetched through apt (so
# checked against the archive's signed index, as an install would be) and unpacked in
# build/deps/juce, where CMakeLists.txt looks after the system's places; its CMake files
# are pointed at that folder. Nothing of it lands outside the project.
JUCE_PACKAGES=(juce-modules-source juce-modules-source-data)
juce_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/deps/juce"

# unpack_juce: JUCE's packages' files under $juce_dir, with the absolute paths in its CMake
# files made to point there. The .debs come from apt's cache when it holds the candidate
# version, else through `apt-get download`, which needs no privileges.
unpack_juce() {
  local tmp deb d v dir_sed
  local as_root=()
  # apt downloads as its own user when run as root, which cannot write in a private folder
  if [ "$(id -u)" -eq 0 ]; then as_root=(-o APT::Sandbox::User=root); fi
  echo "Unpacking ${JUCE_PACKAGES[*]} in $juce_dir" >&2
  tmp="$(mktemp -d)"
  for d in "${JUCE_PACKAGES[@]}"; do
    v="$(apt-cache policy "$d" 2>/dev/null | sed -n 's/^ *Candidate: //p')"
    deb="$(ls /var/cache/apt/archives/"${d}_${v/:/%3a}"_*.deb 2>/dev/null | head -1 || true)"
    if [[ -n "$v" && "$v" != "(none)" && -n "$deb" ]]; then
      cp "$deb" "$tmp/"
    elif ! (cd "$tmp" && apt-get download -qq "${as_root[@]}" "$d" >/dev/null); then
      rm -rf "$tmp"
      echo "install-deps.sh: could not fetch $d through apt" >&2
      exit 1
    fi
  done
  rm -rf "$juce_dir"
  mkdir -p "$juce_dir"
  for deb in "$tmp"/*.deb; do
    dpkg-deb -x "$deb" "$juce_dir"
    dpkg-deb -f "$deb" Package Version | paste -sd' ' >>"$tmp/versions"
  done
  dir_sed="$(printf '%s' "$juce_dir" | sed 's/[\\&#]/\\&/g')"
  grep -rlFZ '"/usr/' "$juce_dir"/usr/lib/*/cmake | xargs -0 -r sed -i "s#\"/usr/#\"$dir_sed/usr/#g"
  mv "$tmp/versions" "$juce_dir/.unpacked"
  rm -rf "$tmp"
}

list=0
case "${1:-}" in
  --groups)
    printf '%s\n' "${GROUP_ORDER[@]}"
    exit 0
    ;;
  --list)
    list=1
    shift
    ;;
  --unpacked)
    printf '%s\n' "${JUCE_PACKAGES[@]}"
    exit 0
    ;;
  --unpack-into)
    [[ $# -eq 2 ]] || { echo "usage: install-deps.sh --unpack-into DIR" >&2; exit 2; }
    mkdir -p "$2"
    juce_dir="$(cd "$2" && pwd)/juce"
    unpack_juce
    exit 0
    ;;
esac
[[ $# -gt 0 ]] || set -- build
packages=()
for g in "$@"; do
  if [[ -z "${GROUP[$g]+set}" ]]; then
    echo "install-deps.sh: no group '$g' (groups: ${GROUP_ORDER[*]})" >&2
    exit 2
  fi
  for p in ${GROUP[$g]}; do
    [[ " ${packages[*]} " == *" $p "* ]] || packages+=("$p")
  done
done
if [[ $list == 1 ]]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing=()
juce_to_unpack=0
for p in "${packages[@]}"; do
  installed "$p" && continue
  if [[ "$p" == "${JUCE_PACKAGES[0]}" ]]; then
    [[ -f "$juce_dir/.unpacked" ]] || juce_to_unpack=1
  else
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  if [[ $juce_to_unpack == 1 ]]; then unpack_juce; fi
  exit 0
fi

apt_line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "Morvane needs these Debian packages ($*), and this user cannot install them:" >&2
  echo "  apt-get update && $apt_line" >&2
  echo "Run that line as root, then run this command again." >&2
  exit 1
fi

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
if [[ $juce_to_unpack == 1 ]]; then unpack_juce; fi
