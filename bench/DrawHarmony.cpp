// morvane-draw-harmony: draws what harmony in a key, or from a keyboard, does to a melody,
// from a real render: the input's pitch and both voices' pitches over time, on a staff of
// the key's notes, and with --keyboard the MIDI keys held.
//
//   morvane-draw-harmony [--keyboard] OUTPUT.png [--font-dir DIR]
//
// A sung-like melody in C major (with vibrato, notes joined by short glides) goes through
// the processor in C major, with the high voice on a third (M3) and the low voice on a
// fifth (P5), once for each voice with the other turned down. With --keyboard, a melody
// goes through with MIDI on Notes, keys pressed and released along it. The pitch of the
// input and of each voice is then followed by the plug-in's own tracker, every 3 ms.
#include "ProcessorFixture.h"
#include "TrackerSignals.h"
#include "harmony/KeyboardHarmony.h"
#include "harmony/ScaleHarmony.h"

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
constexpr double rate = 48000.0;
constexpr int lowestNote = 50, highestNote = 79; // D3 ... G5

// The pitch heard every hop as a fractional MIDI note, NaN where there is no clear one.
std::vector<float> pitchTrack (const float* audio, int length, int& hop)
{
    PitchTracker tracker;
    tracker.prepare (rate, 8192);
    hop = tracker.hopInputSamples();
    std::vector<float> track;
    for (int pos = 0; pos + hop <= length; pos += hop)
    {
        tracker.process (audio + pos, hop);
        const auto f = tracker.currentFrequency();
        track.push_back (tracker.isVoiced() && f > 0.0f ? 69.0f + 12.0f * std::log2 (f / 440.0f)
                                                        : std::numeric_limits<float>::quiet_NaN());
    }
    return track;
}

// A shifted voice can have a weak fundamental (the stretcher keeps the input's formants, so a
// voice shifted down keeps little below the input's own fundamental), and the tracker then
// now and then hears its octave. Such slips, a jump of an octave from one frame to the next,
// are folded back; no note of the voices moves by more than a fifth. After a silence of
// more than 30 ms (a voice let go), the next note may be anywhere.
void foldOctaveSlips (std::vector<float>& track)
{
    auto last = std::numeric_limits<float>::quiet_NaN();
    int silentFrames = 0;
    for (auto& note : track)
    {
        if (std::isnan (note))
        {
            if (++silentFrames > 10)
                last = std::numeric_limits<float>::quiet_NaN();
            continue;
        }
        silentFrames = 0;
        if (! std::isnan (last) && std::abs (note - last) > 9.0f)
            note -= 12.0f * std::round ((note - last) / 12.0f);
        last = note;
    }
}

// A key held from one time to another, in seconds.
struct HeldKey
{
    int note;
    double from, to;
};

// One voice of the render, lined up with the input (the latency dropped). With keys, MIDI is
// on Notes and the keys go in at their times; without, the voices follow C major.
std::vector<float> renderVoice (const std::vector<float>& input, bool high, const std::vector<HeldKey>& keys)
{
    auto processor = testhost::makePrepared (rate, 512, 1);
    testhost::setParameter (*processor, loIntervalID, 6.0f); // P5
    testhost::setParameter (*processor, hiIntervalID, 3.0f); // M3
    testhost::setParameter (*processor, high ? loVolID : hiVolID, -60.0f);
    testhost::setParameter (*processor, mixID, 100.0f);
    std::vector<testhost::TimedMidi> messages;
    if (keys.empty())
    {
        testhost::setParameter (*processor, keyID, keyParameterValue (0));
        testhost::setParameter (*processor, scaleID, (float) scaleharmony::Scale::major);
    }
    else
    {
        testhost::setParameter (*processor, midiID, (float) keyboardharmony::Mode::notes);
        for (const auto& key : keys)
        {
            messages.push_back (testhost::noteOn ((int) (key.from * rate), key.note));
            messages.push_back (testhost::noteOff ((int) (key.to * rate), key.note));
        }
        std::stable_sort (messages.begin(), messages.end(),
                          [] (const auto& a, const auto& b) { return a.sample < b.sample; });
    }

    const auto latency = processor->getLatencySamples();
    juce::AudioBuffer<float> buffer (1, (int) input.size() + latency);
    buffer.clear();
    buffer.copyFrom (0, 0, input.data(), (int) input.size());
    const auto out = testhost::run (*processor, buffer, 512, messages);
    return { out.getReadPointer (0) + latency, out.getReadPointer (0) + latency + input.size() };
}

