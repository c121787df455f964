// morvane-draw-harmony: draws what harmony in a key, or from a keyboard, or from the band,
// does to a melody, from a real render: the input's pitch and both voices' pitches over time,
// on a staff of the key's notes; with --keyboard the MIDI keys held; with --band, above the
// staff, the chroma of a piano's chords on the sidechain over time and the chord the plug-in
// named from them.
//
//   morvane-draw-harmony [--keyboard | --band] OUTPUT.png [--font-dir DIR]
//
// With --band, the piano is Debian's fluidsynth playing its General MIDI sound font
// (fluid-soundfont-gm) from a MIDI file written here, without reverb or chorus, as a keyboard
// player's line output is; the voices follow its chords in Sidechain mode, the low one on the
// chord's tone nearest a third below the note sung and the high one nearest a third above.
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

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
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

// The chord the plug-in named from the band, from a time on, in seconds.
struct NamedChord
{
    double from;
    ChordRecognizer::Chord chord;
};

// One voice of the render, lined up with the input (the latency dropped). With keys, MIDI is
// on Notes and the keys go in at their times; with a band, MIDI is on Sidechain and the band
// plays into the sidechain, and the chords named are kept in `named`; with neither, the voices
// follow C major.
std::vector<float> renderVoice (const std::vector<float>& input, bool high, const std::vector<HeldKey>& keys,
                                const std::vector<float>* band = nullptr, std::vector<NamedChord>* named = nullptr)
{
    auto processor = std::make_unique<QBMorvaneAudioProcessor>();
    testhost::setChannels (*processor, 1, 1, band != nullptr ? 2 : 0);
    testhost::setParameter (*processor, loIntervalID, band != nullptr ? 2.0f : 6.0f); // m3 or P5
    testhost::setParameter (*processor, hiIntervalID, 3.0f);                          // M3
    testhost::setParameter (*processor, high ? loVolID : hiVolID, -60.0f);
    testhost::setParameter (*processor, mixID, 100.0f);
    processor->setNonRealtime (true);
    processor->prepareToPlay (rate, 512);
    std::vector<testhost::TimedMidi> messages;
    if (band != nullptr)
    {
        testhost::setParameter (*processor, midiID, (float) keyboardharmony::Mode::sidechain);
        const auto latency = processor->getLatencySamples();
        juce::AudioBuffer<float> buffer (3, (int) input.size() + latency);
        buffer.clear();
        buffer.copyFrom (0, 0, input.data(), (int) input.size());
        for (int ch = 1; ch < 3; ++ch)
            buffer.copyFrom (ch, 0, band->data(), (int) std::min (band->size(), input.size()));
        juce::MidiBuffer midi;
        for (int pos = 0; pos < buffer.getNumSamples(); pos += 512)
        {
            const auto n = std::min (512, buffer.getNumSamples() - pos);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 3, pos, n);
            processor->processBlock (view, midi);
            const auto chord = processor->getBandChord();
            if (named != nullptr && (named->empty() || named->back().chord != chord))
                named->push_back ({ (double) (pos + n) / rate, chord });
        }
        return { buffer.getReadPointer (0) + latency, buffer.getReadPointer (0) + latency + input.size() };
    }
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

// The band's chroma, every `chromaHop` samples: the energy of its spectrum's bins from 55 Hz to
// 2 kHz in each pitch class, over a frame of 4096 samples, as a share of the frame's
// strongest class.
constexpr int chromaHop = 1024;
std::vector<std::array<float, 12>> chromaOf (const std::vector<float>& band)
{
    constexpr int order = 12, size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> data (2 * size);
    std::vector<std::array<float, 12>> frames;
    for (std::size_t at = 0; at + size <= band.size(); at += chromaHop)
    {
        std::fill (data.begin(), data.end(), 0.0f);
        for (int i = 0; i < size; ++i)
            data[(std::size_t) i] = band[at + (std::size_t) i] *
                                    (0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * i / size));
        fft.performFrequencyOnlyForwardTransform (data.data());
        std::array<float, 12> classes {};
        for (int k = 1; k < size / 2; ++k)
        {
            const auto hz = k * rate / size;
            if (hz < 55.0 || hz > 2000.0)
                continue;
            const auto pitchClass = ((int) std::lround (69.0 + 12.0 * std::log2 (hz / 440.0)) % 12 + 12) % 12;
            classes[(std::size_t) pitchClass] += data[(std::size_t) k] * data[(std::size_t) k];
        }
        const auto strongest = *std::max_element (classes.begin(), classes.end());
        for (auto& c : classes)
            c = strongest > 0.0f ? c / strongest : 0.0f;
        frames.push_back (classes);
    }
    return frames;
}

