/*
 * Tests an offline audio renderer from outside, as a child process judged by its exit code, its
 * printed text and the files in its output folder. The fixture gives each test its own temporary
 * folder; helpers fill it with synthesised tones and MIDI files, runRenderer starts the program on
 * them, and the results are read back as sample buffers. Sound is checked by exact sample
 * comparison where the result is predictable, and by energy or dominant frequency at chosen
 * pitches where the voices are synthesised. Saved states are checked by loading them into a
 * processor created inside the test, so the command line and the plugin must agree on the
 * parameters. Runs within a test share its folder, so file names matter: some are deliberately
 * reused, others must stay distinct.
 */
#include "TestSignals.h"
#include "plugin/PluginProcessor.h"
#include "plugin/Presets.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>

// Runs the built morvane-render as a user would and checks the files it leaves.
namespace
{
// An exit code of -1 with the text "could not start" stands for a program that never ran. That is
// also nonzero, so a test that expects a refusal has to check the message as well as the code.
struct RunResult
{
    int exitCode;
    juce::String output;
};

RunResult runRenderer (const juce::StringArray& args)
{
    // The arguments travel as separate strings, so a path or a preset name containing spaces, such
    // as "Minor Chord", needs no quoting.
    juce::StringArray command { MORVANE_RENDER_PATH };
    command.addArray (args);
    juce::ChildProcess process;
    if (! process.start (command))
        return { -1, "could not start" };
    // Reading comes before waiting: it blocks until the program closes its output, and a program
    // that filled the pipe with nobody reading would never end. The 60 seconds below therefore
    // count only from the end of the output. JUCE captures the error stream along with standard
    // output by default, so error messages arrive in this text too.
    const auto text = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return { (int) process.getExitCode(), text };
}

class Renderer : public ::testing::Test
{
protected:
    // createTempFile only picks a name that is not in use, so the folder still has to be made
    // before a helper can write into it.
    void SetUp() override { dir = juce::File::createTempFile ("morvane-render-test"), dir.createDirectory(); }
    void TearDown() override { dir.deleteRecursively(); }

    // Writes the buffer as a WAV in the test's folder; at the default 32 bits JUCE stores floats,
    // so the samples survive unrounded. The stream appends to an existing file, so a name may be
    // used only once within a test.
    juce::File writeWav (const juce::String& name, const juce::AudioBuffer<float>& audio, double rate = 48000.0,
                         int bits = 32)
    {
        auto file = dir.getChildFile (name);
        juce::WavAudioFormat wav;
        // The writer takes over the stream and completes the header and closes the file when it is
        // destroyed, which happens as this function returns. The caller can thus hand the path
        // straight to another process.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
            new juce::FileOutputStream (file), rate, (unsigned) audio.getNumChannels(), bits, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return file;
    }

    // Decodes a whole file to floats with as many channels as it holds. A file that cannot be
    // opened gives a buffer of no channels and no samples, so callers check the size before they
    // look at samples.
    static juce::AudioBuffer<float> read (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr)
            return {};
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    }

    // A 48 kHz tone of six harmonics, the h-th at 0.25 / h. The peak cannot pass 0.25 * (1 + 1/2 +
    // ... + 1/6) = 0.61, which leaves headroom in integer formats. The right channel is half the
    // left, so swapped or merged channels show up in a sample comparison.
    static juce::AudioBuffer<float> stereoTone (int length, double hz = 200.0)
    {
        juce::AudioBuffer<float> audio (2, length);
        for (int i = 0; i < length; ++i)
        {
            float s = 0.0f;
            for (int h = 1; h <= 6; ++h)
                s += 0.25f / (float) h * (float) std::sin (testsignals::twoPi * hz * h * i / 48000.0);
            audio.setSample (0, i, s);
            audio.setSample (1, i, 0.5f * s);
        }
        return audio;
    }

    // One key event. The sample doubles as the MIDI tick, which is right only for a render at 48
    // kHz, the rate writeMidi sets its tempo for.
    struct Key
    {
        juce::int64 sample;
        int note;
        bool on;
    };

