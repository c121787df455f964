#include "ProcessorFixture.h"
#include "TestSignals.h"
#include "TrackerSignals.h"
#include "harmony/KeyboardHarmony.h"
#include "harmony/ScaleHarmony.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

// A sung-like melody played through the processor with MIDI keys held: each voice sounds the
// note the keyboard gives it, or nothing, found by listening to the output.
using namespace testhost;
using keyboardharmony::Mode;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr double noteSeconds = 0.5;
using namespace intervals;

// One sung note and the keys pressed at its start (none: the keys of the note before stay
// held; a rest, {-1}: every key up).
struct Bar
{
    int sung;
    std::vector<int> keys;
};

struct Setting
{
    Mode mode;
    int lowInterval = P4, highInterval = M3;
    int key = scaleharmony::noKey;
    Engine engine = Engine::studio;
};

struct Render
{
    juce::AudioBuffer<float> output;
    std::vector<std::int64_t> onsets;
    int latency;
};

// The melody sung, keys pressed at the notes' starts and released at the next keys, one
// voice heard (the other turned down to -60 dB), the voices alone (mix 100 %).
Render render (const std::vector<Bar>& bars, const Setting& setting, bool hearHigh, bool sendMidi = true)
{
    std::vector<int> melody;
    for (const auto& bar : bars)
        melody.push_back (bar.sung);
    trackersignals::Style style;
    style.vibratoCents = 15.0;
    const auto material = trackersignals::render (trackersignals::legato (melody, noteSeconds, 0.0), rate, style);

    std::vector<TimedMidi> messages;
    std::vector<int> down;
    for (std::size_t i = 0; i < bars.size(); ++i)
    {
        if (bars[i].keys.empty())
            continue;
        const auto at = (int) material.onsets[i];
        for (auto k : down)
            messages.push_back (noteOff (at, k));
        down.clear();
        for (auto k : bars[i].keys)
            if (k >= 0)
            {
                messages.push_back (noteOn (at, k));
                down.push_back (k);
            }
    }

    auto processor = makePrepared (rate, block, 1);
    setParameter (*processor, loIntervalID, (float) setting.lowInterval);
    setParameter (*processor, hiIntervalID, (float) setting.highInterval);
    setParameter (*processor, hearHigh ? loVolID : hiVolID, -60.0f);
    setParameter (*processor, mixID, 100.0f);
    setParameter (*processor, keyID, keyParameterValue (setting.key));
    setParameter (*processor, midiID, (float) setting.mode);
    if (setting.engine != Engine::studio)
    {
        setParameter (*processor, engineID, (float) setting.engine);
        processor->prepareToPlay (rate, block);
    }

    const auto latency = processor->getLatencySamples();
    juce::AudioBuffer<float> input (1, (int) material.audio.size() + latency);
    input.clear();
    input.copyFrom (0, 0, material.audio.data(), (int) material.audio.size());
    return { run (*processor, input, block, sendMidi ? messages : std::vector<TimedMidi> {}), material.onsets,
             latency };
}

// What the heard voice sings in the middle of each note: the note around `expected`, or
// nothing (-1) where it is 40 dB below the input.
std::vector<int> voiceNotes (const Render& r, const std::vector<int>& expected)
{
    std::vector<int> notes;
    for (std::size_t i = 0; i < r.onsets.size(); ++i)
    {
        // From 150 ms into each note to 30 ms before its end: the voice has moved by then.
        const auto start = (int) r.onsets[i] + r.latency + (int) (0.15 * rate);
        const auto length = (int) ((noteSeconds - 0.18) * rate);
        const auto* x = r.output.getReadPointer (0, start);
        if (testsignals::rms (x, (std::size_t) length) < 0.01 * 0.35)
            notes.push_back (-1);
        else
            notes.push_back (trackersignals::strongestNoteNear (x, length, expected[i] < 0 ? 60 : expected[i], rate));
    }
    return notes;
}