juce::String chordName (ChordRecognizer::Chord chord)
{
    if (chord.root < 0)
        return "-";
    static constexpr const char* suffixes[] = { "", "m", "7", "maj7", "m7", "dim", "aug", "sus2", "sus4" };
    return juce::String (scaleharmony::noteName (60 + chord.root)).dropLastCharacters (1) +
           suffixes[juce::jlimit (0, 8, (int) chord.quality)];
}

juce::Image draw (const std::vector<std::vector<float>>& tracks, double hopSeconds, juce::Typeface::Ptr sans,
                  const std::vector<HeldKey>& keys, const std::vector<std::array<float, 12>>* chroma = nullptr,
                  const std::vector<NamedChord>* named = nullptr,
                  const std::vector<std::pair<double, juce::String>>* played = nullptr)
{
    // With the band, its chroma and the chords named take a band above the staff.
    const auto chromaHeight = chroma != nullptr ? 250 : 0;
    const int width = 1200, height = 620 + chromaHeight, left = 70, right = 20, top = 60 + chromaHeight, bottom = 50;
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xFFF7EAD7));
    juce::Font font (sans);
    font.setHeight (15.0f);
    g.setFont (font);

    const auto seconds = (double) tracks[0].size() * hopSeconds;
    const auto xOf = [&] (double t) { return (float) (left + t / seconds * (width - left - right)); };

    if (chroma != nullptr)
    {
        // Twelve rows, C at the bottom, each frame's classes shaded by their share.
        constexpr int chromaTop = 60, rowHeight = 12;
        for (std::size_t f = 0; f < chroma->size(); ++f)
        {
            const auto x0 = xOf ((double) f * chromaHop / rate), x1 = xOf ((double) (f + 1) * chromaHop / rate);
            for (int pc = 0; pc < 12; ++pc)
            {
                const auto share = (*chroma)[f][(std::size_t) pc];
                g.setColour (juce::Colour (0xFF7A1E14).withAlpha (share));
                g.fillRect (x0, (float) (chromaTop + (11 - pc) * rowHeight), x1 - x0 + 0.5f, (float) rowHeight);
            }
        }
        g.setColour (juce::Colour (0xFF5A4A3A));
        for (int pc = 0; pc < 12; ++pc)
            g.drawText (juce::String (scaleharmony::noteName (60 + pc)).dropLastCharacters (1), 8,
                        chromaTop + (11 - pc) * rowHeight - 3, left - 16, rowHeight + 6,
                        juce::Justification::centredRight);
        g.drawText ("the sidechain's chroma", left, chromaTop - 22, 400, 18, juce::Justification::centredLeft);
        // The chords played, at their onsets, and under them the chord named, from when it was.
        const auto playedY = chromaTop + 12 * rowHeight + 8, namedY = playedY + 34;
        g.drawText ("played", 8, playedY, left - 16, 18, juce::Justification::centredRight);
        g.drawText ("named", 8, namedY, left - 16, 18, juce::Justification::centredRight);
        for (const auto& [from, name] : *played)
        {
            g.setColour (juce::Colour (0xFF3C8A3C));
            g.drawVerticalLine ((int) xOf (from), (float) chromaTop, (float) (playedY + 18));
            g.drawText (name, (int) xOf (from) + 4, playedY, 80, 18, juce::Justification::centredLeft);
        }
        for (std::size_t i = 0; i < named->size(); ++i)
        {
            const auto& n = (*named)[i];
            if (n.chord.root < 0)
                continue;
            g.setColour (juce::Colour (0xFFE07301));
            g.drawVerticalLine ((int) xOf (n.from), (float) namedY - 4, (float) (namedY + 22));
            // A chord named for a moment only is marked, its name left out where the next would
            // cover it.
            const auto until = i + 1 < named->size() ? (*named)[i + 1].from : seconds;
            if (until - n.from >= 0.25)
                g.drawText (chordName (n.chord), (int) xOf (n.from) + 4, namedY, 80, 18,
                            juce::Justification::centredLeft);
        }
    }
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
    const char* bandNames[] = { "note sung", "high voice: the chord's tone near a 3rd above",
                                "low voice: the chord's tone near a 3rd below" };
    const auto* names = chroma != nullptr ? bandNames : keys.empty() ? inKeyNames : keyboardNames;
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
        const auto legendY = chroma != nullptr ? top - 30 : 14;
        const auto wide = chroma != nullptr ? 380 : spacing;
        g.fillRect (left + 10 + (int) k * wide, legendY + 8, 24, 4);
        g.drawText (names[k], left + 40 + (int) k * wide, legendY, wide - 40, 20, juce::Justification::centredLeft);
    }
    return image;
}
// A piano's chords, played by fluidsynth, under a sung melody in C; the voices follow the chords
// heard on the sidechain.
int drawBand (const juce::String& outputPath, juce::Typeface::Ptr sans)
{
    struct Bar
    {
        const char* name;
        std::vector<int> notes;
    };
    const Bar bars[] = { { "C", { 48, 60, 64, 67 } },
                         { "Am", { 45, 60, 64, 69 } },
                         { "Fmaj7", { 41, 60, 64, 65, 69 } },
                         { "G7", { 43, 59, 62, 65, 67 } },
                         { "C", { 48, 60, 64, 67 } } };
    constexpr double barSeconds = 1.5;
    const juce::TemporaryFile midiFile (".mid"), bandFile (".wav");
    {
        juce::MidiMessageSequence track;
        for (std::size_t b = 0; b < std::size (bars); ++b)
            for (const auto note : bars[b].notes)
            {
                const auto from = b * barSeconds * 960.0, to = (b + 1) * barSeconds * 960.0 - 20.0;
                track.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 90), from);
                track.addEvent (juce::MidiMessage::noteOff (1, note), to);
            }
        track.updateMatchedPairs();
        juce::MidiFile file;
        file.setTicksPerQuarterNote (480); // at 120 bpm, 960 ticks a second
        file.addTrack (track);
        juce::FileOutputStream out (midiFile.getFile());
        if (! out.openedOk() || ! file.writeTo (out))
        {
            std::fprintf (stderr, "morvane-draw-harmony: cannot write the band's MIDI file\n");
            return 1;
        }
    }
    juce::ChildProcess fluidsynth;
    const juce::StringArray command { "fluidsynth",
                                      "-n",
                                      "-i",
                                      "-q",
                                      "-R",
                                      "0",
                                      "-C",
                                      "0",
                                      "-g",
                                      "0.6",
                                      "-r",
                                      "48000",
                                      "-F",
                                      bandFile.getFile().getFullPathName(),
                                      "-T",
                                      "wav",
                                      "/usr/share/sounds/sf2/FluidR3_GM.sf2",
                                      midiFile.getFile().getFullPathName() };
    if (! fluidsynth.start (command) || ! fluidsynth.waitForProcessToFinish (60000) || fluidsynth.getExitCode() != 0)
    {
        std::fprintf (stderr, "morvane-draw-harmony: fluidsynth could not play the band (Debian: fluidsynth, "
                              "fluid-soundfont-gm)\n");
        return 1;
    }
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (bandFile.getFile()));
    if (reader == nullptr)
        return 1;
    const auto length = (int) (barSeconds * (double) std::size (bars) * rate);
    juce::AudioBuffer<float> stereo (2, length);
    reader->read (&stereo, 0, length, 0, true, true);
    std::vector<float> piano ((std::size_t) length);
    for (int i = 0; i < length; ++i)
        piano[(std::size_t) i] = 0.5f * (stereo.getSample (0, i) + stereo.getSample (1, i));

    trackersignals::Style style;
    style.source = trackersignals::Source::sung;
    style.vibratoCents = 25.0;
    const std::vector<int> melody { 64, 67, 64, 69, 64, 60, 65, 69, 64, 67, 65, 62, 64, 60, 64 };
    auto input = trackersignals::render (trackersignals::legato (melody, 0.5, 0.04), rate, style).audio;
    input.resize ((std::size_t) length, 0.0f);

    std::vector<NamedChord> named;
    const auto high = renderVoice (input, true, {}, &piano, &named), low = renderVoice (input, false, {}, &piano);
    int hop = 0;
    std::vector<std::vector<float>> tracks { pitchTrack (input.data(), (int) input.size(), hop),
                                             pitchTrack (high.data(), (int) high.size(), hop),
                                             pitchTrack (low.data(), (int) low.size(), hop) };
    foldOctaveSlips (tracks[1]);
    foldOctaveSlips (tracks[2]);
    std::vector<std::pair<double, juce::String>> played;
    for (std::size_t b = 0; b < std::size (bars); ++b)
        played.emplace_back ((double) b * barSeconds, bars[b].name);
    for (const auto& n : named)
        std::printf ("%.3f s: %s\n", n.from, chordName (n.chord).toRawUTF8());

    const auto chroma = chromaOf (piano);
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (outputPath);
    output.deleteFile();
    juce::FileOutputStream stream (output);
    juce::PNGImageFormat png;
    if (! stream.openedOk() ||
        ! png.writeImageToStream (draw (tracks, hop / rate, sans, {}, &chroma, &named, &played), stream))
    {
        std::fprintf (stderr, "morvane-draw-harmony: cannot write %s\n", output.getFullPathName().toRawUTF8());
        return 1;
    }
    return 0;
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
    const auto band = args.contains ("--band");
    args.removeString ("--band");
    if (args.size() != 1 || args[0].startsWith ("-") || (band && keyboard))
    {
        std::fprintf (stderr, "usage: morvane-draw-harmony [--keyboard | --band] OUTPUT.png [--font-dir DIR]\n");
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

    if (band)
        return drawBand (args[0], sans);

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
