#pragma once

#include "engine/Grains.h"
#include "engine/HarmonyEngine.h"
#include "engine/PeriodTracker.h"
#include "engine/VelvetScatter.h"

#include <array>
#include <cstdint>
#include <vector>

// Every voice on every channel for the Voice engine: a singer's harmony that keeps the
// singer's formants on every interval, carries the consonants and breaths, and starts with
// each note. For one voice or one monophonic instrument.
//
// Voiced input goes through pitch-synchronous overlap-add (TD-PSOLA; Moulines & Charpentier,
// Speech Communication 9, 1990), as on the Live engine, but with the host's latency compensation
// to look ahead by: the voices are `lookAheadSeconds` late, the dry path is delayed to match,
// and what the voices sing at any moment was analysed from input around that moment, not
// before it.
// - A PeriodTracker on the channels' mean writes a track, per input sample, of the period and
//   of whether the input is voiced, each placed at the middle of what it was measured on, and
//   the period interpolated between frames. A vibrato's period is then where it belongs.
// - A note's period counts only some milliseconds into the note. When it does, the track is
//   written back to where the note began (where the input's level rose, no further back than
//   the tracker could have needed nor into a consonant), so the voice starts with the note.
// - Grains are laid one output period (the period at that moment over the voice's ratio)
//   apart; each reads the input around its own moment, give or take half a period, so that
//   consecutive grains read it whole periods apart and line up.
//
// Unvoiced input (a consonant, a breath, or anything without one clear period: noise, a chord)
// is not shifted: each voice sings it as a second singer would, through its VelvetScatter. The
// two paths cross at constant power over `crossfadeSeconds`, centred on where the track
// changes.
//
// prepare() allocates; everything else never allocates, locks or waits, and the output does
// not depend on how the input is cut into blocks.
class VoiceEngine final : public HarmonyEngine
{
public:
    static constexpr double lookAheadSeconds = 0.05;
    static constexpr double crossfadeSeconds = 0.006;

    void prepare (double sampleRate, int numChannels, int maxBlockSize, const VoiceRatios& ratios, const VoicesOn& on,
                  bool followsNotes) override;
    void release() noexcept override {}
    int getNumChannels() const noexcept override { return (int) histories.size(); }
    int getLatencySamples() const noexcept override { return latency; }

    // The knobs, a glide: the ratios change for what the input sings from now on, which the
    // voices sing a latency later.
    Change change (const VoiceRatios& ratios, bool followsNotes) noexcept override;
    Change restart (const VoiceRatios& ratios, bool followsNotes) noexcept override;
    void glide (const VoiceRatios& ratios) noexcept override;
    void setVoicesOn (const VoicesOn& on) noexcept override;
    bool followsNotes() const noexcept override { return following; }

    void process (const float* const* input, float* const* const* voices, int numChannels,
                  int numSamples) noexcept override;

    // Silence, as if nothing had been heard.
    void reset() noexcept;

    // Moves each voice's formants by a factor (0.5 to 2; 1 keeps them) while its pitch stays:
    // a grain reads that much of the input, squeezed or stretched into its own length. From
    // the next grain on.
    void setCharacter (const VoiceRatios& factors) noexcept override;

private:
    struct RatioChange
    {
        std::int64_t at; // the input sample it applies from
        float ratio;
    };

    struct Voice
    {
        static constexpr int maxGrains = 24;
        std::array<grains::Grain, maxGrains> playing {};
        int numGrains = 0;
        float ratio = 1.0f;
        // How far its formants move: 1 keeps them.
        float character = 1.0f;
        // Ratio changes waiting for the input they apply from.
        static constexpr int queueSize = 32;
        std::array<RatioChange, queueSize> queue {};
        int queueHead = 0, queueCount = 0;
        bool running = false;
        // The next grain's centre, in output samples.
        double nextCentre = 0.0;
        // The input sample the last grain read around: the analysis mark.
        double analysisMark = 0.0;
        // The last grain's centre; negative before the first since the voice started.
        double lastCentre = -1.0;
        ScatterCrossfade crossfade;
        VelvetScatter scatter;
        bool on = true;

        // Silent, as if it had heard nothing.
        void reset() noexcept;

        void schedule (std::int64_t at, float ratio) noexcept;
        void takeRatioUpTo (std::int64_t inputTime) noexcept;
    };

    using History = grains::History;

    // The track, per input sample, in circular buffers a power of two long.
    struct Track
    {
        std::vector<float> period;
        std::vector<std::uint8_t> voiced;
        std::vector<float> level;
        std::vector<std::uint8_t> rough; // more of its energy in its steps than a sung note has
        int mask = 0;
    };

    void analyseAndPlan (const float* monoInput, int numSamples) noexcept;
    void writeTrack (std::int64_t frameTime) noexcept;
    // The note just found voiced at `from`: the track voiced back to where it began.
    void writeOnsetBack (std::int64_t frameTime, std::int64_t from, float period) noexcept;
    void planGrains (Voice& voice, std::int64_t time) noexcept;
    void renderVoice (const Voice& voice, const History& history, float* out, int numSamples) const noexcept;
    float periodAt (std::int64_t inputTime) const noexcept
    {
        return track.period[(std::size_t) (inputTime & track.mask)];
    }
    bool voicedAt (std::int64_t inputTime) const noexcept
    {
        return track.voiced[(std::size_t) (inputTime & track.mask)] != 0;
    }

    static constexpr int stretch = 32;

    PeriodTracker tracker;
    std::vector<History> histories;
    std::vector<float> mono;
    std::array<Voice, numVoices> voices;
    Track track;
    // Input samples since reset; the output sample of the same number is the voices' for the
    // input a latency earlier.
    std::int64_t now = 0;
    // The track is written up to here.
    std::int64_t trackWritten = -1;
    float lastTrackPeriod = 0.0f;
    bool trackVoiced = false;
    // The periods of the latest voiced frames, newest at recentHead.
    static constexpr int maxRecent = 16;
    std::array<float, maxRecent> recentPeriods {};
    int recentHead = 0, recentCount = 0;
    float level = 0.0f, stepLevel = 0.0f, lastInput = 0.0f, levelCoefficient = 0.0f, roughnessLimit = 1.0f;
    int latency = 0, longestPeriod = 0, halfCrossfade = 0, onsetReach = 0, maxChunk = 0;
    float crossfadeStep = 1.0f;
    bool following = false;
};