juce::Image draw (const std::vector<std::vector<float>>& tracks, double hopSeconds, juce::Typeface::Ptr sans,
                  const std::vector<HeldKey>& keys)
{
    constexpr int width = 1200, height = 620, left = 70, right = 20, top = 60, bottom = 50;
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xFFF7EAD7));
    juce::Font font (sans);
    font.setHeight (15.0f);
    g.setFont (font);

    const auto seconds = (double) tracks[0].size() * hopSeconds;
    const auto xOf = [&] (double t) { return (float) (left + t / seconds * (width - left - right)); };
    const auto yOf = [&] (double note)
    { return (float) (top + (highestNote - note) / (highestNote - lowestNote) * (height - top - bottom)); };

    // A line on every note of C major, named; the tonic darker.
    for (int note = lowestNote; note <= highestNote; ++note)
    {
        if (scaleharmony::degreeOf (note, 0, scaleharmony::Scale::major) < 0)
            continue;
        g.setColour (note % 12 == 0 ? juce::Colour (0x60000000) : juce::Colour (0x25000000));
        g.drawHorizontalLine ((int) yOf (note), (float) left, (float) (width - right));
        g.setColour (juce::Colour (0xFF5A4A3A));
        g.drawText (scaleharmony::noteName (note), 8, (int) yOf (note) - 9, left - 16, 18,
                    juce::Justification::centredRight);
    }
    for (int s = 0; s <= (int) seconds; ++s)
    {
        g.setColour (juce::Colour (0x25000000));
        g.drawVerticalLine ((int) xOf (s), (float) top, (float) (height - bottom));
        g.setColour (juce::Colour (0xFF5A4A3A));
        g.drawText (juce::String (s) + " s", (int) xOf (s) - 30, height - bottom + 8, 60, 18,
                    juce::Justification::centred);
    }

    // The keys held, as a piano roll behind the voices.
    for (const auto& key : keys)
    {
        const auto y = yOf (key.note), halfStep = (yOf (key.note - 1) - y) / 2.0f;
        g.setColour (juce::Colour (0x3A3C8A3C));
        g.fillRoundedRectangle (xOf (key.from), y - halfStep, xOf (key.to) - xOf (key.from), 2.0f * halfStep, 3.0f);
        g.setColour (juce::Colour (0xFF3C8A3C));
        g.drawText (scaleharmony::noteName (key.note), (int) xOf (key.from) + 2, (int) (y - halfStep) - 16, 60, 14,
                    juce::Justification::centredLeft);
    }

    const juce::Colour colours[] = { juce::Colour (0xFF2B2B2B), juce::Colour (0xFFE07301), juce::Colour (0xFF1F5FA8) };
    const char* inKeyNames[] = { "input", "high voice: a 3rd above (M3)", "low voice: a 5th below (P5)" };
    const char* keyboardNames[] = { "input", "high voice: the highest key", "low voice: the lowest key" };
    const auto* names = keys.empty() ? inKeyNames : keyboardNames;
    if (! keys.empty())
    {
        g.setColour (juce::Colour (0x3A3C8A3C));
        g.fillRect (left + 10 + 3 * 300, 18, 24, 12);
        g.setColour (juce::Colour (0xFF3C8A3C));
        g.drawText ("MIDI keys held", left + 40 + 3 * 300, 14, 200, 20, juce::Justification::centredLeft);
    }
    for (size_t k = 0; k < tracks.size(); ++k)
    {
        juce::Path path;
        bool drawing = false;
        for (size_t i = 0; i < tracks[k].size(); ++i)
        {
            const auto note = tracks[k][i];
            if (std::isnan (note) || note < lowestNote - 1 || note > highestNote + 1)
            {
                drawing = false;
                continue;
            }
            const auto x = xOf ((double) i * hopSeconds), y = yOf (note);
            if (drawing)
                path.lineTo (x, y);
            else
                path.startNewSubPath (x, y);
            drawing = true;
        }
        g.setColour (colours[k]);
        g.strokePath (path, juce::PathStrokeType (k == 0 ? 2.5f : 2.0f));
        const auto spacing = keys.empty() ? 330 : 300;
        g.fillRect (left + 10 + (int) k * spacing, 22, 24, 4);
        g.drawText (names[k], left + 40 + (int) k * spacing, 14, spacing - 40, 20, juce::Justification::centredLeft);
    }
    return image;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));
    juce::File fontDir ("/usr/share/fonts/truetype/dejavu");
    if (const auto at = args.indexOf ("--font-dir"); at >= 0 && at + 1 < args.size())
    {
        fontDir = juce::File::getCurrentWorkingDirectory().getChildFile (args[at + 1]);
        args.removeRange (at, 2);
    }
    const auto keyboard = args.contains ("--keyboard");
    args.removeString ("--keyboard");
    if (args.size() != 1 || args[0].startsWith ("-"))
    {
        std::fprintf (stderr, "usage: morvane-draw-harmony [--keyboard] OUTPUT.png [--font-dir DIR]\n");
        return 2;
    }
    juce::MemoryBlock fontData;
    if (! fontDir.getChildFile ("DejaVuSans.ttf").loadFileAsData (fontData))
    {
        std::fprintf (stderr, "morvane-draw-harmony: DejaVuSans.ttf not found in %s (Debian: fonts-dejavu-core)\n",
                      fontDir.getFullPathName().toRawUTF8());
        return 1;
    }
    const auto sans = juce::Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize());

    // In a key: up the scale and down, then a tune that leaps. From a keyboard: a slower tune
    // over chords of two keys, then one key above, one below, and none.
    const std::vector<int> inKeyNotes { 60, 62, 64, 65, 67, 69, 71, 72, 71, 69, 67, 65,
                                        64, 62, 60, 64, 67, 72, 69, 65, 62, 67, 71, 72 };
    const std::vector<int> keyboardNotes { 64, 65, 67, 65, 64, 62, 64, 67, 69, 67, 65, 64, 62, 60 };
    const auto noteSeconds = keyboard ? 0.5 : 0.34;
    std::vector<HeldKey> keys;
    if (keyboard)
        keys = { { 55, 0.0, 1.0 }, { 72, 0.0, 1.0 }, { 57, 1.0, 2.0 },  { 74, 1.0, 2.0 },
                 { 60, 2.0, 3.0 }, { 76, 2.0, 3.0 }, { 59, 3.0, 4.0 },  { 74, 3.0, 4.0 },
                 { 72, 4.0, 5.0 }, { 60, 5.0, 6.0 }, { 55, 6.25, 7.0 }, { 71, 6.25, 7.0 } };
    trackersignals::Style style;
    style.source = trackersignals::Source::sung;
    style.vibratoCents = 25.0;
    const auto input =
        trackersignals::render (trackersignals::legato (keyboard ? keyboardNotes : inKeyNotes, noteSeconds, 0.04), rate,
                                style)
            .audio;

    int hop = 0;
    const auto high = renderVoice (input, true, keys), low = renderVoice (input, false, keys);
    std::vector<std::vector<float>> tracks { pitchTrack (input.data(), (int) input.size(), hop),
                                             pitchTrack (high.data(), (int) high.size(), hop),
                                             pitchTrack (low.data(), (int) low.size(), hop) };
    foldOctaveSlips (tracks[1]);
    foldOctaveSlips (tracks[2]);

    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);
    output.deleteFile();
    juce::FileOutputStream stream (output);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (draw (tracks, hop / rate, sans, keys), stream))
    {
        std::fprintf (stderr, "morvane-draw-harmony: cannot write %s\n", output.getFullPathName().toRawUTF8());
        return 1;
    }
    return 0;
}
