#include "harmony/ChordRecognizer.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using Q = ChordRecognizer::Quality;
constexpr double rate = 48000.0;

double frequencyOf (double note, double tuningCents)
{
    return 440.0 * std::pow (2.0, (note - 69.0 + tuningCents / 100.0) / 12.0);
}

// Adds a harmonic tone (partials at 1/h, as a bowed string or an organ) from `from` for `length`.
void addTone (std::vector<float>& x, std::size_t from, std::size_t length, double hz, float amplitude)
{
    for (int h = 1; h <= 8 && h * hz < 0.45 * rate; ++h)
        for (std::size_t i = 0; i < length && from + i < x.size(); ++i)
        {
            const auto attack = std::min (1.0, (double) i / (0.01 * rate));
            x[from + i] +=
                (float) (attack * amplitude / h * std::sin (testsignals::twoPi * h * hz * (double) i / rate));
        }
}

// Adds a tone whose partials fall off by a ratio each, as a plucked or struck string's more
// nearly do than a bowed one's (a piano's middle notes lose about a third of their amplitude
// from one partial to the next).
void addFallingTone (std::vector<float>& x, std::size_t from, std::size_t length, double hz, float amplitude,
                     double partialRatio)
{
    for (int h = 1; h <= 8 && h * hz < 0.45 * rate; ++h)
        for (std::size_t i = 0; i < length && from + i < x.size(); ++i)
        {
            const auto t = (double) i / rate;
            x[from + i] += (float) (std::min (1.0, t / 0.005) * amplitude * std::pow (partialRatio, h - 1) *
                                    std::sin (testsignals::twoPi * h * hz * t));
        }
}

// Adds a struck string's tone from `from` for `length`, dying away with a time constant of
// `seconds`, its partials falling off as a piano's or a guitar's middle notes' do.
void addDecayingTone (std::vector<float>& x, std::size_t from, std::size_t length, double hz, float amplitude,
                      double seconds)
{
    for (int h = 1; h <= 8 && h * hz < 0.45 * rate; ++h)
        for (std::size_t i = 0; i < length && from + i < x.size(); ++i)
        {
            const auto t = (double) i / rate;
            x[from + i] += (float) (std::min (1.0, t / 0.005) * amplitude * std::exp (-t / seconds) *
                                    std::pow (0.7, h - 1) * std::sin (testsignals::twoPi * h * hz * t));
        }
}

struct Played
{
    int root;
    Q quality;
    bool arpeggio = false;
};

const int intervals[ChordRecognizer::numQualities][4] = {
    { 0, 4, 7, -1 }, { 0, 3, 7, -1 }, { 0, 4, 7, 10 }, { 0, 4, 7, 11 }, { 0, 3, 7, 10 },
    { 0, 3, 6, -1 }, { 0, 4, 8, -1 }, { 0, 2, 7, -1 }, { 0, 5, 7, -1 },
};

// The chord voiced as a keyboard player would: the root in the bass, the tones above it.
void addChord (std::vector<float>& x, std::size_t from, std::size_t length, const Played& c, double tuningCents)
{
    const auto bassNote = 36 + c.root;
    addTone (x, from, length, frequencyOf (bassNote, tuningCents), 0.2f);
    int k = 0;
    for (const auto interval : intervals[c.quality])
    {
        if (interval < 0)
            continue;
        const auto start = from + (c.arpeggio ? (std::size_t) (k++ * 0.12 * rate) : 0);
        addTone (x, start, length - (start - from), frequencyOf (bassNote + 12 + interval, tuningCents), 0.15f);
    }
}
} // namespace

