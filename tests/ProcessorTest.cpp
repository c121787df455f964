/*
 * Checks what a host can learn from the plug-in without running audio: its name and MIDI flags,
 * its single unnamed program, its bus names and its zero tail, then which bus layouts it agrees
 * to. Both tests build their own processor, so no state passes between them, and the layout test
 * puts a table of layouts to the processor as questions without applying any.
 */
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

TEST (ProcessorIdentity, ReportsNameFlagsProgramsAndTail)
{
    QBMorvaneAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Morvane");
    EXPECT_TRUE (processor.acceptsMidi()); // the keys that lead the voices
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
}

TEST (ProcessorLayouts, AcceptsMonoStereoAndMonoIntoStereoOnly)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* what;
        Set in, out;
        bool hasInputBus, hasOutputBus, accepted;
    };
    // A disabled bus is still an entry in the layout, with no channels, while a missing bus leaves
    // its array empty. The two flags keep these cases apart, and both kinds have to be refused
    // without reading a bus that is not there.
    const Case cases[] = {
        { "mono/mono", Set::mono(), Set::mono(), true, true, true },
        { "stereo/stereo", Set::stereo(), Set::stereo(), true, true, true },
        { "mono/stereo", Set::mono(), Set::stereo(), true, true, true },
        { "stereo/mono", Set::stereo(), Set::mono(), true, true, false },
        { "disabled/stereo", Set::disabled(), Set::stereo(), true, true, false },
        { "no input bus/stereo", {}, Set::stereo(), false, true, false },
        { "5.1/5.1", Set::create5point1(), Set::create5point1(), true, true, false },
        { "stereo/no output bus", Set::stereo(), {}, true, false, false },
        { "disabled/disabled", Set::disabled(), Set::disabled(), true, true, false },
    };

    QBMorvaneAudioProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        if (c.hasInputBus)
            layout.inputBuses.add (c.in);
        if (c.hasOutputBus)
            layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted) << c.what;
    }
}
