/*
 * Runs a processor from several threads at once and checks that the sound stays bounded and no
 * setting is lost. The first test lets audio, automation, save/restore and shifter upkeep overlap:
 * the audio thread's end stops the other loops, and automation then waits for the last restore
 * before it writes a final set. The second test changes parameters from a worker while the test's
 * own thread delivers messages to an open editor. Both draw whole sets of values from fixed seeds,
 * so the values repeat from run to run while the interleaving does not. The final set is read only
 * after the writing thread is joined.
 */
#include "MessagePump.h"
#include "ProcessorFixture.h"
#include "TestSignals.h"
#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

// The threads a host runs at once: audio, automation, and save/restore on a third.
namespace
{
using namespace testhost;

struct Settings
{
    // Plain values, not 0 to 1, in the order of kParameters: values[i] belongs to kParameters[i].
    float values[numParameters];
};

// A random value in each parameter's own range, from the table; choices and whole semitones are
// whole positions. MIDI stays off the sidechain, which this host does not play.
Settings randomSettings (std::mt19937& random)
{
    Settings settings {};
    for (int i = 0; i < numParameters; ++i)
    {
        const auto& info = kParameters[i];
        if (info.isChoice() || info.kind == ParameterKind::semitones)
        {
            // The integer distribution includes both ends, so the last choice comes up too. For
            // MIDI that makes the draw 0, 1 or 2, with Sidechain at 3 left out.
            const auto last = info.id == midiID ? (int) keyboardharmony::Mode::chord : (int) info.maximum;
            settings.values[i] = (float) std::uniform_int_distribution<int> ((int) info.minimum, last) (random);
        }
        else
            settings.values[i] = std::uniform_real_distribution<float> (info.minimum, info.maximum) (random);
    }
    return settings;
}

// Sets one parameter after another, not all in one step: a save or an audio block on another
// thread can meet half of the new set and half of the old.
void apply (QBMorvaneAudioProcessor& processor, const Settings& settings)
{
    for (int i = 0; i < numParameters; ++i)
        setParameter (processor, kParameters[i].id, settings.values[i]);
}

void expectSettings (QBMorvaneAudioProcessor& processor, const Settings& settings, const char* where)
{
    for (int i = 0; i < numParameters; ++i)
    {
        auto* parameter = processor.parameterState.getParameter (kParameters[i].id);
        // The expected value takes the same way through 0 to 1 as a parameter's own, so the
        // range's steps and rounding apply to both sides and only a lost or foreign value fails.
        const auto expected = parameter->convertFrom0to1 (parameter->convertTo0to1 (settings.values[i]));
        EXPECT_NEAR (plainValue (processor, kParameters[i].id), expected, 1.0e-4f)
            << where << ": " << kParameters[i].id;
    }
}
} // namespace

