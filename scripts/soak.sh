#!/usr/bin/env bash
# Plays a host's part with the built VST3 for a set time, as fast as the CPU allows:
# 64-sample stereo blocks at 48 kHz of pitched input, the parameters a host may automate
# (all but the engine) automated at random (bursts, sweeps of the interval knobs, steady
# stretches), MIDI keys played, the state saved and now and then restored and the engine
# switched on the message thread, the editor opened and closed. Prints the steady and
# after-change block times, the resident memory and the allocator's memory in use at a tenth
# of the run, half-way and at the end, the output's non-finite samples and samples beyond
# +-2.0, and a final check that a fresh tone gets both voices at their intervals; fails on a
# non-finite sample, on memory in use growing by more than 1 MiB from half-way, with
# --judge-resident on resident memory growing by more than 2 MiB from half-way, or on a
# wrong pitch at the end.
#
#   scripts/soak.sh [--minutes N | --seconds N | --audio-seconds N] [--seed N] [--judge-resident]
#                   [--format vst3|lv2] [--every-parameter [--engine Studio|Live|Voice]
#                   [--leave-out NAMES] [--no-restores]]
#                   [--bundle PATH-OR-URI [--earlier-build]]   (default: 60 minutes, seed 1, the VST3)
#
# --format lv2 hosts the LV2 this tree built. --every-parameter plays a harder host: every
# parameter, the engine and the MIDI modes included, automated on the audio thread (one before
# 2 % of the blocks, now and then a burst of 12 interval changes), the state saved every 20 ms
# and every tenth save restoring an earlier one; memory is read with every parameter at its
# default, after 2 s of audio and an 8 s rest, as the host sees it, and held to 0.5 MiB in use
# and (with --judge-resident) 1 MiB resident from half-way. --engine holds one engine for the
# whole run; --leave-out NAMES and --no-restores take one kind of change out. Each reading splits
# resident memory by arena (the audio thread's and the message thread's named) and by the other
# places it lies.
#
# --audio-seconds sets the length in audio played rather than wall-clock time (an hour of
# audio: --audio-seconds 3600). --bundle hosts another VST3, --earlier-build one of an earlier
# Morvane, whose missing parameters are left out, to compare memory with.
# N may be fractional. Builds the host and the VST3 in the test tree (scripts/common.sh);
# the editor gets a virtual display when there is no real one. A minute of it is part of
# the tests (Soak.OneMinute).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$MORVANE_ROOT/scripts/install-deps.sh" build test-tree screenshots

dir="$MORVANE_TEST_BUILD_DIR"
echo "== Building the soak's host and the VST3 in $dir ..."
morvane_configure_test_tree
morvane_build "$dir" morvane-soak

soak="$dir/tests/host/morvane-soak_artefacts/Release/morvane-soak"
# The LV2 is found on the host's search path (~/.lv2 first), where an installed Morvane has the
# same URI: the soak gets a home of its own whose ~/.lv2 holds just the bundle this tree built.
soak_home="$dir/tests/host/soak-home"
mkdir -p "$soak_home/.lv2"
ln -sfn "$dir/Morvane_artefacts/Release/LV2/Morvane.lv2" "$soak_home/.lv2/Morvane.lv2"
echo "== Soak ..."
# Rubber Band reports buffer resizing and ratio limits on stderr; they are not results.
HOME="$soak_home" bash "$MORVANE_ROOT/tests/with-display.sh" "$soak" "$@" \
  2> >(grep -v -e '^RubberBand: ' -e 'RubberBand.*WARNING' >&2)
