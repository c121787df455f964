#!/usr/bin/env bash
# Plays a stereo input through Morvane hosted by jalv on JACK's dummy backend and compares
# what comes out with morvane-render on the same input and settings.
#
#   jalv-render.sh LV2_BUNDLE RENDERER COMPARE PLAY_RECORD LV2_STATE WORK_DIR
#                  [PRESET [CHECKS [vowel]] | --midi | --live-dry | --sidechain | --controls]
#
# The settings reach the plug-in the way an LV2 host restores a saved session: a state
# folder in the form jalv saves, holding Morvane's saved state alone (as sessions saved
# before its parameters were ports do), loaded with -l; with --controls, jalv sets them on
# its command line instead, each parameter's control port by its symbol (-c loInterval=4).
# Given the name of a factory preset,
# jalv loads that preset from the bundle instead, by its console's "preset URI" command,
# and the reference is morvane-render --preset NAME. The input's pitch checks are those of
# a low fourth and a high major third, or those in the file CHECKS; with "vowel" the input
# is make-test-input.sh's sung-like note in place of its two tones.
#
# JACK clients do not compensate a plug-in's latency: the render must lag the input by
# exactly the latency Morvane reports. The latency expected is the one morvane-render's
# engine reports for the same settings; jalv reads the plug-in's latency port and hands the
# value to JACK as the delay between its inputs and outputs, where it is read back after
# the take and must be the same.
#
# With --midi, MIDI is set to Notes and a MIDI file of held keys (make-test-keys.sh) is
# played from a JACK MIDI port into jalv's MIDI input, in the same cycles and at the same
# frames as the audio it goes with; the input is a sung-like A3, then noise, and the
# reference is morvane-render --midi on the same file. The voices alone are heard (mix
# 100 %), so the output is exactly silent where no key is held, and the frames where each
# key opens and closes the voices are compared as well (test-input-checks-midi).
#
# With --sidechain, MIDI is set to Sidechain and a band's part, an F major chord plucked as on
# a guitar and let ring, is played into jalv's sidechain ports (audio_in_3 and 4) from the same
# player, in the same cycles as the input, a sung-like A3 and then noise; the reference is
# morvane-render --sidechain on the same part. The voices must sing the chord's tones (the
# high voice C4 for the knob's C#4 and the low voice F3 for its F#3), as the renderer's do.
#
# With --live-dry, the Live engine with the mix at 0 %, the input at -2 dB and the output at
# +1.5 dB: Live reports no latency and leaves the dry path undelayed, so what jalv plays out
# must be the input times those two gains, sample for sample at lag 0.
set -euo pipefail
bundle="$(realpath "$1")" renderer="$2" compare="$3" play_record="$4" lv2_state="$5" work="$6" preset="${7:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# A long period gives a busy machine room: JACK's dummy backend keeps real time, and a
# client still at work when the next period is due makes JACK miss a cycle.
seconds=6 rate=48000 period=4096
# JACK as musicians run it: the server and its clients' process threads in real-time
# scheduling, where this user may (root, or a limit on real-time priority). Without it,
# on a machine busy with a build and other tests (a load average of 7 on 2 cores), the
# process threads were not finished when the next 85 ms period was due in every take (25
# of 25), jalv's still running Morvane and the player and recorder not yet woken: each got
# its share of the CPU beside a dozen busy processes, too little to get through a
# period's audio in its time. Scheduled in real time they go first, and a take still
# misses a cycle when Morvane's own work does not fit in a period.
if chrt -f 1 true 2>/dev/null; then
  jack_scheduling=(--realtime)
else
  jack_scheduling=(--no-realtime)
  echo "JACK in non-real-time scheduling (this user may not use real-time priorities): a busy machine can make it miss cycles"
fi