TEST (Concurrency, AudioAutomationAndStateThreadsTogether)
{
    constexpr int blocks = 4000;
    auto processor = makePrepared (48000.0, 128, 2);

    std::atomic<bool> audioDone { false }, stateDone { false };
    std::atomic<int> processed { 0 }, badSamples { 0 }, saves { 0 }, restores { 0 }, automationRounds { 0 },
        replacements { 0 };

    std::thread audio (
        [&]
        {
            // 64 blocks of tone, played round and round: block 63 ends at sample 8192, and block
            // 64 starts at 0 again.
            const auto tone = testsignals::harmonicTone (220.0, 48000.0, 128 * 64, 6, 0.9f);
            juce::AudioBuffer<float> block (2, 128);
            juce::MidiBuffer midi;
            for (int b = 0; b < blocks; ++b)
            {
                // Filled anew each time, as processBlock writes its output over the input.
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom (ch, 0, tone.data() + (b % 64) * 128, 128);
                processor->processBlock (block, midi);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 128; ++i)
                    {
                        // The finite check is needed beside the limit: a NaN compares false with
                        // 2.0 and would pass as a good sample.
                        const auto x = block.getSample (ch, i);
                        if (! std::isfinite (x) || std::abs (x) > 2.0f)
                            badSamples.fetch_add (1);
                    }
                processed.fetch_add (1);
            }
            // Ends the loops of the other three threads, so they overlap with the audio for its
            // whole length.
            audioDone = true;
        });

    // Not atomic: automation alone writes it, and the test reads it after that thread's join.
    Settings last {};
    std::thread automation (
        [&]
        {
            std::mt19937 random (7);
            while (! audioDone)
            {
                // A full set is drawn even in rounds that keep the five voice-restarting values:
                // rounds 0, 50 and 100 change them, rounds 1 to 49 write back what the processor
                // has. The entry's address less kParameters gives its index, so parameterInfo must
                // return a reference into that table.
                auto settings = randomSettings (random);
                // Interval changes, a key or MIDI switched on or off and a switch of engine
                // restart the voices: make them every few rounds only. In between, a key set
                // follows the tone.
                if (automationRounds % 50 != 0)
                    for (const auto* id : { &loIntervalID, &hiIntervalID, &keyID, &midiID, &engineID })
                        settings.values[&parameterInfo (*id) - kParameters] = plainValue (*processor, *id);
                apply (*processor, settings);
                automationRounds.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::microseconds (50));
            }
            // The last word is the automation's, once saving and restoring are over.
            while (! stateDone)
                std::this_thread::yield();
            last = randomSettings (random);
            apply (*processor, last);
        });

    std::thread state (
        [&]
        {
            juce::MemoryBlock blob;
            while (! audioDone)
            {
                // The blob may mix two automation rounds. Restoring it at once sets parameters
                // back under the running automation, which is the collision wanted here.
                processor->getStateInformation (blob);
                saves.fetch_add (1);
                processor->setStateInformation (blob.getData(), (int) blob.getSize());
                restores.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
            // Set only after the last restore has returned; any earlier, that restore could
            // overwrite automation's final set with older values.
            stateDone = true;
        });

    // Spent shifters are built anew while the audio plays, here every millisecond; the
    // shared background thread does it too.
    std::thread replacing (
        [&]
        {
            while (! audioDone)
            {
                processor->maintainShifters();
                replacements.fetch_add (1);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        });

    // Every thread must be joined before the locals it captured go, and a std::thread destroyed
    // while joinable ends the program.
    audio.join();
    state.join();
    automation.join();
    replacing.join();

    EXPECT_EQ (processed.load(), blocks);
    EXPECT_EQ (badSamples.load(), 0);
    // Lower bounds, so that the test can't pass with threads that hardly ran beside the audio.
    EXPECT_GT (saves.load(), 10);
    EXPECT_GT (automationRounds.load(), 10);
    expectSettings (*processor, last, "after the threads");

    // What the processor now saves is what was set last.
    juce::MemoryBlock blob;
    processor->getStateInformation (blob);
    // A new processor starts from its defaults, so the values found in it can only have come from
    // the blob.
    QBMorvaneAudioProcessor fresh;
    fresh.setStateInformation (blob.getData(), (int) blob.getSize());
    expectSettings (fresh, last, "restored");

    std::printf ("[ concurrency ] %d blocks, %d automation rounds, %d saves and restores\n", processed.load(),
                 automationRounds.load(), saves.load());
}

TEST (Concurrency, EditorFollowsAutomationFromAnotherThread)
{
    auto processor = makePrepared (48000.0, 512, 2);
    // Declared after the processor, so that it goes first even when an assertion leaves the test
    // early.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());

    std::atomic<bool> done { false };
    Settings last {};
    std::thread automation (
        [&]
        {
            std::mt19937 random (11);
            for (int round = 0; round < 2000; ++round)
            {
                // Overwritten in each round; after the join it holds the set of round 2000.
                last = randomSettings (random);
                apply (*processor, last);
            }
            done = true;
        });

    // The message thread keeps delivering the attachments' updates meanwhile.
    while (! done)
        messagepump::deliverOne();
    automation.join();
    // Updates posted after the loop last looked at the flag still wait in the queue; without this
    // the sliders could show an earlier round.
    messagepump::deliverPending();

    for (auto* child : editor->getChildren())
        if (auto* slider = dynamic_cast<juce::Slider*> (child))
        {
            const auto title = slider->getTitle();
            // The view selector is the editor's own, no parameter.
            if (title == "View")
                continue;
            // Titles in the order of kParameters, as the position found here indexes that table:
            // "Mix" is 5, "Choir Spread" 27. A new parameter needs its title at the same place.
            const auto index = juce::StringArray { "Low Interval",
                                                   "Low Volume",
                                                   "High Interval",
                                                   "High Volume",
                                                   "Input",
                                                   "Mix",
                                                   "Output",
                                                   "Key",
                                                   "Scale",
                                                   "MIDI",
                                                   "Engine",
                                                   "Low Pan",
                                                   "High Pan",
                                                   "Humanize",
                                                   "Low Character",
                                                   "High Character",
                                                   "Voice 3",
                                                   "Voice 3 Interval",
                                                   "Voice 3 Volume",
                                                   "Voice 3 Pan",
                                                   "Voice 3 Character",
                                                   "Voice 4",
                                                   "Voice 4 Interval",
                                                   "Voice 4 Volume",
                                                   "Voice 4 Pan",
                                                   "Voice 4 Character",
                                                   "Choir",
                                                   "Choir Spread" }
                                   .indexOf (title);
            // A title not in the list gives -1; stopping here keeps that from indexing the table.
            ASSERT_GE (index, 0) << title;
            // Slider against parameter here, parameter against the last set below: together they
            // show that the final values reached the screen.
            EXPECT_NEAR (slider->getValue(), plainValue (*processor, kParameters[index].id), 1.0e-4) << title;
        }
    expectSettings (*processor, last, "editor open");
    editor.reset();
}