// One note sung with vibrato, for the tests that change something part-way through it.
juce::AudioBuffer<float> sungNote (int note, double seconds)
{
    trackersignals::Style style;
    style.vibratoCents = 15.0;
    const auto material = trackersignals::render ({ { note, seconds } }, rate, style);
    juce::AudioBuffer<float> input (1, (int) material.audio.size());
    input.copyFrom (0, 0, material.audio.data(), input.getNumSamples());
    return input;
}

// Samples `from` to `to` of a buffer, played as a part of it: processing the part processes
// the buffer in place.
juce::AudioBuffer<float> part (juce::AudioBuffer<float>& buffer, int from, int to)
{
    return { buffer.getArrayOfWritePointers(), buffer.getNumChannels(), from, to - from };
}

juce::String names (const std::vector<int>& notes)
{
    juce::StringArray out;
    for (auto n : notes)
        out.add (n < 0 ? juce::String ("-") : juce::String (scaleharmony::noteName (n)));
    return out.joinIntoString (" ");
}

// The keys held over each bar, as the keyboard keeps them.
std::vector<std::vector<int>> keysOverBars (const std::vector<Bar>& bars)
{
    std::vector<std::vector<int>> held;
    std::vector<int> now;
    for (const auto& bar : bars)
    {
        if (! bar.keys.empty())
        {
            now.clear();
            for (auto k : bar.keys)
                if (k >= 0)
                    now.push_back (k);
        }
        held.push_back (now);
    }
    return held;
}

// What each voice sings by the rules, note by note.
std::vector<int> byRule (const std::vector<Bar>& bars, const Setting& setting, bool high)
{
    using namespace keyboardharmony;
    std::vector<int> notes;
    const auto held = keysOverBars (bars);
    PitchClasses chord = 0;
    for (std::size_t i = 0; i < bars.size(); ++i)
    {
        const auto sung = bars[i].sung;
        const auto& keys = held[i];
        // Keys held name the chord; with none held the last one stays.
        if (! keys.empty())
            chord = 0;
        for (auto k : keys)
            chord = (PitchClasses) (chord | pitchClassBit (k));
        if (setting.mode == Mode::notes)
        {
            auto sorted = keys;
            std::sort (sorted.begin(), sorted.end());
            const VoiceKnobs knobs { { { true, -(setting.lowInterval + 1), 12 },
                                       { true, setting.highInterval + 1, 12 },
                                       { false, 4, 24 },
                                       { false, -5, 24 } } };
            const auto voices = notesModeVoices (sorted.data(), (int) sorted.size(), sung, knobs);
            const auto& voice = voices[high ? 1 : 0];
            notes.push_back (voice.sounds ? sung + voice.shift : -1);
        }
        else
            notes.push_back (
                sung + chordToneShift (chord, sung, high ? setting.highInterval + 1 : -(setting.lowInterval + 1)));
    }
    return notes;
}

// Each voice heard alone over the bars sings what the rules give it.
void expectEachVoiceByRule (const std::vector<Bar>& bars, const Setting& setting)
{
    for (const auto high : { false, true })
    {
        SCOPED_TRACE (high ? "high voice" : "low voice");
        const auto expected = byRule (bars, setting, high);
        EXPECT_EQ (names (voiceNotes (render (bars, setting, high), expected)), names (expected));
    }
}
} // namespace

// Notes: a melody over keys that change, some bars with two keys, some with one, one rest.
TEST (HarmonyFromAKeyboard, NotesModeSingsTheKeysHeldOverAMelody)
{
    const std::vector<Bar> bars {
        { 60, { 55, 64 } }, // G3 and E4 around C4
        { 62, { 57, 65 } }, // A3 and F4 around D4
        { 64, {} },         // the same keys held over E4
        { 65, { 69 } },     // one key above: the high voice alone
        { 67, { 59 } },     // one key below: the low voice alone
        { 64, { -1 } },     // no key: no voice
        { 62, { 47, 78 } }, // B2 and F#5, more than an octave away: sung as B3 and F#4
        { 60, { 52, 67 } },
    };
    const Setting setting { Mode::notes };
    expectEachVoiceByRule (bars, setting);
}

