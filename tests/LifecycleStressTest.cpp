#include "MessagePump.h"
#include "ProcessorFixture.h"
#include "TestSignals.h"
#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <malloc.h>

// A hundred host sessions in one process: whatever one leaves behind, a hundred show.
namespace
{
using namespace testhost;

std::size_t heapInUse() { return mallinfo2().uordblks; }

enum class Window
{
    onDesktop,
    offscreen
};

void oneSession (int cycle, juce::MemoryBlock& carriedState, Window window)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0, 22050.0, 192000.0, 8000.0 };
    const int sizes[] = { 64, 512, 128, 2048, 1, 8192, 333 };
    const auto rate = rates[cycle % 6];
    const auto size = sizes[cycle % 7];

    auto processor = std::make_unique<QBMorvaneAudioProcessor>();
    if (carriedState.getSize() > 0)
        processor->setStateInformation (carriedState.getData(), (int) carriedState.getSize());
    setChannels (*processor, cycle % 3 == 0 ? 1 : 2);
    processor->prepareToPlay (rate, size);

    const auto noise = testsignals::noise ((std::size_t) size, (unsigned) cycle + 1);
    juce::AudioBuffer<float> block (processor->getTotalNumInputChannels(), size);
    juce::MidiBuffer midi;
    for (int b = 0; b < 4; ++b)
    {
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, noise.data(), size);
        if (b == 2)
            setParameter (*processor, hiIntervalID, (float) (cycle % 12));
        processor->processBlock (block, midi);
    }

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
        if (window == Window::onDesktop)
            editor->addToDesktop (0);
        editor->setVisible (true);
        const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
        EXPECT_EQ (snapshot.getWidth(), 600);
    }

    setParameter (*processor, loVolID, (float) (cycle % 60) - 50.0f);
    processor->getStateInformation (carriedState);
    processor->releaseResources();

    // A host's message loop runs between sessions: window events and posted messages
    // are delivered, not left to pile up.
    messagepump::deliverPending (10000);
}
} // namespace

TEST (LifecycleStress, AHundredSessionsWithTheEditorOnScreen)
{
    juce::MemoryBlock state;
    for (int cycle = 0; cycle < 100; ++cycle)
        oneSession (cycle, state, Window::onDesktop);

    QBMorvaneAudioProcessor last;
    last.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_FLOAT_EQ (plainValue (last, loVolID), (float) (99 % 60) - 50.0f);
    EXPECT_FLOAT_EQ (plainValue (last, hiIntervalID), (float) (99 % 12));
}

// The heap is measured with the editor drawn off screen: a window of the X server's
// keeps about a kilobyte in Xlib and JUCE's peer per window opened (returned at exit),
// which would hide what our own code does.
TEST (LifecycleStress, AHundredSessionsLeaveTheHeapAsTheyFoundIt)
{
    juce::MemoryBlock state;
    // The first sessions fill the caches that stay for the life of a process (the
    // decoded background picture, fonts, the stretchers' tables).
    for (int cycle = 0; cycle < 20; ++cycle)
        oneSession (cycle, state, Window::offscreen);
    const auto before = heapInUse();
    for (int cycle = 20; cycle < 120; ++cycle)
        oneSession (cycle, state, Window::offscreen);
    const auto after = heapInUse();

    std::printf ("[ stress ] heap in use after 20 sessions %zu bytes, after 120 %zu bytes\n", before, after);
    EXPECT_LT ((long) after - (long) before, 32L * 1024) << "the heap grows by the session";
}
