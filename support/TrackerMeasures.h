#pragma once

#include "TrackerSignals.h"
#include "harmony/PitchTracker.h"

#include <algorithm>
#include <cstdint>
#include <vector>

// What the pitch tracker makes of a melody whose notes are known: shared by its tests
// and its benchmark, so the figures the benchmark prints are the ones the tests hold.
namespace trackermeasures
{
// The material through a freshly prepared tracker, `block` samples at a time; the
// tracker's note after each sample of the material.
inline std::vector<int> track (const trackersignals::Material& material, double rate, int block)
{
    PitchTracker tracker;
    tracker.prepare (rate, block);
    std::vector<int> notes (material.audio.size());
    for (size_t pos = 0; pos < material.audio.size(); pos += (size_t) block)
    {
        const auto n = std::min ((size_t) block, material.audio.size() - pos);
        tracker.process (material.audio.data() + pos, (int) n);
        std::fill (notes.begin() + (std::ptrdiff_t) pos, notes.begin() + (std::ptrdiff_t) (pos + n),
                   tracker.currentNote());
    }
    return notes;
}

// For each held note: samples from its first until the tracker reports it, or -1 when it
// never does while the note lasts.
inline std::vector<std::int64_t> onsetLatencies (const trackersignals::Material& material,
                                                 const std::vector<int>& tracked)
{
    std::vector<std::int64_t> out;
    for (auto onset : material.onsets)
    {
        const auto note = material.note[(size_t) onset];
        auto latency = std::int64_t { -1 };
        for (auto i = onset; i < (std::int64_t) tracked.size() && material.note[(size_t) i] == note; ++i)
            if (tracked[(size_t) i] == note)
            {
                latency = i - onset;
                break;
            }
        out.push_back (latency);
    }
    return out;
}

// The share of the held notes' samples, `settleSeconds` past each onset, at which the
// tracker reports the note held.
inline double rightShare (const trackersignals::Material& material, const std::vector<int>& tracked, double rate,
                          double settleSeconds)
{
    const auto settle = (std::int64_t) (settleSeconds * rate);
    std::int64_t counted = 0, right = 0, onset = 0;
    for (size_t i = 0; i < tracked.size(); ++i)
    {
        if (material.note[i] < 0)
            continue;
        if (i == 0 || material.note[i - 1] != material.note[i])
            onset = (std::int64_t) i;
        if ((std::int64_t) i - onset < settle)
            continue;
        ++counted;
        right += tracked[i] == material.note[i] ? 1 : 0;
    }
    return counted > 0 ? (double) right / (double) counted : 0.0;
}
} // namespace trackermeasures
