// morvane-render: runs audio files through the Morvane processor exactly as a host
// would (prepareToPlay, processBlock in host-sized blocks, releaseResources).
#include "MidiInput.h"
#include "ProcessorHost.h"
#include "RenderOptions.h"
#include "harmony/ScaleHarmony.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <unistd.h>

namespace
{
// Renders an audio file offline: main turns the arguments into options, answers the listing
// requests itself, and otherwise calls render. That checks the input, reads any MIDI and sidechain
// at the input's rate, sets the processor up, then feeds it block after block and passes the
// result to a writer. The writer fills a temporary file beside the output, which takes the
// output's name only once it is complete. Problems found on the way go through fail, which throws
// the one-line reason up to main; render's catch block deletes the temporary file as the error
// passes.
struct RenderError
{
    juce::String message;
};

// Being noreturn, it lets callers use a pointer or optional straight after the check that calls
// it, with no else branch.
[[noreturn]] void fail (const juce::String& message) { throw RenderError { message }; }

// The band's part for the sidechain, read whole, in two channels (a mono file in both) at the
// input's rate: resampled through a windowed sinc if its own differs.
struct Sidechain
{
    // Empty when no sidechain was given, so its sample count is then 0.
    juce::AudioBuffer<float> audio;
    // The file's own channel count, 1 or 2, kept for the printed summary; audio has two channels
    // either way.
    int channels = 0;
    double fileRate = 0.0;
};

// Takes the caller's format manager, which must already have its formats registered. The whole
// part is held in memory, so that render can copy any block from it by position.
Sidechain readSidechain (juce::AudioFormatManager& formats, const juce::File& file, double rate)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        fail ("cannot read the sidechain " + file.getFullPathName() + " as WAV, AIFF, FLAC, Ogg Vorbis or MP3");
    Sidechain sidechain;
    sidechain.channels = (int) reader->numChannels;
    sidechain.fileRate = reader->sampleRate;
    if (sidechain.channels < 1 || sidechain.channels > 2)
        fail ("the sidechain must be mono or stereo; " + file.getFileName() + " has " +
              juce::String (sidechain.channels) + " channels");
    // The same limits as render sets for the input's rate. The check comes before the rate is used
    // as a divisor's partner in the resampling ratio below.
    if (sidechain.fileRate < FastRubberBandPitchShifter::minSampleRate ||
        sidechain.fileRate > FastRubberBandPitchShifter::maxSampleRate)
        fail ("the sidechain must run at 8000 to 384000 Hz; " + file.getFileName() + " is at " +
              juce::String (sidechain.fileRate) + " Hz");
    if (reader->lengthInSamples > (juce::int64) 1 << 31)
        fail ("the sidechain " + file.getFileName() + " is too long");

    const auto length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> read (2, length);
    reader->read (&read, 0, length, 0, true, true);
    if (sidechain.channels == 1)
        read.copyFrom (1, 0, read, 0, 0, length);
    // At equal rates the samples are handed over untouched, without a pass through the
    // interpolator.
    if (sidechain.fileRate == rate)
    {
        sidechain.audio = std::move (read);
        return sidechain;
    }

    // Input samples used per output sample: a 96000 Hz file for a 48000 Hz render gives 2.0, so
    // 1000 samples become 500. The floor drops a last fraction of a sample.
    const auto ratio = sidechain.fileRate / rate;
    const auto resampledLength = (int) std::floor ((double) length / ratio);
    sidechain.audio.setSize (2, resampledLength);
    // The interpolator reads a few samples ahead of what it writes: the file's end is padded.
    juce::AudioBuffer<float> padded (2, length + 64);
    padded.clear();
    for (int ch = 0; ch < 2; ++ch)
    {
        padded.copyFrom (ch, 0, read, ch, 0, length);
        // An interpolator carries the latest samples of its signal from call to call, so each
        // channel gets a fresh one.
        juce::WindowedSincInterpolator interpolator;
        interpolator.process (ratio, padded.getReadPointer (ch), sidechain.audio.getWritePointer (ch), resampledLength);
    }
    return sidechain;
}

using processorhost::plainValue;
using processorhost::setParameter;