// Chord: the same melody over C, A minor, F and G, each chord struck at a bar's start and let
// go at once; the voices take its tones until the next.
TEST (HarmonyFromAKeyboard, ChordModeFollowsAProgressionWithTheChordsLatched)
{
    const std::vector<Bar> bars {
        { 60, { 48, 52, 55 } }, // C
        { 64, { -1 } },         // let go: the chord stays
        { 67, {} },
        { 69, { 45, 48, 52 } }, // A minor
        { 64, { -1 } },
        { 65, { 41, 45, 48 } }, // F
        { 69, {} },
        { 67, { 43, 47, 50 } }, // G
        { 71, { -1 } },
        { 62, {} },
    };
    const Setting setting { Mode::chord, P4, M3 };
    expectEachVoiceByRule (bars, setting);
}

// In C major a third above A is C, whatever the band plays; over an A major chord the chord
// gives C#. Key mode and Chord mode part where the harmony leaves the scale.
TEST (HarmonyFromAKeyboard, TheChordOverridesTheKeyWhereTheyDiffer)
{
    const std::vector<Bar> bars {
        { 64, { 45, 49, 52 } }, // A major under E: the key gives G, the chord's nearest tone is A
        { 69, {} },             // A: the key gives C, the chord C#
        { 67, { 48, 52, 55 } }, // C major under G: the key gives B, the chord C
    };
    const Setting inKey { Mode::off, P4, M3, 0 };
    const Setting chord { Mode::chord, P4, M3, 0 };
    const std::vector<int> keyThirds { 67, 72, 71 };
    const std::vector<int> chordThirds { 69, 73, 72 };
    EXPECT_EQ (names (voiceNotes (render (bars, inKey, true), keyThirds)), names (keyThirds));
    EXPECT_EQ (names (voiceNotes (render (bars, chord, true), chordThirds)), names (chordThirds));
    EXPECT_EQ (byRule (bars, chord, true), chordThirds);
}

// With MIDI off the keys change nothing, to the sample; with it on they do.
TEST (HarmonyFromAKeyboard, MidiOffIgnoresTheKeys)
{
    const std::vector<Bar> bars { { 60, { 55, 64 } }, { 64, { 57 } }, { 62, { -1 } } };
    const auto withKeys = render (bars, { Mode::off }, true, true);
    const auto without = render (bars, { Mode::off }, true, false);
    const auto n = withKeys.output.getNumSamples();
    ASSERT_EQ (without.output.getNumSamples(), n);
    EXPECT_EQ (std::memcmp (withKeys.output.getReadPointer (0), without.output.getReadPointer (0),
                            sizeof (float) * (std::size_t) n),
               0);

    const auto notes = render (bars, { Mode::notes }, true, true);
    double difference = 0.0;
    for (int i = 0; i < n; ++i)
        difference += std::abs (notes.output.getSample (0, i) - without.output.getSample (0, i));
    EXPECT_GT (difference / n, 0.01) << "Notes sings other notes than the knobs";
}

// MIDI switched off while a key is set and no key is held: the silent voices come back,
// singing by the key, without a restart.
TEST (HarmonyFromAKeyboard, SwitchingMidiOffBringsSilentVoicesBackInTheKey)
{
    auto input = sungNote (64, 2.0);
    auto processor = makePrepared (rate, block, 1);
    setParameter (*processor, keyID, keyParameterValue (0));
    setParameter (*processor, midiID, (float) Mode::notes);
    setParameter (*processor, loVolID, -60.0f);
    setParameter (*processor, mixID, 100.0f);
    const auto latency = processor->getLatencySamples();

    const auto half = input.getNumSamples() / 2;
    const auto before = run (*processor, part (input, 0, half), block);
    setParameter (*processor, midiID, (float) Mode::off);
    const auto after = run (*processor, part (input, half, input.getNumSamples()), block);

    const auto levelOf = [] (const juce::AudioBuffer<float>& b, int from, int to)
    { return testsignals::rms (b.getReadPointer (0, from), (std::size_t) (to - from)); };
    EXPECT_LT (levelOf (before, latency, half), 1.0e-4) << "no key held: no voice";
    const auto afterLevel = levelOf (after, latency + (int) (0.05 * rate), after.getNumSamples());
    EXPECT_GT (afterLevel, 0.05) << "the key's voice sings again";
    // E4 in C major with the high voice on P5 by default: a fifth above is B4.
    EXPECT_EQ (trackersignals::strongestNoteNear (after.getReadPointer (0, latency + (int) (0.1 * rate)),
                                                  (int) (0.5 * rate), 71, rate),
               71);
}