rm -rf "$work"
mkdir -p "$work/home"
export HOME="$work/home" LV2_PATH="$(dirname "$bundle")"
# A server of our own, so that a musician's JACK never meets the test. One name for every
# run: JACK keeps a handful of server names machine-wide and takes back only a dead
# server's own name.
export JACK_DEFAULT_SERVER="morvane-test"
uri="$(sed -n 's/^<\(.*\)>$/\1/p' "$bundle/manifest.ttl" | head -1)"
client="morvane-jalv"

# Waits up to $2 tenths of a second for process $1 to end; false if it has not.
gone_within() {
  for _ in $(seq "$2"); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  ! kill -0 "$1" 2>/dev/null
}

# The processes of a take go last started first: jalv (which quits at the end of its
# commands) before the JACK server it is a client of. A client still leaving when its server
# is killed waits for it for ever, and a take on a busy machine can take seconds to leave.
# Whatever has not gone after being told is killed outright.
pids=()
cleanup() {
  exec 3>&- 2>/dev/null || true
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid="${pids[i]}"
    ((i == 0)) || gone_within "$pid" 50 || true
    kill "$pid" 2>/dev/null || true
    gone_within "$pid" 50 || kill -9 "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}
trap cleanup EXIT

checks="$here/test-input-checks"
midi="" live="" band=""
more_checks=()
if [[ "$preset" == --midi ]]; then
  midi=yes preset=""
  bash "$here/make-test-input.sh" "$work/input.wav" "$((seconds * rate))" vowel
  bash "$here/make-test-keys.sh" "$work/keys.mid"
  render_options=(--midi "$work/keys.mid" --midi-mode notes --mix 100 --low-vol -3 --high-vol -1 --input -2
    --output 1.5)
  jalv_options=(-l "$work/state")
  checks="$here/test-input-checks-midi"
elif [[ "$preset" == --sidechain ]]; then
  band=yes preset=""
  bash "$here/make-test-input.sh" "$work/input.wav" "$((seconds * rate))" vowel
  # F2, A3, C4 and F4 plucked together, mixed into both channels.
  sox -n -r 48000 -c 4 -b 32 -e floating-point "$work/band-notes.wav" synth "$((seconds * rate))s" \
    pluck F2 pluck A3 pluck C4 pluck F4
  sox "$work/band-notes.wav" -b 32 -e floating-point "$work/band.wav" remix 1-4 1-4 gain -6
  sox -M "$work/input.wav" "$work/band.wav" -b 32 -e floating-point "$work/play.wav"
  render_options=(--sidechain "$work/band.wav" --midi-mode sidechain --low-interval m3 --high-interval M3
    --mix 70)
  jalv_options=(-l "$work/state")
  checks="$here/test-input-checks-band"
elif [[ "$preset" == --live-dry ]]; then
  live=yes preset=""
  bash "$here/make-test-input.sh" "$work/input.wav" "$((seconds * rate))"
  input_db=-2 output_db=1.5
  render_options=(--engine live --mix 0 --input "$input_db" --output "$output_db")
  jalv_options=(-l "$work/state")
  # The plug-in multiplies each sample by the input gain and then by the output gain, in
  # floats, and the WAV files hold floats unchanged: the gains' own rounding and the two
  # products' come to a few parts in 2^24 (6e-8 each), and 1e-6 allows for a handful of
  # them. A sample late, or a gain 0.0001 dB off, is far outside it.
  more_checks=(--input-gained "$(awk -v i="$input_db" -v o="$output_db" 'BEGIN { print i + o }')" 1e-6)
  checks="$here/test-input-checks-live-dry"
elif [[ "$preset" == --controls ]]; then
  preset=""
  bash "$here/make-test-input.sh" "$work/input.wav" "$((seconds * rate))"
  render_options=(--low-interval P4 --low-vol -6 --high-interval M3 --high-vol -3 --input -2 --mix 70 --output 1.5)
  jalv_options=(-c loInterval=4 -c loVol=-6 -c hiInterval=3 -c hiVol=-3 -c input=-2 -c mix=70 -c output=1.5)
elif [[ -n "$preset" ]]; then
  bash "$here/make-test-input.sh" "$work/input.wav" "$((seconds * rate))" "${9:-tones}"
  render_options=(--preset "$preset")
  checks="${8:-$checks}"
  # The preset's URI is the subject the bundle's manifest labels with its name.
  preset_uri="$(awk -v label="\trdfs:label \"$preset\" ;" '/^</ { subject = $0 } $0 == label { print subject }' \
    "$bundle/manifest.ttl" | tr -d '<>')"
  [[ -n "$preset_uri" ]] || { echo "the bundle's manifest lists no preset named $preset"; exit 1; }
  echo "preset $preset: $preset_uri"
  jalv_options=()