// Block chords and arpeggios of every quality on several roots, with the band 20 cents sharp:
// the chord named right from 250 ms after each onset for at least 95 % of the time.
TEST (ChordRecognizer, NamesEachChordOfTheVocabularySoonAfterItSounds)
{
    std::vector<Played> chords;
    for (int q = 0; q < ChordRecognizer::numQualities; ++q)
        for (const auto root : { 0, 7, 2, 9 })
            chords.push_back ({ (root + 5 * q) % 12, (Q) q, q % 3 == 2 });
    const auto chordSeconds = 1.2;
    const auto length = (std::size_t) (chordSeconds * rate);
    std::vector<float> band (chords.size() * length, 0.0f);
    for (std::size_t i = 0; i < chords.size(); ++i)
        addChord (band, i * length, length, chords[i], 20.0);

    ChordRecognizer recognizer;
    recognizer.prepare (rate);
    int right = 0, counted = 0;
    std::vector<int> wrongByQuality (ChordRecognizer::numQualities, 0);
    std::vector<double> firstRight (chords.size(), -1.0);
    for (std::size_t pos = 0; pos < band.size(); pos += 256)
    {
        recognizer.listen (band.data() + pos, 256);
        const auto at = pos + 256;
        const auto index = at / length, into = at % length;
        if (index < chords.size() && firstRight[index] < 0.0 &&
            recognizer.chord() == ChordRecognizer::Chord { chords[index].root, chords[index].quality })
            firstRight[index] = (double) into / rate;
        if (index >= chords.size() ||
            into < (std::size_t) (0.25 * rate) + (chords[index].arpeggio ? (std::size_t) (0.36 * rate) : 0))
            continue;
        ++counted;
        const ChordRecognizer::Chord expected { chords[index].root, chords[index].quality };
        if (recognizer.chord() == expected)
            ++right;
        else
            ++wrongByQuality[(std::size_t) chords[index].quality];
    }
    EXPECT_GE ((double) right / counted, 0.95) << right << " of " << counted;
    for (int q = 0; q < ChordRecognizer::numQualities; ++q)
        EXPECT_LE (wrongByQuality[(std::size_t) q], counted / ChordRecognizer::numQualities / 10) << "quality " << q;
    EXPECT_NEAR (recognizer.tuningCents(), 20.0, 5.0);
    // Struck together, a chord is named within 250 ms of its onset.
    for (std::size_t i = 0; i < chords.size(); ++i)
    {
        if (chords[i].arpeggio)
            continue;
        EXPECT_GE (firstRight[i], 0.0) << "chord " << i;
        EXPECT_LE (firstRight[i], 0.25) << "s, chord " << i;
    }
}

// Silence, a single note and noise after a chord name nothing new: the chord stays.
TEST (ChordRecognizer, SilenceASingleNoteAndNoiseKeepTheLastChord)
{
    std::vector<float> band ((std::size_t) (4.0 * rate), 0.0f);
    addChord (band, 0, (std::size_t) rate, { 9, Q::minor }, 0.0);
    addTone (band, (std::size_t) (2.0 * rate), (std::size_t) (0.8 * rate), frequencyOf (52, 0.0), 0.3f);
    const auto noise = testsignals::noise ((std::size_t) (0.8 * rate), 5, 0.2f);
    for (std::size_t i = 0; i < noise.size(); ++i)
        band[(std::size_t) (3.0 * rate) + i] += noise[i];

    ChordRecognizer recognizer;
    recognizer.prepare (rate);
    EXPECT_EQ (recognizer.chord().root, -1);
    const ChordRecognizer::Chord aMinor { 9, Q::minor };
    for (std::size_t pos = 0; pos < band.size(); pos += 512)
    {
        recognizer.listen (band.data() + pos, 512);
        if (pos > (std::size_t) (0.5 * rate))
        {
            ASSERT_EQ (recognizer.chord(), aMinor) << (double) pos / rate << " s";
        }
    }
}

