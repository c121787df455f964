#!/usr/bin/env bash
# The stereo input the real-host tests play through Morvane at 48 kHz:
#   make-test-input.sh OUT.wav FRAMES [vowel]
# 2.5 s of a steady tone per channel (220 Hz left, 330 Hz right), for the voices' pitches,
# then white noise, different in each channel, to the end: it lines up at one lag only,
# and its level does not hang on where the stretchers' analysis grid meets it.
# test-input-checks holds what morvane-compare-audio checks of a render of it.
# With "vowel", 3 s of one sung-like note instead, an A3 in both channels (a sawtooth
# darkened like a vowel), so that the pitch Morvane follows is one clear note the whole
# time the keys of make-test-keys.sh are held over it; the noise follows as before.
set -euo pipefail
out="$1" frames="$2" kind="${3:-tones}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
if [[ "$kind" == vowel ]]; then
  tone_frames=144000
  sox -n -r 48000 -c 2 -b 32 -e floating-point "$tmp/tones.wav" synth "${tone_frames}s" sawtooth 220 \
    lowpass 1200 gain -12
else
  tone_frames=120000
  sox -n -r 48000 -c 2 -b 32 -e floating-point "$tmp/tones.wav" synth "${tone_frames}s" sine 220 sine 330 gain -9
fi
sox -R -n -r 48000 -c 2 -b 32 -e floating-point "$tmp/noise.wav" synth "$((frames - tone_frames))s" \
  whitenoise whitenoise gain -12
sox "$tmp/tones.wav" "$tmp/noise.wav" -b 32 -e floating-point "$out"
