#pragma once

#include "engine/Grains.h"
#include "engine/HarmonyEngine.h"
#include "engine/PeriodTracker.h"
#include "engine/VelvetScatter.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

// Every voice on every channel for the Live engine: pitch-synchronous overlap-add
// (TD-PSOLA; Moulines & Charpentier, "Pitch-synchronous waveform processing techniques for
// text-to-speech synthesis using diphones", Speech Communication 9, 1990), made causal.
//
// A grain is the input around one point, under a Hann window two periods long; laid down
// again one output period apart (the period divided by the voice's ratio), the grains make
// the new pitch with the input's spectral envelope, its formants, where they were. Here a
// grain is the input read a delay behind the output, and that delay is kept between 2 and
// one period + 2 samples: from one grain to the next it grows by the output period and
// drops by whole input periods, which are what make the grains line up with one another.
// So a voice is at most a period and on average half a period behind the input, and needs
// nothing from the future.
//
// The period comes from one PeriodTracker on the channels' mean, shared by every voice and
// every channel, so a stereo voice stays one voice. While the input has no period (a
// consonant, a breath, noise, or a note's first milliseconds before its period is sure),
// each voice sings the input unshifted through its VelvetScatter, as a second singer would:
// the consonants are there, and a note is heard from its first milliseconds. The scatter's
// taps, a few milliseconds apart with either sign, take much of a low note's fundamental
// away, so its level is held over the last milliseconds to what it would be on noise, where it
// is the input's. The grains and the scatter cross at constant power, the grains coming in once the input
// has a period.
//
// prepare() allocates; everything else never allocates, locks or waits, and the output does
// not depend on how the input is cut into blocks. The engine reports no latency: the dry voice
// passes as it comes.
class LiveVoices final : public HarmonyEngine
{
public:
    // The grains in over 2 ms, out over 3: the shifted voice takes over from the scatter as
    // soon as a period is known (a longer crossing would leave the note's start unshifted for
    // longer), and leaves a consonant before it can be heard shifted.
    static constexpr double fadeInSeconds = 0.002, fadeOutSeconds = 0.003;
    // How long the scatter's level and the input's are measured over, and how far the one may
    // be raised or lowered to the other.
    static constexpr double scatterLevelSeconds = 0.005;
    static constexpr float mostScatterGain = 4.0f, leastScatterGain = 0.25f;

    void prepare (double sampleRate, int numChannels, int maxBlockSize, const VoiceRatios& ratios, const VoicesOn& on,
                  bool followsNotes) override;
    void release() noexcept override {}
    int getNumChannels() const noexcept override { return (int) histories.size(); }
    int getLatencySamples() const noexcept override { return 0; }

    // Every change moves the same voices to the new ratios at once.
    Change change (const VoiceRatios& ratios, bool followsNotes) noexcept override;
    Change restart (const VoiceRatios& ratios, bool followsNotes) noexcept override;
    void glide (const VoiceRatios& ratios) noexcept override { setRatios (ratios); }
    void setVoicesOn (const VoicesOn& on) noexcept override;
    bool followsNotes() const noexcept override { return following; }

    // One chunk of every channel (at most maxBlockSize samples); writes every voice on of each.
    void process (const float* const* input, float* const* const* voices, int numChannels,
                  int numSamples) noexcept override;

    // Silence, as if nothing had been heard.
    void reset() noexcept;
    // The voices' pitch ratios from the next grain on: a glide in the time of one grain.
    void setRatios (const VoiceRatios& ratios) noexcept;
    // Moves each voice's formants by a factor (0.5 to 2; 1 keeps them) while its pitch stays,
    // from the next grain on. A factor away from 1 makes the voice later by up to a period
    // (0.5) or half a period (2): a grain read at another rate than it plays must start
    // further back to stay behind the input.
    void setCharacter (const VoiceRatios& factors) noexcept override;

private:
    using Grain = grains::Grain;

    // The period now, for a voice above the input. The tracker measures the period over the
    // last period or two, so on a vibrato it is the period of that long ago; a line fitted
    // through the last frames' periods, each placed at the middle of what it was measured on,
    // carries it to the moment, and a voice above, whose pitch is its grains' spacing, sings
    // that. A voice below keeps the period as measured: its grains hold two or more of the
    // input's periods, read up to a period behind, and its pitch is theirs as much as its
    // spacing's (carried forward, its vibrato followed worse, 11.8 cents RMS against 10.7 an
    // octave below 110 Hz). A jump (a new note) starts the line again, and the line never moves
    // the period by more than 3 %.
    struct PeriodTrend
    {
        static constexpr int frames = 8;
        static constexpr double largestJump = 0.03, largestReach = 0.03;
        std::array<double, frames> times {}, periods {};
        int count = 0, newest = -1;

        void reset() noexcept { count = 0; }
        void add (double time, double period) noexcept;
        // The period at `time`, from the newest frame's `measured`.
        double at (double time, double measured) const noexcept;
    };

    struct Voice
    {
        static constexpr int maxGrains = 16;
        std::array<Grain, maxGrains> grains {};
        int numGrains = 0;
        float ratio = 1.0f;
        float character = 1.0f;
        double delay = 2.0;
        // The next grain's start, in output samples; none planned while silent.
        double nextStart = 0.0;
        // The last grain's centre; negative before the first since the voice started.
        double lastCentre = -1.0;
        bool running = false;
        bool on = true;
        ScatterCrossfade crossfade;
        // Where the crossfade stood before the stretch.
        float voicednessBefore = 0.0f;
        VelvetScatter scatter;
        // Each channel's scatter power, and what it would be on noise, while it scatters.
        std::vector<float> inputPower, scatterPower;

        // Silent, as if it had heard nothing.
        void reset() noexcept;

        void planGrainsUpTo (std::int64_t time, double period, bool voiced) noexcept;
        // How much further behind than the nearest a grain must read at this character.
        double longestExtraDelay (double period) const noexcept
        {
            return period * std::abs (1.0 - (double) character) / (double) character;
        }
    };

    using History = grains::History;

    // Tracks the stretch, plans the grains that start in it and works out the crossfades.
    void planAndFade (const float* monoInput, int numSamples) noexcept;
    // Adds up the grains and the scatter over the stretch from `now`, each at its gain.
    void renderVoice (Voice& voice, int channel, float* out, int numSamples) noexcept;

    static constexpr int stretch = 32;

    PeriodTracker tracker;
    PeriodTrend trend;
    std::vector<History> histories;
    std::vector<float> mono;
    std::array<Voice, numVoices> voices;
    std::int64_t now = 0; // output samples since reset, at the stretch's start
    float fadeInStep = 1.0f, fadeOutStep = 1.0f, scatterLevelCoefficient = 0.0f;
    int maxChunk = 0;
    bool following = false;
};