// A seventh quieter than its triad's tones (two fifths of their amplitude, a sixth of their
// energy: about what a pianist's Fmaj7 or a guitarist's Em7 gives its one seventh among
// louder chord tones) is named, and the same triad without it stays a triad: from 400 ms after
// each onset (the frame still holds the last chord's seventh before that), at least 95 % of
// the time.
TEST (ChordRecognizer, NamesAQuietSeventhAndNoSeventhThatIsNotPlayed)
{
    struct Voiced
    {
        ChordRecognizer::Chord chord;
        bool seventh;
    };
    std::vector<Voiced> chords;
    for (const auto root : { 5, 0, 9, 2 })
        for (const auto q : { Q::major7, Q::dominant7, Q::minor7 })
        {
            chords.push_back ({ { root, q }, true });
            chords.push_back ({ { root, q == Q::minor7 ? Q::minor : Q::major }, false });
        }
    for (const auto partialRatio : { 0.7, 0.6 })
    {
        const auto length = (std::size_t) (1.5 * rate);
        std::vector<float> band (chords.size() * length, 0.0f);
        for (std::size_t i = 0; i < chords.size(); ++i)
        {
            const auto& c = chords[i].chord;
            const auto root = 36 + c.root, third = c.quality == Q::minor7 || c.quality == Q::minor ? 3 : 4;
            for (const auto note : { root + 12, root + 12 + third, root + 19 })
                addFallingTone (band, i * length, length, frequencyOf (note, 0.0), 0.15f, partialRatio);
            if (chords[i].seventh)
                addFallingTone (band, i * length, length,
                                frequencyOf (root + 12 + (c.quality == Q::major7 ? 11 : 10), 0.0), 0.06f, partialRatio);
        }

        ChordRecognizer recognizer;
        recognizer.prepare (rate);
        std::vector<int> right (chords.size(), 0), counted (chords.size(), 0);
        for (std::size_t pos = 0; pos + 256 <= band.size(); pos += 256)
        {
            recognizer.listen (band.data() + pos, 256);
            const auto at = pos + 256, index = at / length;
            if (index >= chords.size() || at % length < (std::size_t) (0.4 * rate))
                continue;
            ++counted[index];
            right[index] += recognizer.chord() == chords[index].chord ? 1 : 0;
        }
        for (std::size_t i = 0; i < chords.size(); ++i)
            EXPECT_GE ((double) right[i] / counted[i], 0.95)
                << "partials falling by " << partialRatio << ", root " << chords[i].chord.root << ", quality "
                << chords[i].chord.quality << ": " << right[i] << " of " << counted[i];
    }
}

// Strings ringing on from the last chord lend the next one no tones: a D's A ringing under the
// B flat struck after it does not make it B flat major seventh, nor an A's E an F major
// seventh, nor an E's B a C major seventh. The strings die away over a second as they sound,
// and over half a second once the hand has left them, from a fifth of the level they were
// struck at. From 250 ms after the change, at least 95 % of the time.
TEST (ChordRecognizer, TheLastChordRingingOnLendsTheNextNoTones)
{
    struct Change
    {
        int from[3], to[3];
        ChordRecognizer::Chord named;
    };
    const Change changes[] = {
        { { 50, 54, 57 }, { 46, 50, 53 }, { 10, Q::major } },
        { { 45, 49, 52 }, { 41, 45, 48 }, { 5, Q::major } },
        { { 52, 56, 59 }, { 48, 52, 55 }, { 0, Q::major } },
    };
    const auto length = (std::size_t) (1.5 * rate);
    for (const auto& change : changes)
    {
        std::vector<float> band (2 * length, 0.0f);
        for (const auto note : change.from)
        {
            addDecayingTone (band, 0, length, frequencyOf (note, 0.0), 0.15f, 1.0);
            // the same string let go, its phase carried on
            const auto hz = frequencyOf (note, 0.0);
            for (int h = 1; h <= 8; ++h)
                for (std::size_t i = length; i < band.size(); ++i)
                {
                    const auto t = (double) i / rate, since = (double) (i - length) / rate;
                    band[i] += (float) (0.15 * std::exp (-1.5 - since / 0.5) * std::pow (0.7, h - 1) *
                                        std::sin (testsignals::twoPi * h * hz * t));
                }
        }
        for (const auto note : change.to)
            addDecayingTone (band, length, length, frequencyOf (note, 0.0), 0.15f, 1.0);

        ChordRecognizer recognizer;
        recognizer.prepare (rate);
        int right = 0, counted = 0;
        for (std::size_t pos = 0; pos + 256 <= band.size(); pos += 256)
        {
            recognizer.listen (band.data() + pos, 256);
            if (pos + 256 < length + (std::size_t) (0.25 * rate))
                continue;
            ++counted;
            right += recognizer.chord() == change.named ? 1 : 0;
        }
        EXPECT_GE ((double) right / counted, 0.95)
            << "root " << change.named.root << ": " << right << " of " << counted;
    }
}
