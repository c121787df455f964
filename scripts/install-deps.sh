#!/usr/bin/env bash
# Installs the Debian packages Morvane needs to build, test and benchmark.
# Idempotent: silent when everything is already present.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache git
  # the formatting check
  clang-format
  # JUCE 7 (module sources and juceaide for the CMake API) and its system libraries
  juce-modules-source
  libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev
  libxinerama-dev libxrandr-dev libxcursor-dev libgl-dev
  libpng-dev libjpeg-dev libflac-dev libvorbis-dev libogg-dev zlib1g-dev
  lv2-dev
  # pitch shifting
  librubberband-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev
  # the benchmark's peers (pitch shifters hosted beside Morvane; LADSPA hosting needs
  # ladspa.h) and its plots
  ladspa-sdk rubberband-lv2 rubberband-ladspa swh-lv2 tap-plugins gnuplot-nox sox
  # instruction counts for the benchmark (callgrind)
  valgrind
  # fuzzing (libFuzzer comes with clang's runtime libraries)
  clang libclang-rt-14-dev
  # real hosts and checkers: Ardour run headless, jalv on JACK's dummy backend, the LV2
  # validator (lv2_validate needs sord_validate), lv2info
  ardour jalv jackd2 libjack-jackd2-dev libsndfile1-dev sordi lilv-utils
  # display-bound tests: virtual X server, pointer driving, screenshots
  xvfb xauth xdotool x11-apps imagemagick
  # fonts for the editor artwork
  fonts-dejavu-core
  # the data-flow picture in docs/architecture.md
  graphviz
  # the Debian package and its checks (dpkg-shlibdeps reads the binaries' needs with
  # file's help), the desktop entry and AppStream metadata, and an MP3 for the renderer
  dpkg-dev file lintian desktop-file-utils appstream lame
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

apt_line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "Morvane needs these Debian packages, and this user cannot install them:" >&2
  echo "  apt-get update && $apt_line" >&2
  echo "Run that line as root, then run this command again." >&2
  exit 1
fi

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
