#!/usr/bin/env bash
# The stereo input the real-host tests play through Morvane at 48 kHz:
#   make-test-input.sh OUT.wav FRAMES
# 2.5 s of a steady tone per channel (220 Hz left, 330 Hz right), for the voices' pitches,
# then white noise, different in each channel, to the end: it lines up at one lag only,
# and its level does not hang on where the stretchers' analysis grid meets it.
# test-input-checks holds what morvane-compare-audio checks of a render of it.
set -euo pipefail
out="$1" frames="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
tone_frames=120000
sox -n -r 48000 -c 2 -b 32 -e floating-point "$tmp/tones.wav" synth "${tone_frames}s" sine 220 sine 330 gain -9
sox -R -n -r 48000 -c 2 -b 32 -e floating-point "$tmp/noise.wav" synth "$((frames - tone_frames))s" \
  whitenoise whitenoise gain -12
sox "$tmp/tones.wav" "$tmp/noise.wav" -b 32 -e floating-point "$out"
