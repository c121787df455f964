#include "LiveMeasures.h"
#include "ProcessorFixture.h"
#include "TestSignals.h"
#include "TrackerSignals.h"
#include "harmony/KeyboardHarmony.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// Harmony from the band: a singer on the main input, a band's chords on the sidechain, and the
// voices on the chords' tones by Chord mode's rule, found by listening to the output.
using namespace testhost;
using keyboardharmony::Mode;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;
constexpr double chordSeconds = 1.5;
using namespace intervals;

// A chord as a keyboard player voices it: the root in the bass, the tones above, each a
// keyboard's note struck at the chord's start.
void addChord (std::vector<float>& band, std::size_t from, std::size_t length, int root, const std::vector<int>& tones)
{
    std::vector<int> notes { 36 + root };
    for (const auto tone : tones)
        notes.push_back (60 + tone);
    for (const auto note : notes)
        testsignals::addKeyboardNote (band, from, length, trackersignals::frequencyOf (note), rate);
}

struct Take
{
    std::vector<float> singer, band;
    std::vector<keyboardharmony::PitchClasses> chords; // one for each chordSeconds
};

// A sung E4 held throughout, over C major, A minor, F major 7 and G7.
Take take()
{
    Take t;
    const struct
    {
        int root;
        std::vector<int> tones;
    } progression[] = { { 0, { 0, 4, 7 } }, { 9, { 9, 12, 16 } }, { 5, { 5, 9, 12, 16 } }, { 7, { 7, 11, 14, 17 } } };
    const auto chordLength = (std::size_t) (chordSeconds * rate);
    const auto length = chordLength * std::size (progression);
    t.band.assign (length, 0.0f);
    for (std::size_t c = 0; c < std::size (progression); ++c)
    {
        addChord (t.band, c * chordLength, chordLength, progression[c].root, progression[c].tones);
        keyboardharmony::PitchClasses classes = 0;
        for (const auto tone : progression[c].tones)
            classes |= keyboardharmony::pitchClassBit (tone);
        t.chords.push_back (classes);
    }
    trackersignals::Style style;
    style.source = trackersignals::Source::sung;
    style.vibratoCents = 0.0;
    t.singer = trackersignals::render ({ { 64, (double) length / rate } }, rate, style).audio;
    t.singer.resize (length, 0.0f);
    return t;
}

// The voices only, one of them heard, on the engine without latency; the singer in the main
// input's one channel, the band in both of the sidechain's.
std::vector<float> render (const Take& t, Mode mode, bool high, bool withBand = true)
{
    auto processor = std::make_unique<QBMorvaneAudioProcessor>();
    setChannels (*processor, 1, 1, 2);
    setParameter (*processor, engineID, (float) Engine::live);
    setParameter (*processor, midiID, (float) mode);
    setParameter (*processor, loIntervalID, (float) m3);
    setParameter (*processor, hiIntervalID, (float) M3);
    setParameter (*processor, mixID, 100.0f);
    setParameter (*processor, high ? loVolID : hiVolID, -60.0f);
    processor->prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (3, (int) t.singer.size());
    buffer.clear();
    buffer.copyFrom (0, 0, t.singer.data(), (int) t.singer.size());
    if (withBand)
        for (int ch = 1; ch < 3; ++ch)
            buffer.copyFrom (ch, 0, t.band.data(), (int) t.band.size());
    const auto out = run (*processor, buffer, block);
    return { out.getReadPointer (0), out.getReadPointer (0) + out.getNumSamples() };
}
} // namespace

// On each chord, from 300 ms after it is struck until the next, each voice sings the chord's
// tone its interval names from the note sung, as Chord mode's rule says; and it gets there
// within 300 ms of the chord's onset.
TEST (BandHarmony, TheVoicesSingTheChordsTheBandPlaysOnTheSidechain)
{
    const auto t = take();
    const auto chordLength = (std::size_t) (chordSeconds * rate);
    constexpr int window = 1200, hop = 240;
    for (const auto high : { false, true })
    {
        SCOPED_TRACE (high ? "high voice" : "low voice");
        const auto voice = render (t, Mode::sidechain, high);
        for (std::size_t c = 0; c < t.chords.size(); ++c)
        {
            const auto shift = keyboardharmony::chordToneShift (t.chords[c], 64, high ? 4 : -3);
            const auto expected = 64.0 + shift;
            SCOPED_TRACE ("chord " + std::to_string (c) + ", expected note " + std::to_string ((int) expected));
            const auto onset = c * chordLength;
            std::optional<double> reached;
            for (auto at = onset; at + (std::size_t) window + 1000 < onset + chordLength; at += hop)
            {
                const auto heard = livemeasures::pitchNear (voice.data() + at, window, rate, expected);
                const auto settled = at >= onset + (std::size_t) (0.3 * rate);
                if (! reached && std::abs (heard - expected) < 0.3)
                    reached = (double) (at + (std::size_t) window - onset) / rate;
                if (settled)
                {
                    EXPECT_NEAR (heard, expected, 0.2) << "at " << (double) at / rate << " s";
                }
            }
            ASSERT_TRUE (reached.has_value());
            EXPECT_LE (*reached, 0.3);
            std::printf ("[ band ] %s voice on chord %zu's tone %.0f ms after its onset\n", high ? "high" : "low", c,
                         1000.0 * *reached);
        }
    }
}

// Before a chord is heard, and with the sidechain silent, the voices follow the knobs as in
// Chord mode before any key: the same samples. A sidechain on and silent, with MIDI off,
// changes nothing either.
TEST (BandHarmony, ASilentSidechainChangesNothing)
{
    const auto t = take();
    EXPECT_TRUE (render (t, Mode::sidechain, true, false) == render (t, Mode::chord, true, false));
    EXPECT_TRUE (render (t, Mode::off, false, true) == render (t, Mode::off, false, false));

    auto without = makePrepared (rate, block, 1);
    juce::AudioBuffer<float> mono (1, (int) t.singer.size());
    mono.copyFrom (0, 0, t.singer.data(), (int) t.singer.size());
    const auto alone = run (*without, mono, block);
    auto with = std::make_unique<QBMorvaneAudioProcessor>();
    setChannels (*with, 1, 1, 2);
    with->prepareToPlay (rate, block);
    juce::AudioBuffer<float> withSilence (3, (int) t.singer.size());
    withSilence.clear();
    withSilence.copyFrom (0, 0, t.singer.data(), (int) t.singer.size());
    const auto out = run (*with, withSilence, block);
    EXPECT_TRUE (std::equal (alone.getReadPointer (0), alone.getReadPointer (0) + alone.getNumSamples(),
                             out.getReadPointer (0)));
}