// The order decides who wins: the saved state goes in first, then the values the options give are
// laid over it. A parameter for which valueOf returns nothing keeps what the state or the new
// processor gave it.
void applyOptions (QBMorvaneAudioProcessor& processor, const RenderOptions& options)
{
    if (options.statePath.isNotEmpty())
    {
        juce::MemoryBlock blob;
        // getChildFile resolves a relative path against the working directory and takes an
        // absolute one as it is.
        const juce::File stateFile (juce::File::getCurrentWorkingDirectory().getChildFile (options.statePath));
        if (! stateFile.existsAsFile() || ! stateFile.loadFileAsData (blob))
            fail ("cannot read the state file " + stateFile.getFullPathName());
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
    }

    for (const auto& parameter : kParameters)
        if (const auto value = options.valueOf (parameter.id))
            setParameter (processor, parameter.id, *value);
}

// Reads the values back from the processor and not from the options, so the summary also shows
// those that came from a state file.
juce::String describeSettings (QBMorvaneAudioProcessor& p)
{
    std::array<float, numParameters> values {};
    // Slot i must hold the value of kParameters[i], the order in which describeValues gets the
    // values.
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = plainValue (p, kParameters[i].id);
    return describeValues (values, LevelStyle::twoDecimals);
}

// The target's name chooses the format and appears in the messages, but the samples go to temp.
// The caller has to destroy the writer before it moves or deletes that file.
std::unique_ptr<juce::AudioFormatWriter> makeWriter (const juce::File& target, const juce::File& temp, double rate,
                                                     int channels, bool floatOutput)
{
    // hasFileExtension ignores case, so "take.FLAC" counts as FLAC too.
    const auto flac = target.hasFileExtension ("flac");
    if (! flac && ! target.hasFileExtension ("wav"))
        fail ("the output must end in .wav or .flac: " + target.getFullPathName());
    if (flac && floatOutput)
        fail ("--float needs a .wav output; FLAC holds whole numbers only");

    std::unique_ptr<juce::AudioFormat> format;
    if (flac)
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();

    auto stream = std::make_unique<juce::FileOutputStream> (temp);
    if (! stream->openedOk())
        fail ("cannot write into the folder " + target.getParentDirectory().getFullPathName());

    // JUCE's WAV writer stores 32-bit samples as floating point, which is what keeps peaks above
    // 1.0; 24 bits are whole numbers.
    const auto bits = floatOutput ? 32 : 24;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, (unsigned) channels, bits, {}, 0));
    // A null writer means the format refused this rate, channel count or bit depth. The stream
    // still belongs to the unique_ptr here, so the throw closes it.
    if (writer == nullptr)
        fail ("cannot write " + juce::String (bits) + "-bit " + format->getFormatName() + " at " + juce::String (rate) +
              " Hz");
    stream.release(); // the writer owns it now
    return writer;
}

// A one-line progress bar on stderr, redrawn in place. Call update after each block, then finish
// once before anything else is printed, so that the bar is wiped.
class Progress
{
public:
    // Shown only on a terminal, so logs and pipes get no carriage returns, and only for more than
    // five seconds of audio: above 240000 samples at 48000 Hz. That also keeps total above zero
    // for the division in update.
    Progress (juce::int64 totalSamples, double rate, bool enabled)
        : total (totalSamples)
        , sampleRate (rate)
        , show (enabled && isatty (STDERR_FILENO) && totalSamples > rate * 5.0)
    {
    }

    void update (juce::int64 done, double elapsedSeconds)
    {
        // Redraws at most ten times a second, however small the blocks are.
        if (! show || elapsedSeconds - lastShown < 0.1)
            return;
        lastShown = elapsedSeconds;
        // With 120000 of 480000 samples done the fraction is 0.25: 7 of the 30 places are filled
        // (7.5 cut down) and 25% is printed. At 48000 Hz, reached after 0.5 s, that is 5.0x real
        // time.
        const auto fraction = (double) done / (double) total;
        const int width = 30, filled = (int) (fraction * width);
        std::fprintf (stderr, "\r[%s%s] %3d%%  %5.1f s  %5.1fx real time",
                      juce::String::repeatedString ("#", filled).toRawUTF8(),
                      juce::String::repeatedString (".", width - filled).toRawUTF8(), (int) (fraction * 100.0),
                      elapsedSeconds, elapsedSeconds > 0.0 ? (double) done / sampleRate / elapsedSeconds : 0.0);
    }

    void finish()
    {
        // Seventy blanks between two carriage returns cover the bar and leave the cursor at the
        // line's start.
        if (show)
            std::fprintf (stderr, "\r%70s\r", "");
    }

private:
    juce::int64 total;
    double sampleRate;
    bool show;
    // Below zero by more than the 0.1 s interval, so the first update draws at once.
    double lastShown = -1.0;
};