// The Live and Voice engines follow the keys by the same rules: Notes over the first melody,
// Chord over chords struck and let go.
TEST (HarmonyFromAKeyboard, TheLiveAndVoiceEnginesSingTheKeysByTheSameRules)
{
    for (const auto engine : { Engine::live, Engine::voice })
    {
        SCOPED_TRACE (choiceNames (parameterInfo (engineID))[(int) engine]);
        const std::vector<Bar> notes {
            { 60, { 55, 64 } }, { 62, { 57, 65 } }, { 64, {} }, { 65, { 69 } }, { 67, { 59 } }, { 64, { -1 } },
        };
        expectEachVoiceByRule (notes, { Mode::notes, P4, M3, scaleharmony::noKey, engine });

        const std::vector<Bar> chords {
            { 60, { 48, 52, 55 } }, { 64, { -1 } }, { 62, { 45, 48, 52 } }, { 65, { -1 } }, { 67, { 43, 47, 50 } },
        };
        expectEachVoiceByRule (chords, { Mode::chord, P4, M3, scaleharmony::noKey, engine });
    }
}

// A key whose release never comes (a host that stops its transport without sending it, a
// VST3 host's all-notes-off, which has no way in) is let go when the transport stops or the
// host stops the audio; a key held while the transport plays on, or with no transport
// running at all (a musician playing live), keeps its voice.
TEST (HarmonyFromAKeyboard, AKeyLeftHeldIsLetGoWhenTheTransportStopsOrTheHostStopsTheAudio)
{
    struct Transport : juce::AudioPlayHead
    {
        bool playing = false;
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo position;
            position.setIsPlaying (playing);
            return position;
        }
    };
    struct Case
    {
        const char* what;
        bool playingAtFirst, playingThen, hostResets, keyLetGo;
    };
    const Case cases[] = {
        { "the transport stops", true, false, false, true },
        { "the host stops the audio", true, true, true, true },
        { "the transport plays on", true, true, false, false },
        { "no transport runs", false, false, false, false },
    };

    for (const auto& c : cases)
    {
        // Processed in place through the parts: sung afresh for each case.
        auto input = sungNote (64, 3.0);
        auto processor = makePrepared (rate, block, 1);
        Transport transport;
        transport.playing = c.playingAtFirst;
        processor->setPlayHead (&transport);
        setParameter (*processor, midiID, (float) Mode::notes);
        setParameter (*processor, mixID, 100.0f);
        const auto latency = processor->getLatencySamples();

        const auto third = input.getNumSamples() / 3;
        run (*processor, part (input, 0, third), block, { noteOn (0, 57), noteOn (0, 69) }); // A3 and A4 around E4
        ASSERT_TRUE (processor->getHeldKeys().isHeld (57)) << c.what;

        transport.playing = c.playingThen;
        if (c.hostResets)
            processor->reset();
        const auto after = run (*processor, part (input, third, input.getNumSamples()), block);
        EXPECT_EQ (processor->getHeldKeys().isHeld (57), ! c.keyLetGo) << c.what;
        EXPECT_EQ (processor->getHeldKeys().isHeld (69), ! c.keyLetGo) << c.what;
        const auto from = latency + (int) (0.1 * rate);
        const auto level =
            testsignals::rms (after.getReadPointer (0, from), (std::size_t) (after.getNumSamples() - from));
        if (c.keyLetGo)
            EXPECT_LT (level, 1.0e-4) << c.what << ": no key held, no voice";
        else
            EXPECT_GT (level, 0.05) << c.what << ": the voices sing the keys";
        processor->setPlayHead (nullptr);
    }
}