    // A type 1 file whose ticks are samples at 48 kHz (480 a quarter, 10 ms a quarter): a
    // tempo track and a track of keys.
    juce::File writeMidi (const juce::String& name, const std::vector<Key>& keys)
    {
        juce::MidiMessageSequence tempo, notes;
        // The tempo is in microseconds a quarter: 10000 us at 48 kHz is 480 samples, and with 480
        // ticks a quarter one tick is one sample. A key at sample 33301 is thus written at tick
        // 33301 with no rounding.
        tempo.addEvent (juce::MidiMessage::tempoMetaEvent (10000), 0.0);
        for (const auto& k : keys)
            notes.addEvent (k.on ? juce::MidiMessage::noteOn (1, k.note, 0.8f) : juce::MidiMessage::noteOff (1, k.note),
                            (double) k.sample);
        juce::MidiFile midi;
        midi.setTicksPerQuarterNote (480);
        // The order of the tracks shows in the renderer's messages: the tempo is track 1 and the
        // keys track 2, which the check for "track 2 of 2" relies on.
        midi.addTrack (tempo);
        midi.addTrack (notes);
        auto file = dir.getChildFile (name);
        file.deleteFile(); // a stream appends to what is there
        juce::FileOutputStream out (file);
        EXPECT_TRUE (out.openedOk() && midi.writeTo (out, 1));
        return file;
    }

    // Compares the exact set of files in the folder, so a leftover fails the test as surely as a
    // missing file. Hidden files count too, subfolders are not searched, and both lists are sorted
    // because a directory listing has no promised order.
    bool onlyExpectedFiles (const juce::StringArray& names) const
    {
        juce::StringArray found;
        for (const auto& f : dir.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
            found.add (f.getFileName());
        found.sort (false);
        auto expected = names;
        expected.sort (false);
        return found == expected;
    }

    juce::File dir;
};
} // namespace