// Returns 0 or throws. Paths, formats and rates are checked before the processor is built, and an
// existing output file is not touched until the finished render is moved over it.
int render (const RenderOptions& options)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto input = cwd.getChildFile (options.inputPath);
    const auto output = cwd.getChildFile (options.outputPath);

    if (! input.existsAsFile())
        fail ("no such input file: " + input.getFullPathName());
    // Comparing paths alone would miss an output that is a symbolic link to the input, or the
    // other way round, so the link targets are compared as well.
    if (output == input || (output.existsAsFile() && output.getLinkedTarget() == input.getLinkedTarget()))
        fail ("the output must not be the input: " + output.getFullPathName());
    // The temporary file is made in this same folder, so it has to exist already.
    if (! output.getParentDirectory().isDirectory())
        fail ("the output folder does not exist: " + output.getParentDirectory().getFullPathName());

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));
    if (reader == nullptr)
        fail ("cannot read " + input.getFullPathName() + " as WAV, AIFF, FLAC, Ogg Vorbis or MP3");

    const auto channels = (int) reader->numChannels;
    const auto rate = reader->sampleRate;
    if (channels < 1 || channels > 2)
        fail ("Morvane takes mono or stereo files; " + input.getFileName() + " has " + juce::String (channels) +
              " channels");
    if (rate < FastRubberBandPitchShifter::minSampleRate || rate > FastRubberBandPitchShifter::maxSampleRate)
        fail ("Morvane runs at 8000 to 384000 Hz; " + input.getFileName() + " is at " + juce::String (rate) + " Hz");

    // Read before anything is written, so that a bad MIDI file leaves nothing behind.
    midiinput::Events midiEvents;
    if (options.midiPath.isNotEmpty())
    {
        juce::String error;
        auto events = midiinput::readMidiFile (cwd.getChildFile (options.midiPath), rate, error);
        if (! events)
            fail (error);
        midiEvents = std::move (*events);
    }

    Sidechain sidechain;
    if (options.sidechainPath.isNotEmpty())
    {
        const auto file = cwd.getChildFile (options.sidechainPath);
        if (! file.existsAsFile())
            fail ("no such sidechain file: " + file.getFullPathName());
        sidechain = readSidechain (formats, file, rate);
    }

    QBMorvaneAudioProcessor processor;
    // Mono spread to stereo writes two channels; the sidechain's two follow the input's.
    const auto outputChannels = options.stereoOutput ? 2 : channels;
    const auto sidechainChannels = options.sidechainPath.isNotEmpty() ? 2 : 0;
    processorhost::setChannels (processor, channels, outputChannels, sidechainChannels);
    // The processor works in place, so the block needs room for the larger side. Mono spread to
    // stereo with a sidechain takes 1 + 2 = 3 channels in and gives 2 out: the block has 3, and
    // the output overwrites the first two.
    const auto blockChannels = std::max (channels + sidechainChannels, outputChannels);
    applyOptions (processor, options);

    // Saved after applyOptions, so the file holds the loaded state with the command line's values
    // already laid over it.
    if (options.saveStatePath.isNotEmpty())
    {
        juce::MemoryBlock blob;
        processor.getStateInformation (blob);
        if (! cwd.getChildFile (options.saveStatePath).replaceWithData (blob.getData(), blob.getSize()))
            fail ("cannot write the state file " + cwd.getChildFile (options.saveStatePath).getFullPathName());
    }

    // A file is rendered offline, as a host's export is.
    processor.setNonRealtime (true);
    processor.prepareToPlay (rate, options.blockSize);
    // Asked for after prepareToPlay, once the processor knows the rate and block size.
    const auto latency = processor.getLatencySamples();
    const auto skip = options.compensateLatency ? (juce::int64) latency : 0;
    const auto inputLength = reader->lengthInSamples;
    // Compensating runs the processor `skip` samples past the input's end, on silence, to bring
    // out the delayed tail. The same number is dropped at the start, so the output is as long as
    // the input either way.
    const auto totalToProcess = inputLength + skip;

    // For "take.wav" this is ".take.wav.partial". In the same folder, the final move is a rename
    // and not a copy across volumes.
    const auto temp = output.getSiblingFile ("." + output.getFileName() + ".partial");
    // FileOutputStream appends to a file that exists, so one left by an interrupted run has to go
    // first.
    temp.deleteFile();
    // Declared outside the try block so that the catch block can close the file before deleting
    // it.
    std::unique_ptr<juce::AudioFormatWriter> writer;
    try
    {
        writer = makeWriter (output, temp, rate, outputChannels, options.floatOutput);

        juce::AudioBuffer<float> block (blockChannels, options.blockSize);
        juce::MidiBuffer midi;
        // Holds a reference to midiEvents, which must stay alive and unchanged during the loop,
        // and expects the blocks in order without gaps, as the loop asks for them.
        midiinput::BlockFeeder midiFeeder (midiEvents);
        Progress progress (totalToProcess, rate, ! options.quiet);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        float outputPeak = 0.0f;
        juce::int64 limited = 0;

        for (juce::int64 pos = 0; pos < totalToProcess;)
        {
            // The last block may be shorter: 1000 samples in blocks of 512 make 512 and 488.
            const auto n = (int) std::min<juce::int64> (options.blockSize, totalToProcess - pos);
            block.setSize (blockChannels, n, false, false, true);
            // Clearing gives silence past the ends of the input and the sidechain, and removes
            // what the previous block's output left in the shared channels.
            block.clear();
            if (pos < inputLength)
            {
                // A view onto the block's first channels, not a copy, so the reader writes
                // straight into the block and leaves the sidechain's channels alone.
                juce::AudioBuffer<float> main (block.getArrayOfWritePointers(), channels, n);
                reader->read (&main, 0, (int) std::min<juce::int64> (n, inputLength - pos), pos, true, channels > 1);
            }
            // The band's part, in time with the input; nothing past its end.
            if (const auto left = (juce::int64) sidechain.audio.getNumSamples() - pos;
                sidechainChannels > 0 && left > 0)
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom (channels + ch, 0, sidechain.audio, ch, (int) pos,
                                    (int) std::min<juce::int64> (n, left));
            // Every block gets its own messages, whether MIDI is on or not, as from a host.
            midiFeeder.fill (pos, n, midi);
            processor.processBlock (block, midi);

            // The first `skip` samples are the latency; what follows lines up with the input.
            const auto first = (int) juce::jlimit<juce::int64> (0, n, skip - pos);
            for (int ch = 0; ch < outputChannels; ++ch)
                for (int i = first; i < n; ++i)
                {
                    const auto s = std::abs (block.getSample (ch, i));
                    outputPeak = std::max (outputPeak, s);
                    // Adds 1 for a sample at or above the limit, counted in each output channel
                    // separately.
                    limited += s >= QBMorvaneAudioProcessor::outputLimit;
                }
            // Views only the output channels, so a sidechain channel left in the block never
            // reaches the file.
            const juce::AudioBuffer<float> written (block.getArrayOfWritePointers(), outputChannels, n);
            if (first < n && ! writer->writeFromAudioSampleBuffer (written, first, n - first))
                fail ("writing " + output.getFullPathName() + " failed (disk full?)");

            pos += n;
            progress.update (pos, (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);
        }
        progress.finish();
        processor.releaseResources();

        // Has to come before the move, as the file is complete only once the writer is destroyed.
        writer.reset(); // flushes and closes the file
        if (! temp.moveFileTo (output))
            fail ("cannot move the finished file to " + output.getFullPathName());

        const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        const auto seconds = (double) inputLength / rate;
        if (! options.quiet)
        {
            std::printf ("Morvane: %s%s\n", describeSettings (processor).toRawUTF8(),
                         options.preset != nullptr
                             ? (" (from the preset " + juce::String (options.preset->name).quoted() + ")").toRawUTF8()
                             : "");
            std::printf ("  %s -> %s\n", input.getFullPathName().toRawUTF8(), output.getFullPathName().toRawUTF8());
            std::printf ("  %s, %.0f Hz, %.2f s, blocks of %d\n",
                         outputChannels == channels ? (juce::String (channels) + " ch").toRawUTF8()
                                                    : "1 ch in, 2 out (the voices placed by their pans)",
                         rate, seconds, options.blockSize);
            if (options.midiPath.isNotEmpty())
                std::printf ("  MIDI: %d key events from %s%s\n", (int) midiEvents.size(),
                             cwd.getChildFile (options.midiPath).getFullPathName().toRawUTF8(),
                             plainValue (processor, midiID) == 0.0f
                                 ? " (MIDI is off: not followed)"
                                 : (", MIDI " + processor.parameterState.getParameter (midiID)->getCurrentValueAsText())
                                       .toRawUTF8());
            else if (plainValue (processor, midiID) == (float) keyboardharmony::Mode::notes ||
                     plainValue (processor, midiID) == (float) keyboardharmony::Mode::chord)
                std::printf ("  note: MIDI is on but no --midi file was given, so no key reaches the voices\n");
            if (options.sidechainPath.isNotEmpty())
                std::printf ("  sidechain: %s, %d ch at %.0f Hz%s, %.2f s%s\n",
                             cwd.getChildFile (options.sidechainPath).getFullPathName().toRawUTF8(), sidechain.channels,
                             sidechain.fileRate,
                             sidechain.fileRate != rate ? (" resampled to " + juce::String (rate, 0)).toRawUTF8() : "",
                             (double) sidechain.audio.getNumSamples() / rate,
                             plainValue (processor, midiID) == (float) keyboardharmony::Mode::sidechain
                                 ? ", the voices on the chords heard"
                                 : " (MIDI is not on Sidechain: not followed)");
            else if (plainValue (processor, midiID) == (float) keyboardharmony::Mode::sidechain)
                std::printf ("  note: MIDI is on Sidechain but no --sidechain file was given, so no chord reaches "
                             "the voices\n");
            std::printf ("  latency %d samples (%.2f ms), %s\n", latency, 1000.0 * latency / rate,
                         options.compensateLatency ? "compensated" : "kept in the output");
            // The floor of 1.0e-9 keeps the logarithm finite for a silent output, which prints as
            // -180.00 dBFS.
            std::printf ("  output peak %.3f (%.2f dBFS), %lld samples at the %.1f limit\n", outputPeak,
                         20.0 * std::log10 (std::max (outputPeak, 1.0e-9f)), (long long) limited,
                         (double) QBMorvaneAudioProcessor::outputLimit);
            if (outputPeak > 1.0f && ! options.floatOutput)
                std::printf ("  note: peaks above 1.0 are clipped in fixed-point files; --float keeps them\n");
            std::printf ("  %.2f s elapsed, %.1fx real time\n", elapsed, elapsed > 0.0 ? seconds / elapsed : 0.0);
        }
    }
    catch (...)
    {
        // Closes the file first, then deletes it; the bare throw passes the same exception on to
        // main.
        writer.reset();
        temp.deleteFile();
        throw;
    }
    return 0;
}
} // namespace

