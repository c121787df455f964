# The performance page's part on the harder host's soak (sourced by bench.sh): its runs are its
# own, kept in docs/performance/soak-every-parameter-*.txt, and only read here.

# One table row from a kept run: resident memory as the host sees it and the C library's memory
# in use at each reading, their growth from half-way to the end, and the regions' share of it.
morvane_harder_soak_row() {
  local file="$1" name="$2"
  awk -v name="$name" '
    /^  (a tenth of the way|half-way|at the end) +\(/ {
      match ($0, /resident [0-9.]+ MB/); r = substr ($0, RSTART + 9, RLENGTH - 12)
      match ($0, /in use [0-9.]+ MB/); u = substr ($0, RSTART + 7, RLENGTH - 10)
      cell[++n] = r " MB, " u " MB"; res[n] = r + 0; use[n] = u + 0
    }
    /^Resident memory by where it lies, as the host sees it/ { host = 1 }
    /^\.\.\. and once/ { host = 0 }
    host && /main arena/ { match ($0, /regions [0-9.]+ MB/); reg[++m] = substr ($0, RSTART + 8, RLENGTH - 11) + 0 }
    END {
      printf "| %s | %s | %s | %s | %+.1f MB | %+.1f MB | %+.1f MB |\n", name, cell[1], cell[2], cell[3],
             res[3] - res[2], use[3] - use[2], reg[3] - reg[2]
    }' "$file"
}

morvane_harder_soak_section() {
  local kept="$MORVANE_ROOT/docs/performance"
  echo "### Memory under a harder host"
  echo
  echo "\`bash scripts/soak.sh --every-parameter --audio-seconds 3840 --format vst3|lv2\` (seed 1 unless"
  echo "marked), and with \`--engine\` for a quarter of an hour of audio on one engine. Before 2 % of"
  echo "the blocks one parameter of all of them (the engine, MIDI with Sidechain, the key and the scale"
  echo "among them; sixteen in the runs of 4330c97 and of the tree after it, twenty-eight with the third"
  echo "and the fourth voice switched on and off and the choir) is set at random on the audio thread,"
  echo "about every 8 s comes a burst of 12 interval"
  echo "changes in consecutive blocks, and the message thread saves the state every 20 ms, every tenth"
  echo "save restoring an earlier one, and opens and closes the editor. Memory is read with every"
  echo "parameter at its default, after 2 s of audio and an 8 s rest, as the host sees it (nothing"
  echo "handed back first). Each soak ran on two cores of its own (\`taskset\`), seven at once (the"
  echo "runs with four voices two at once)."
  echo
  echo "| run | a tenth (resident, in use) | half-way | the end | resident from half-way | in use from half-way | of it, the regions |"
  echo "|---|---|---|---|---|---|---|"
  local run
  for run in hour-vst3-four-voices:"VST3, four voices and the choir" hour-lv2-four-voices:"LV2, four voices and the choir" \
             hour-vst3:"VST3, the picture mapped" hour-vst3-seed2:"VST3, the picture mapped, seed 2" \
             hour-lv2:"LV2, the picture mapped" hour-lv2-seed2:"LV2, the picture mapped, seed 2" \
             hour-vst3-4330c97:"VST3, 4330c97" hour-vst3-4330c97-seed2:"VST3, 4330c97, seed 2" \
             hour-lv2-4330c97:"LV2, 4330c97" hour-lv2-4330c97-seed2:"LV2, 4330c97, seed 2" \
             studio-vst3:"VST3, Studio alone" live-vst3:"VST3, Live alone" voice-vst3:"VST3, Voice alone" \
             studio-lv2:"LV2, Studio alone" live-lv2:"LV2, Live alone" voice-lv2:"LV2, Voice alone"; do
    morvane_harder_soak_row "$kept/soak-every-parameter-${run%%:*}.txt" "${run#*:}"
  done
  echo
  cat "$kept/soak-every-parameter-notes.md"
}