TEST_F (Renderer, HarmonizesAFileWithTheVoicesAtTheirIntervals)
{
    const auto input = writeWav ("in.wav", stereoTone (96000));
    const auto result =
        runRenderer ({ input.getFullPathName(), dir.getChildFile ("out.wav").getFullPathName(), "--quiet" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto out = read (dir.getChildFile ("out.wav"));
    ASSERT_EQ (out.getNumChannels(), 2);
    EXPECT_EQ (out.getNumSamples(), 96000) << "aligned output has the input's length";

    // Measures 16384 samples from one second in, past the start of the sound and well before the
    // end at 96000. The bins are about 2.9 Hz wide, and 125 Hz lies on no harmonic of the 200 Hz
    // tone, of its lower octave at 100 Hz or of its fifth at about 299.7 Hz, so it serves as the
    // floor.
    const auto* x = out.getReadPointer (0) + 48000;
    const auto octaveDown = testsignals::energyAt (x, 16384, 100.0, 48000.0);
    const auto fifthUp = testsignals::energyAt (x, 16384, 200.0 * exp2f (7.0f / 12.0f), 48000.0);
    const auto between = testsignals::energyAt (x, 16384, 125.0, 48000.0);
    EXPECT_GT (octaveDown, 100.0 * between);
    EXPECT_GT (fifthUp, 100.0 * between);
}

// With the mix at 0 only the two gains act on the signal, so the result can be computed here and
// compared exactly. The 100-sample blocks add that neither the block boundaries nor the latency
// may shift or alter a sample.
TEST_F (Renderer, MixZeroIsTheInputTimesTheGainsSampleForSample)
{
    const auto tone = stereoTone (20000);
    const auto input = writeWav ("in.wav", tone);
    const auto result =
        runRenderer ({ input.getFullPathName(), dir.getChildFile ("out.wav").getFullPathName(), "--mix", "0", "--input",
                       "6", "--output", "-6", "--float", "--quiet", "--block-size", "100" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto out = read (dir.getChildFile ("out.wav"));
    ASSERT_EQ (out.getNumSamples(), 20000);
    // The gains are about 1.995 and 0.501. Each product below is rounded to float, so the
    // expression must apply them in the same order as the processor, input gain first; folding
    // them into one factor could differ in the last bit. The --float option matters as well, since
    // integer output would round the samples.
    const auto gain = exp10f (6.0f / 20.0f), back = exp10f (-6.0f / 20.0f);
    int mismatches = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 20000; ++i)
            mismatches += out.getSample (ch, i) != tone.getSample (ch, i) * gain * back;
    EXPECT_EQ (mismatches, 0);
}

// The first run makes a state from options; the second loads it with no options of its own and
// saves again. Equal blobs show that loading and saving lose nothing, and the processor below
// shows that the blob holds the values asked for.
TEST_F (Renderer, SavedStateRoundTripsThroughTheCommandLine)
{
    const auto input = writeWav ("in.wav", stereoTone (4800));
    const auto first = dir.getChildFile ("first.state"), second = dir.getChildFile ("second.state");
    ASSERT_EQ (runRenderer ({ input.getFullPathName(), dir.getChildFile ("a.wav").getFullPathName(), "--quiet",
                              "--low-interval", "M3", "--mix", "25", "--save-state", first.getFullPathName() })
                   .exitCode,
               0);
    ASSERT_EQ (runRenderer ({ input.getFullPathName(), dir.getChildFile ("b.wav").getFullPathName(), "--quiet",
                              "--state", first.getFullPathName(), "--save-state", second.getFullPathName() })
                   .exitCode,
               0);

    juce::MemoryBlock a, b;
    ASSERT_TRUE (first.loadFileAsData (a));
    ASSERT_TRUE (second.loadFileAsData (b));
    EXPECT_EQ (a, b);

    QBMorvaneAudioProcessor processor;
    processor.setStateInformation (b.getData(), (int) b.getSize());
    // M3 reads back as 3 although a major third spans four semitones, so the raw value of this
    // parameter is not a semitone count.
    EXPECT_EQ (processor.parameterState.getRawParameterValue (loIntervalID)->load(), 3.0f);
    EXPECT_EQ (processor.parameterState.getRawParameterValue (mixID)->load(), 25.0f);
}

// --engine reaches the processor and its saved state, and the summary names the Live
// engine; Studio, the default, renders bit for bit as without the option.
TEST_F (Renderer, TheEngineReachesTheProcessorAndStudioIsTheDefault)
{
    const auto input = writeWav ("in.wav", stereoTone (4800));
    const auto withoutOption = dir.getChildFile ("default.wav"), studio = dir.getChildFile ("studio.wav");
    ASSERT_EQ (
        runRenderer ({ input.getFullPathName(), withoutOption.getFullPathName(), "--quiet", "--float" }).exitCode, 0);
    // This run leaves out --quiet because its printed summary is checked too: the default engine
    // must go unmentioned even when it is named on the command line.
    const auto studioRun =
        runRenderer ({ input.getFullPathName(), studio.getFullPathName(), "--float", "--engine", "studio" });
    ASSERT_EQ (studioRun.exitCode, 0) << studioRun.output;
    EXPECT_FALSE (studioRun.output.contains ("engine")) << studioRun.output;
    const auto a = read (withoutOption), b = read (studio);
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
    // memcmp compares the bits, which is stricter than comparing floats: 0.0 and -0.0 would count
    // as different here.
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        EXPECT_EQ (
            std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()), 0)
            << "channel " << ch;

    const auto state = dir.getChildFile ("live.state");
    // The capitals check that the engine's name is accepted in any case, as the lower-case
    // "studio" was above.
    const auto liveRun = runRenderer ({ input.getFullPathName(), dir.getChildFile ("live.wav").getFullPathName(),
                                        "--engine", "LIVE", "--save-state", state.getFullPathName() });
    ASSERT_EQ (liveRun.exitCode, 0) << liveRun.output;
    EXPECT_TRUE (liveRun.output.contains (", Live engine")) << liveRun.output;
    juce::MemoryBlock saved;
    ASSERT_TRUE (state.loadFileAsData (saved));
    QBMorvaneAudioProcessor processor;
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (processor.parameterState.getRawParameterValue (engineID)->load(), (float) Engine::live);
}

// A preset named on the command line reaches the processor, with the options after it on
// top; a saved state is where the preset starts from, so the preset wins over it. The
// listing has a line for each preset, in the table's order.
TEST_F (Renderer, PresetsReachTheProcessorAndTheListingShowsThemAll)
{
    const auto input = writeWav ("in.wav", stereoTone (4800));
    // The start state carries a low voice volume of 9 dB set by hand. In the third case the preset
    // must replace it, since every parameter is compared with the preset's own values.
    const auto start = dir.getChildFile ("start.state"), saved = dir.getChildFile ("saved.state");
    ASSERT_EQ (runRenderer ({ input.getFullPathName(), dir.getChildFile ("a.wav").getFullPathName(), "--quiet",
                              "--low-vol", "9", "--save-state", start.getFullPathName() })
                   .exitCode,
               0);

    // Options act in the order given. In the first case --mix comes after the preset and gives 80;
    // in the second the preset comes later and puts the mix back to 50. The second also spells the
    // name in lower case, so the lookup has to ignore case.
    const struct
    {
        juce::StringArray options;
        const char* preset;
        float mix;
    } cases[] = {
        { { "--preset", "Minor Chord", "--mix", "80" }, "Minor Chord", 80.0f },
        { { "--mix", "80", "--preset", "minor chord" }, "Minor Chord", 50.0f },
        { { "--state", start.getFullPathName(), "--preset", "Octaves" }, "Octaves", 50.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.options.joinIntoString (" "));
        juce::StringArray args { input.getFullPathName(), dir.getChildFile ("b.wav").getFullPathName(), "--quiet",
                                 "--save-state", saved.getFullPathName() };
        args.addArray (c.options);
        const auto result = runRenderer (args);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        juce::MemoryBlock blob;
        ASSERT_TRUE (saved.loadFileAsData (blob));
        QBMorvaneAudioProcessor processor;
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        const auto* preset = findFactoryPreset (c.preset);
        ASSERT_NE (preset, nullptr);
        // A preset's values stand in the order of kParameters, so one index serves both tables.
        // The mix is taken from the case because it is the one parameter an option may have moved
        // away from the preset.
        for (size_t p = 0; p < (size_t) numParameters; ++p)
        {
            const auto& id = kParameters[p].id;
            EXPECT_EQ (processor.parameterState.getRawParameterValue (id)->load(),
                       id == mixID ? c.mix : preset->values[p])
                << id;
        }
    }

    const auto listing = runRenderer ({ "--list-presets" });
    ASSERT_EQ (listing.exitCode, 0);
    // Trimming the end keeps a final line break from counting as a row in the size check below.
    auto lines = juce::StringArray::fromLines (listing.output.trimEnd());
    // A debug build of the framework announces its version first.
    for (int i = lines.size(); --i >= 0;)
        if (lines[i].startsWith ("JUCE v"))
            lines.remove (i);
    ASSERT_EQ (lines.size(), numFactoryPresets) << listing.output;
    // The space after the name makes the match cover the whole name: a row for a longer name with
    // the same beginning would not pass.
    for (int row = 0; row < numFactoryPresets; ++row)
        EXPECT_TRUE (lines[row].startsWith (juce::String (kFactoryPresets[row].name) + " ")) << lines[row];
}

// The third and the fourth voice and the choir reach the processor and its saved state, and the
// summary names each voice that sings and the choir; a voice that is off is not named.
TEST_F (Renderer, TheThirdAndTheFourthVoiceAndTheChoirReachTheProcessorAndTheSummary)
{
    const auto input = writeWav ("in.wav", stereoTone (4800));
    const auto state = dir.getChildFile ("voices.state");
    // The raw values are not all in the units of the options: a choir of 4 is stored as 2, while
    // an interval of +7 is stored as 7. The pieces of text that end in ", input" also pin the
    // order and show that no further voice stands between the last one named and the input. The
    // third case expects no "centre", since a pan of 0 goes unmentioned.
    const struct
    {
        juce::StringArray options;
        std::vector<std::pair<const juce::String*, float>> values;
        juce::StringArray said, unsaid;
    } cases[] = {
        { { "--voice3", "on", "--voice3-interval", "+7", "--voice3-vol", "-6", "--choir", "4", "--choir-spread", "80" },
          { { &voice3OnID, 1.0f },
            { &voice3IntervalID, 7.0f },
            { &voice3VolID, -6.0f },
            { &voice4OnID, 0.0f },
            { &choirID, 2.0f },
            { &choirSpreadID, 80.0f } },
          { "high P5 up at 0.00 dB, voice 3 P5 up at -6.00 dB, input", ", 4 singers a voice, spread 80.00 %",
            ", voice 3 50 left" },
          { "voice 4" } },
        { { "--preset", "Double Track", "--voice4", "off" },
          { { &voice3OnID, 1.0f }, { &voice3IntervalID, 0.0f }, { &voice4OnID, 0.0f }, { &voice4IntervalID, 0.0f } },
          { "voice 3 unison at -3.00 dB", "voice 3 70 left", "(from the preset \"Double Track\")" },
          { "voice 4", "singers a voice" } },
        { { "--voice4", "on", "--voice4-interval", "unison", "--voice4-pan", "0" },
          { { &voice3OnID, 0.0f }, { &voice4OnID, 1.0f }, { &voice4IntervalID, 0.0f }, { &choirID, 0.0f } },
          { "high P5 up at 0.00 dB, voice 4 unison at 0.00 dB, input" },
          { "voice 3", "centre", "singers a voice" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.options.joinIntoString (" "));
        juce::StringArray args { input.getFullPathName(), dir.getChildFile ("out.wav").getFullPathName(),
                                 "--save-state", state.getFullPathName() };
        args.addArray (c.options);
        const auto result = runRenderer (args);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        // The summary is the first line, or the second when a debug build of JUCE has printed its
        // version before it.
        const auto summary = juce::StringArray::fromLines (result.output)[result.output.startsWith ("JUCE v") ? 1 : 0];
        // None of the cases touches the low voice's interval, so all of them must begin with the
        // octave down; a case that changed it would need its own beginning.
        ASSERT_TRUE (summary.startsWith ("Morvane: low P8 down at ")) << result.output;
        for (const auto& text : c.said)
            EXPECT_TRUE (summary.contains (text)) << text << " in " << summary;
        for (const auto& text : c.unsaid)
            EXPECT_FALSE (summary.contains (text)) << text << " in " << summary;

        juce::MemoryBlock blob;
        ASSERT_TRUE (state.loadFileAsData (blob));
        QBMorvaneAudioProcessor processor;
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        for (const auto& [id, value] : c.values)
            EXPECT_EQ (processor.parameterState.getRawParameterValue (*id)->load(), value) << *id;
    }
}

// An MP3 made by Debian's lame encoder, read through JUCE's own decoder: with the voices
// mixed out the output is the decoded input sample for sample, at its rate and length;
// with the defaults the voices sound at their intervals.
TEST_F (Renderer, ReadsMp3)
{
    // Asks for 16-bit integer samples in place of the helper's default floats as the encoder's
    // input.
    const auto wav = writeWav ("tone.wav", stereoTone (96000), 48000.0, 16);
    const auto mp3 = dir.getChildFile ("tone.mp3");
    juce::ChildProcess lame;
    ASSERT_TRUE (
        lame.start (juce::StringArray { "lame", "--quiet", "-b", "192", wav.getFullPathName(), mp3.getFullPathName() }))
        << "lame (Debian's lame package) is needed to make the MP3";
    const auto lameLog = lame.readAllProcessOutput();
    ASSERT_EQ (lame.getExitCode(), 0u) << lameLog;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (mp3));
    ASSERT_NE (reader, nullptr);
    // JUCE registers its own MP3 decoder only in builds with JUCE_USE_MP3AUDIOFORMAT on, and the
    // format's name tells that this decoder opened the file.
    EXPECT_EQ (reader->getFormatName(), "MP3 file");
    EXPECT_EQ (reader->sampleRate, 48000.0);
    // MP3 is lossy and its encoder pads the sound, so the reference is the decoded file and not
    // the original tone, and its length may exceed 96000 samples.
    const auto decoded = read (mp3);
    ASSERT_EQ (decoded.getNumChannels(), 2);
    ASSERT_GE (decoded.getNumSamples(), 96000) << "the decoder gives at least what was encoded";

    const auto dry = dir.getChildFile ("dry.wav");
    auto result = runRenderer ({ mp3.getFullPathName(), dry.getFullPathName(), "--mix", "0", "--float", "--quiet" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto out = read (dry);
    ASSERT_EQ (out.getNumChannels(), 2);
    ASSERT_EQ (out.getNumSamples(), decoded.getNumSamples());
    int mismatches = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < out.getNumSamples(); ++i)
            mismatches += out.getSample (ch, i) != decoded.getSample (ch, i);
    EXPECT_EQ (mismatches, 0);
    // Two silent buffers would also match sample for sample, so this makes sure there was
    // something to compare. It looks at 4800 samples, 20 periods of the 200 Hz tone, from one
    // second in.
    EXPECT_GT (decoded.getMagnitude (0, 48000, 4800), 0.2f) << "the MP3 holds the tone";

    const auto wet = dir.getChildFile ("wet.wav");
    result = runRenderer ({ mp3.getFullPathName(), wet.getFullPathName(), "--quiet" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto harmonized = read (wet);
    ASSERT_EQ (harmonized.getNumSamples(), decoded.getNumSamples());
    const auto* x = harmonized.getReadPointer (0) + 48000;
    const auto between = testsignals::energyAt (x, 16384, 125.0, 48000.0);
    EXPECT_GT (testsignals::energyAt (x, 16384, 100.0, 48000.0), 100.0 * between);
    EXPECT_GT (testsignals::energyAt (x, 16384, 200.0 * exp2f (7.0f / 12.0f), 48000.0), 100.0 * between);
}

// Every file the cases need is made before the loop, and after each run the folder must still hold
// exactly those files. The checks inside the loop are expectations, not assertions, so one failing
// case does not hide the rest.
TEST_F (Renderer, BadInputFailsWithAMessageAndLeavesNoOutputBehind)
{
    const auto input = writeWav ("in.wav", stereoTone (4800));
    juce::AudioBuffer<float> six (6, 1000);
    six.clear();
    const auto surround = writeWav ("six.wav", six);
    const auto text = dir.getChildFile ("notes.wav");
    text.replaceWithText ("not audio");
    const auto out = dir.getChildFile ("out.wav").getFullPathName();
    // MIDI files: one cut mid-track, one that is text, one marked type 2. Each is refused
    // before the state asked for or the output is begun.
    juce::MemoryBlock midiBytes;
    ASSERT_TRUE (writeMidi ("keys.mid", { { 100, 60, true }, { 4000, 60, false } }).loadFileAsData (midiBytes));
    const auto cut = dir.getChildFile ("cut.mid"), typeTwo = dir.getChildFile ("type2.mid");
    // The last four bytes are the end-of-track event, a zero delta time followed by FF 2F 00. The
    // track's header still announces them, so the track ends before its stated length.
    ASSERT_TRUE (cut.replaceWithData (midiBytes.getData(), midiBytes.getSize() - 4));
    // A Standard MIDI File keeps its type in bytes 8 and 9, high byte first, so a 2 in byte 9
    // turns type 1 into type 2. The cut file was written before this change and remains type 1.
    static_cast<char*> (midiBytes.getData())[9] = 2;
    ASSERT_TRUE (typeTwo.replaceWithData (midiBytes.getData(), midiBytes.getSize()));
    // Asks for a saved state as well, so that a renderer which wrote the state before it checked
    // the MIDI file would leave saved.state behind and fail the check of the folder.
    const auto withMidi = [&] (const juce::File& midi)
    {
        return juce::StringArray { input.getFullPathName(),
                                   out,
                                   "--midi-mode",
                                   "notes",
                                   "--midi",
                                   midi.getFullPathName(),
                                   "--save-state",
                                   dir.getChildFile ("saved.state").getFullPathName() };
    };

    struct Case
    {
        juce::StringArray args;
        const char* message;
    };
    const Case cases[] = {
        { { dir.getChildFile ("missing.wav").getFullPathName(), out }, "no such input file" },
        { { text.getFullPathName(), out }, "cannot read" },
        { { surround.getFullPathName(), out }, "Morvane takes mono or stereo files" },
        { { input.getFullPathName(), input.getFullPathName() }, "the output must not be the input" },
        { { input.getFullPathName(), dir.getChildFile ("nowhere/out.wav").getFullPathName() },
          "the output folder does not exist" },
        { { input.getFullPathName(), dir.getChildFile ("out.mp3").getFullPathName() },
          "the output must end in .wav or .flac" },
        { { input.getFullPathName(), out, "--mix", "200" }, "--mix must lie between" },
        { { input.getFullPathName(), out, "--bogus" }, "unknown option" },
        { withMidi (dir.getChildFile ("missing.mid")), "no such MIDI file" },
        { withMidi (cut), "cut.mid is cut short: track 2 of 2" },
        { { input.getFullPathName(), out, "--midi", cut.getFullPathName() }, "cut.mid is cut short" }, // MIDI off
        { withMidi (text), "notes.wav is not a Standard MIDI File" },
        { withMidi (typeTwo), "type2.mid is a type 2 MIDI file" },
        { { input.getFullPathName(), out, "--midi" }, "--midi needs a value" },
    };

    // Taken before the loop because one case names the input as its own output, which would
    // destroy it if it were not refused first.
    const auto inputBytes = input.loadFileAsString();
    for (const auto& c : cases)
    {
        const auto result = runRenderer (c.args);
        EXPECT_NE (result.exitCode, 0) << c.message;
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        EXPECT_TRUE (onlyExpectedFiles ({ "in.wav", "six.wav", "notes.wav", "keys.mid", "cut.mid", "type2.mid" }))
            << c.message;
    }
    EXPECT_EQ (input.loadFileAsString(), inputBytes) << "the input is never overwritten";
}

namespace
{
bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // The shapes must agree before the samples are compared, or the loop could read past the end
    // of b. Two empty buffers count as equal, so a caller has to check the length to rule out two
    // failed reads.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (! std::equal (a.getReadPointer (ch), a.getReadPointer (ch) + a.getNumSamples(), b.getReadPointer (ch)))
            return false;
    return true;
}

// The first sample of any channel that is not silent, or -1.
int firstSound (const juce::AudioBuffer<float>& audio)
{
    // Samples form the outer loop, so the result is the earliest sound in any channel and not the
    // first one in channel 0. Only exact zero counts as silence.
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            if (audio.getSample (ch, i) != 0.0f)
                return i;
    return -1;
}
} // namespace

// A key held over an A3: with MIDI off the file changes nothing, bit for bit; with Notes and
// the voices alone, there is silence until the key, the high voice on the key's C (in the
// octave nearest the A, C4) while it is held, where without the keys the defaults put a
// fifth (E4), and silence again once it is let go.
TEST_F (Renderer, MidiKeysMoveTheVoicesOnlyWithMidiOn)
{
    constexpr int length = 72000, pressed = 36000, released = 60000;
    const auto input = writeWav ("in.wav", stereoTone (length, 220.0));
    const auto keys = writeMidi ("keys.mid", { { pressed, 72, true }, { released, 72, false } });
    // Renders the same input with the given options and reads the result back. Each call needs its
    // own name so that the three renders do not replace one another.
    const auto render = [&] (const juce::String& name, const juce::StringArray& options)
    {
        juce::StringArray args { input.getFullPathName(), dir.getChildFile (name).getFullPathName(), "--float",
                                 "--quiet" };
        args.addArray (options);
        const auto result = runRenderer (args);
        EXPECT_EQ (result.exitCode, 0) << result.output;
        return read (dir.getChildFile (name));
    };

    const auto plain = render ("plain.wav", {});
    const auto off = render ("off.wav", { "--midi", keys.getFullPathName(), "--midi-mode", "off" });
    const auto notes = render ("notes.wav", { "--midi", keys.getFullPathName(), "--midi-mode", "notes" });
    ASSERT_EQ (plain.getNumSamples(), length);
    EXPECT_TRUE (sameSamples (plain, off)) << "MIDI off: the same render as without --midi";
    EXPECT_FALSE (sameSamples (plain, notes));

    // The input tone runs from the start, so exact silence here also means that none of it reaches
    // the output at the default mix.
    EXPECT_EQ (notes.getMagnitude (0, pressed), 0.0f) << "no key yet, no voices";
    // The 1000 samples after the release, about 21 ms, leave the voice time to fade; the remaining
    // 11000 must be exactly zero.
    EXPECT_EQ (notes.getMagnitude (released + 1000, length - released - 1000), 0.0f) << "the key let go";
    // The window starts 4000 samples after the key, once the voice has settled, and ends at 40000
    // + 16384 = 56384, before the release at 60000.
    const auto held = pressed + 4000;
    const auto c4 = 261.63, e4 = 329.63;
    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE (ch);
        // The two renders are measured at the same two pitches with the roles reversed: the note
        // wanted in one is the reference for the other. Key 72 is C5, yet the pitch expected is
        // C4, three semitones above the A3, since the voice takes the octave nearest the input.
        EXPECT_GT (testsignals::energyAt (notes.getReadPointer (ch, held), 16384, c4, 48000.0),
                   100.0 * testsignals::energyAt (notes.getReadPointer (ch, held), 16384, e4, 48000.0));
        EXPECT_GT (testsignals::energyAt (plain.getReadPointer (ch, held), 16384, e4, 48000.0),
                   100.0 * testsignals::energyAt (plain.getReadPointer (ch, held), 16384, c4, 48000.0));
    }
}

// In blocks of 333, a key on the last sample of a block, on the first of the next, or
// between: the voice opens as far after each as after the others (the latency compensated,
// at the key or one sample on, as its fade begins), so each key acted at its own sample.
TEST_F (Renderer, MidiKeysActAtTheirSampleWithinTheBlock)
{
    const auto input = writeWav ("in.wav", stereoTone (48000, 220.0));
    // 33300 is 100 * 333, so a block begins there. The keys fall on the last sample of the block
    // before, the first and second samples of this one, its middle (166 samples in) and its last
    // (332 in).
    const int pressedAt[] = { 33299, 33300, 33301, 33466, 33632 };
    std::optional<int> delay;
    for (const auto at : pressedAt)
    {
        SCOPED_TRACE (at);
        const auto keys = writeMidi ("keys.mid", { { at, 72, true } });
        const auto out = dir.getChildFile ("out.wav");
        const auto result =
            runRenderer ({ input.getFullPathName(), out.getFullPathName(), "--float", "--quiet", "--block-size", "333",
                           "--midi", keys.getFullPathName(), "--midi-mode", "notes" });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        // If no sound came, firstSound gives -1 and the difference is far below zero, which the
        // next check catches.
        const auto onset = firstSound (read (out)) - at;
        EXPECT_GE (onset, 0);
        EXPECT_LE (onset, 1);
        // On the first pass there is no earlier delay and value_or compares the onset with itself;
        // from then on each key is held to the delay of the one before.
        EXPECT_EQ (onset, delay.value_or (onset)) << "the same delay for every key";
        delay = onset;
    }
}

// --sidechain plays a band's part into the sidechain, at its own rate and length: a mono F major
// chord at 44.1 kHz, shorter than the 48 kHz input, under an A3. In Sidechain mode the high
// voice (a major third up) sings the chord's C4, where without the band it sings the knob's
// C#4, and it stays on C4 past the band's end. A file that is missing or has three channels is
// refused, and nothing is written.
TEST_F (Renderer, TheSidechainFileReachesTheVoicesAtItsOwnRateAndLength)
{
    const auto input = writeWav ("in.wav", stereoTone (48000 * 3, 220.0));
    // Two seconds at 44.1 kHz against three seconds of input at 48 kHz, so the last second of the
    // render has no band under it. Reading the file without resampling would raise its pitches by
    // 48000 / 44100, about one and a half semitones.
    juce::AudioBuffer<float> band (1, 44100 * 2);
    for (int i = 0; i < band.getNumSamples(); ++i)
    {
        float s = 0.0f;
        for (const auto hz : { 87.31, 220.0, 261.63, 349.23 }) // F2 A3 C4 F4
            for (int h = 1; h <= 4; ++h)
                s += 0.05f / (float) h * (float) std::sin (testsignals::twoPi * hz * h * i / 44100.0);
        band.setSample (0, i, s);
    }
    const auto bandFile = writeWav ("band.wav", band, 44100.0);
    const auto render = [&] (const juce::String& name, bool withBand)
    {
        // The low voice is turned down to -60 dB so that the high voice stands out in the
        // measurement. Without --quiet the run prints the sidechain line checked below, where
        // 88200 samples at 44100 Hz make the 2.00 s.
        juce::StringArray args { input.getFullPathName(),
                                 dir.getChildFile (name).getFullPathName(),
                                 "--float",
                                 "--midi-mode",
                                 "sidechain",
                                 "--high-interval",
                                 "M3",
                                 "--low-vol",
                                 "-60" };
        if (withBand)
            args.addArray ({ "--sidechain", bandFile.getFullPathName() });
        const auto result = runRenderer (args);
        EXPECT_EQ (result.exitCode, 0) << result.output;
        if (withBand)
        {
            EXPECT_TRUE (result.output.contains ("sidechain: " + bandFile.getFullPathName() +
                                                 ", 1 ch at 44100 Hz resampled to 48000, 2.00 s"))
                << result.output;
        }
        return read (dir.getChildFile (name));
    };
    const auto heard = render ("with-band.wav", true), alone = render ("alone.wav", false);
    // Searches only between 245 and 295 Hz. That leaves out the input's 220 Hz and its harmonics
    // from 440 Hz up but holds both possible answers, 261.6 Hz for the chord's C4 and 277.2 Hz for
    // a major third above 220 Hz. The span from one time to the other has to lie inside the
    // three-second render.
    const auto highVoiceAt = [] (const juce::AudioBuffer<float>& out, double from, double to)
    {
        const auto start = (int) (from * 48000.0);
        return testsignals::dominantFrequency (out.getReadPointer (0) + start, (std::size_t) ((to - from) * 48000.0),
                                               48000.0, 245.0, 295.0);
    };
    EXPECT_NEAR (highVoiceAt (heard, 1.0, 1.9), 261.6, 2.0) << "on the band's chord";
    // Starts 0.3 s after the band stops and ends before the input does, so a voice that fell back
    // to the knob's interval would show up as 277.2 Hz.
    EXPECT_NEAR (highVoiceAt (heard, 2.3, 2.9), 261.6, 2.0) << "past the band's end";
    EXPECT_NEAR (highVoiceAt (alone, 1.0, 1.9), 277.2, 2.0) << "without the band, the knob's interval";

    // The two refused runs write to names of their own, x.wav and y.wav, so the checks at the end
    // can tell which of them left a file.
    const auto missing = runRenderer ({ input.getFullPathName(), dir.getChildFile ("x.wav").getFullPathName(),
                                        "--sidechain", dir.getChildFile ("none.wav").getFullPathName() });
    EXPECT_NE (missing.exitCode, 0);
    EXPECT_TRUE (missing.output.contains ("no such sidechain file")) << missing.output;
    juce::AudioBuffer<float> silence (3, 4800);
    silence.clear();
    const auto threeChannels = writeWav ("three.wav", silence);
    const auto refused = runRenderer ({ input.getFullPathName(), dir.getChildFile ("y.wav").getFullPathName(),
                                        "--sidechain", threeChannels.getFullPathName() });
    EXPECT_NE (refused.exitCode, 0);
    EXPECT_TRUE (refused.output.contains ("must be mono or stereo")) << refused.output;
    EXPECT_FALSE (dir.getChildFile ("x.wav").exists());
    EXPECT_FALSE (dir.getChildFile ("y.wav").exists());
}
