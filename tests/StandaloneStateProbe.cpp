#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>

// Prints the parameters of the state the Standalone app saved in its settings file, one
// "id=value" line each, in the parameters' own units. The end-to-end editor test reads
// what a person's typing left behind with it.
//
//   morvane-state-probe SETTINGS_FILE
//   morvane-state-probe --snapshot SETTINGS_FILE OUTPUT.png HEARD_NOTE KEY...
//
// With --snapshot it draws the editor instead, on that state, after a second of a tone at
// HEARD_NOTE with the MIDI KEYs (note numbers) pressed at its start and still held: the
// app under a virtual X server has no audio device or MIDI input to play it through.
namespace
{
std::unique_ptr<QBMorvaneAudioProcessor> restoredFrom (const char* settingsPath)
{
    const auto xml = juce::parseXML (juce::File (juce::String::fromUTF8 (settingsPath)));
    if (xml == nullptr)
    {
        std::fprintf (stderr, "cannot read %s\n", settingsPath);
        return nullptr;
    }
    juce::String encoded;
    for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
        if (value->getStringAttribute ("name") == "filterState")
            encoded = value->getStringAttribute ("val");

    juce::MemoryBlock state;
    if (encoded.isEmpty() || ! state.fromBase64Encoding (encoded))
    {
        std::fprintf (stderr, "no saved plug-in state in %s\n", settingsPath);
        return nullptr;
    }

    auto processor = std::make_unique<QBMorvaneAudioProcessor>();
    processor->setStateInformation (state.getData(), (int) state.getSize());
    return processor;
}

// A bowed-string-like tone: eight harmonics at 1/h, steady enough for the pitch tracker.
void fillWithTone (juce::AudioBuffer<float>& buffer, int startSample, int note, double rate)
{
    const auto frequency = 440.0 * std::pow (2.0, (note - 69) / 12.0);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto phase = juce::MathConstants<double>::twoPi * frequency * (double) (startSample + i) / rate;
        double sample = 0.0;
        for (int h = 1; h <= 8; ++h)
            sample += std::sin (h * phase) / h;
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            buffer.setSample (channel, i, (float) (0.2 * sample));
    }
}

int snapshot (QBMorvaneAudioProcessor& processor, const char* outputPath, int heardNote, const juce::Array<int>& keys)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    // Offline, so that the voices' shifters are built in time whatever the machine's load.
    processor.setNonRealtime (true);
    processor.prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), block);
    for (int pos = 0; pos < (int) rate; pos += block)
    {
        juce::MidiBuffer midi;
        if (pos == 0)
            for (auto key : keys)
                midi.addEvent (juce::MidiMessage::noteOn (1, key, 0.8f), 0);
        fillWithTone (buffer, pos, heardNote, rate);
        processor.processBlock (buffer, midi);
    }

    // The editor reads the notes and keys as it opens.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());
    editor.reset();
    processor.releaseResources();

    const juce::File output (
        juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (outputPath)));
    output.deleteFile();
    juce::FileOutputStream stream (output);
    if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, stream))
    {
        std::fprintf (stderr, "cannot write %s\n", outputPath);
        return 1;
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const auto snapshotMode = argc >= 5 && juce::String (argv[1]) == "--snapshot";
    if (argc != 2 && ! snapshotMode)
    {
        std::fprintf (stderr,
                      "usage: %s SETTINGS_FILE\n       %s --snapshot SETTINGS_FILE OUTPUT.png HEARD_NOTE KEY...\n",
                      argv[0], argv[0]);
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;

    const auto processor = restoredFrom (argv[snapshotMode ? 2 : 1]);
    if (processor == nullptr)
        return 1;

    if (snapshotMode)
    {
        juce::Array<int> keys;
        for (int i = 5; i < argc; ++i)
            keys.add (juce::jlimit (0, 127, juce::String (argv[i]).getIntValue()));
        return snapshot (*processor, argv[3], juce::jlimit (0, 127, juce::String (argv[4]).getIntValue()), keys);
    }

    for (const auto& parameter : kParameters)
        std::printf ("%s=%g\n", parameter.id.toRawUTF8(),
                     processor->parameterState.getRawParameterValue (parameter.id)->load());
    return 0;
}