else
  bash "$here/make-test-input.sh" "$work/input.wav" "$((seconds * rate))"
  render_options=(--low-interval P4 --low-vol -6 --high-interval M3 --high-vol -3 --input -2 --mix 70 --output 1.5)
  jalv_options=(-l "$work/state")
fi
"$renderer" "$work/input.wav" "$work/reference.wav" --float --block-size "$period" "${render_options[@]}" \
  --save-state "$work/state.bin" >"$work/render.log" 2> >(grep -v '^RubberBand: ' >&2)
cat "$work/render.log"
# The renderer's summary names the latency its engine reports for these settings.
latency="$(sed -n 's/^  latency \([0-9][0-9]*\) samples .*/\1/p' "$work/render.log")"
[[ -n "$latency" ]] || { echo "morvane-render names no latency"; exit 1; }
if [[ -n "$live" ]] || grep -q ', Live engine\( \|$\)' "$work/render.log"; then
  # The Live engine's whole point: nothing to wait for.
  [[ "$latency" -eq 0 ]] || { echo "the Live engine reports a latency of $latency samples"; exit 1; }
fi

[[ -n "$preset" || "${jalv_options[0]:-}" != -l ]] || "$lv2_state" "$work/state.bin" "$work/state" "$uri"

# The plug-in's latency as jalv gave it to JACK, from jack_lsp -l on jalv's ports: the
# difference between the latencies of jalv's first input and first output, in frames.
# JACK's convention puts it on the outputs' capture latency and the inputs' playback
# latency; jalv 1.6 puts it on the inputs' capture latency and the outputs' playback
# latency, so either sign is taken, and the two directions must agree, each range a single
# value.
read_latency() {
  awk -v in_port="$client:audio_in_1" -v out_port="$client:audio_out_1" '
    /^[^\t]/ { port = $0; next }
    port != in_port && port != out_port { next }
    /latency = \[/ {
      kind = $2; min = $6; max = $7
      if (min != max) single = "no"
      value[port == in_port ? "in" : "out", kind] = min; seen++
    }
    END {
      if (seen != 4 || single == "no") exit 1
      playback = value["in", "playback"] - value["out", "playback"]
      capture = value["out", "capture"] - value["in", "capture"]
      if (playback < 0) playback = -playback
      if (capture < 0) capture = -capture
      if (playback != capture) exit 1
      print playback
    }' "$1"
}

# One take: a JACK server, jalv restoring the state, the input played through it, and
# jalv's latency read once the take is recorded, when the plug-in has run through all of it
# and jalv has long had its port's last value. Returns 3 when JACK missed a cycle.
take() {
  jackd "${jack_scheduling[@]}" --name "$JACK_DEFAULT_SERVER" -d dummy -r "$rate" -p "$period" -C 2 -P 2 >"$work/jackd.log" 2>&1 &
  pids+=($!)
  jack_wait --wait --timeout 20 >/dev/null 2>&1 || { cat "$work/jackd.log"; echo "JACK did not start"; return 1; }

  # jalv reads commands from its standard input and quits at its end: a pipe that stays
  # open until the take ends.
  rm -f "$work/jalv.commands"
  mkfifo "$work/jalv.commands"
  jalv -x -n "$client" "${jalv_options[@]}" "$uri" <"$work/jalv.commands" >"$work/jalv.log" 2>&1 &
  pids+=($!)
  exec 3>"$work/jalv.commands"
  for _ in $(seq 200); do
    jack_lsp 2>/dev/null | grep -q "^$client:audio_out_" && break
    sleep 0.1
  done
  local ins outs
  # The main input's two ports; the sidechain's two follow them, played into with the band.
  if [[ -n "$band" ]]; then
    mapfile -t ins < <(jack_lsp 2>/dev/null | grep -E "^$client:audio_in_[1234]\$")
  else
    mapfile -t ins < <(jack_lsp 2>/dev/null | grep -E "^$client:audio_in_[12]\$")
  fi
  mapfile -t outs < <(jack_lsp 2>/dev/null | grep "^$client:audio_out_")
  [[ ${#outs[@]} -gt 0 ]] || { cat "$work/jalv.log"; echo "jalv did not come up"; return 1; }
  echo "jalv ports: ${ins[*]} -> ${outs[*]}"
  if [[ -n "$preset" ]]; then
    # As a musician would: "presets" lists them, which is when jalv reads their file (its
    # "preset" command restores only what it has read), then "preset URI". jalv runs its
    # console's commands one after the other and restores a preset before it reads the
    # next line; the help that follows, on its unbuffered standard error, says the preset
    # is in place.
    local helps
    helps="$(grep -c '^Commands:' "$work/jalv.log" || true)"
    printf 'presets\npreset %s\nhelp\n' "$preset_uri" >&3
    for _ in $(seq 200); do
      [[ "$(grep -c '^Commands:' "$work/jalv.log" || true)" -gt "$helps" ]] && break
      sleep 0.1
    done
    [[ "$(grep -c '^Commands:' "$work/jalv.log" || true)" -gt "$helps" ]] || {
      cat "$work/jalv.log"
      echo "jalv did not take the preset command"
      return 1
    }
  fi
  local midi_play=()
  if [[ -n "$midi" ]]; then
    # jalv gives a MIDI input port to the plug-in's event input.
    local midi_in
    midi_in="$(jack_lsp -t 2>/dev/null | awk -v client="$client:" 'index($0, client) == 1 { port = $0; next }
      port != "" && /midi/ { print port } { port = "" }' | head -1)"
    [[ -n "$midi_in" ]] || { jack_lsp -t; echo "jalv has no MIDI input port"; return 1; }
    echo "jalv MIDI input: $midi_in"
    midi_play=(--midi "$work/keys.mid" "$midi_in")
  fi
  local played="$work/input.wav"
  [[ -n "$band" ]] && played="$work/play.wav"
  "$play_record" "$played" "$work/jalv.wav" "$seconds" "${ins[@]}" -- "${outs[@]}" "${midi_play[@]}" || return
  jack_lsp -l "$client:audio_" >"$work/jalv-latency.log" 2>&1 || true
  read_latency "$work/jalv-latency.log" >"$work/jalv-latency" || {
    cat "$work/jalv-latency.log"
    echo "cannot read the latency jalv gives its ports"
    return 1
  }
}

# A missed cycle is JACK's, not the plug-in's: on a busy machine the dummy backend's clock
# runs on while a client is still at work. Such a take is retried, a bounded number of
# times, and each retry is said.
for attempt in 1 2 3 4 5; do
  status=0
  take || status=$?
  cleanup
  pids=()
  [[ $status -ne 3 ]] && break
  echo "retry: JACK missed a cycle in take $attempt; the server said:"
  grep -E 'XRun' "$work/jackd.log" | sort | uniq -c | sed 's/^/    /' | head -8
done
[[ $status -eq 0 ]] || exit "$status"

reported="$(cat "$work/jalv-latency")"
echo "latency: the engine reports $latency samples, jalv read $reported from the plug-in"
[[ "$reported" -eq "$latency" ]] || { cat "$work/jalv-latency.log"; echo "jalv read another latency"; exit 1; }

"$compare" "$work/reference.wav" "$work/jalv.wav" --lag "$latency" --input "$work/input.wav" $(cat "$checks") \
  "${more_checks[@]}"
