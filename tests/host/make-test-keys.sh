#!/usr/bin/env bash
# The MIDI file the real-host MIDI test plays with the vowel-like input (make-test-input.sh
# ... vowel), as a type 1 Standard MIDI File written byte by byte:
#   make-test-keys.sh OUT.mid
# 480 ticks a quarter; 120 bpm, then 100 bpm from 1.5 s, so a tick is 50 frames at 48 kHz
# and then 60: every key falls on a whole frame, and both the player and morvane-render have
# to follow the tempo change to put the later keys where they belong. Over the A3 of the
# input, with MIDI on Notes:
#   0.5 - 1.2 s   C5 alone       the high voice on C4, the low one silent
#   1.5 - 2.4 s   E3 and E4      the low voice on E3, the high on E4
#   2.6 - 5.8 s   D3 and F#4     D3 and F#4, on into the noise that follows the tone
# with silence between, where the voices close: the edges the comparison lines up.
set -euo pipefail
out="$1"

# A number as a MIDI variable-length quantity, in hex.
vlq() {
  local v=$1 hex
  hex="$(printf '%02x' $((v & 0x7f)))"
  for ((v >>= 7; v > 0; v >>= 7)); do hex="$(printf '%02x' $(((v & 0x7f) | 0x80)))$hex"; done
  printf '%s' "$hex"
}

# A track chunk from "TICK HEXBYTES" lines in time order, with its end-of-track event.
track() {
  local body="" last=0 tick bytes
  while read -r tick bytes; do
    body+="$(vlq $((tick - last)))$bytes"
    last=$tick
  done
  body+="00ff2f00"
  printf '4d54726b%08x%s' $((${#body} / 2)) "$body"
}

tempo_track="$(track <<'TRACK'
0 ff510307a120
1440 ff51030927c0
TRACK
)"
key_track="$(track <<'TRACK'
480 904864
1152 804840
1440 903440
1440 904040
2160 803440
2160 804040
2320 903240
2320 904240
4880 803240
4880 804240
TRACK
)"
# MThd, 6 bytes: type 1, two tracks, 480 ticks a quarter (0x01e0)
hex="4d546864000000060001000201e0${tempo_track}${key_track}"
printf '%b' "$(sed 's/../\\x&/g' <<<"$hex")" >"$out"