// Exits with 0 on success or after a listing, 1 when the render fails and 2 when the arguments
// cannot be parsed.
int main (int argc, char** argv)
{
    // Keeps JUCE's message system alive until main returns, and so longer than the processor that
    // render creates and destroys.
    juce::ScopedJuceInitialiser_GUI juceInit;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    juce::String error;
    const auto options = parseRenderOptions (args, error);
    if (! options)
    {
        std::fprintf (stderr, "morvane-render: %s\n", error.toRawUTF8());
        return 2;
    }
    // The requests that only print are tested in turn and the first one set wins, so help comes
    // before version and neither starts a render.
    if (options->showHelp)
    {
        std::printf ("%s", renderUsage().toRawUTF8());
        return 0;
    }
    if (options->showVersion)
    {
        std::printf ("morvane-render %s\n", JucePlugin_VersionString);
        return 0;
    }
    if (options->listPresets)
    {
        for (const auto& preset : kFactoryPresets)
            std::printf ("%-17s %s\n", preset.name, describeValues (preset.values).toRawUTF8());
        return 0;
    }
    if (options->listScales)
    {
        for (const auto& scale : scaleharmony::kScales)
        {
            // The notes from middle C, without their octave.
            juce::String notes;
            for (const auto semitone : scale.semitones)
                notes << juce::String (
                             scaleharmony::noteName (60 + semitone, scaleharmony::prefersFlats (0, scale.scale)))
                             .trimCharactersAtEnd ("0123456789")
                      << " ";
            std::printf ("%-15s %-15s %s\n", scale.shortName, scale.displayName, notes.trim().toRawUTF8());
        }
        return 0;
    }
    if (options->listIntervals)
    {
        // Index i stands for i + 1 semitones, so the entry at index 6 is listed with 7; there is
        // no entry for 0.
        for (int i = 0; i < numIntervals; ++i)
            std::printf ("%-3s %-15s %2d semitones\n", kIntervals[i], kIntervalLongNames[i], i + 1);
        return 0;
    }

    try
    {
        return render (*options);
    }
    catch (const RenderError& e)
    {
        std::fprintf (stderr, "morvane-render: %s\n", e.message.toRawUTF8());
        return 1;
    }
}
