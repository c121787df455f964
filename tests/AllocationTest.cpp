#include "AllocationCounter.h"
#include "ProcessorFixture.h"
#include "TestSignals.h"
#include "harmony/KeyboardHarmony.h"
#include "harmony/PitchTracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <malloc.h>
#include <string>
#include <thread>
#include <utility>

// What these tests count: every heap allocation, free and mutex lock made on the thread
// under watch, at the C allocator (AllocationCounter.h).
namespace
{
struct AllocationWatch : allocationcounter::Watch
{
    long count() const { return allocations(); }
    long freeCount() const { return frees(); }
    long lockCount() const { return locks(); }
    // The first counted call's stack of the test so far, kept for its failure message.
    ~AllocationWatch()
    {
        if (firstSeen().empty())
            firstSeen() = firstStack();
    }
    static std::string& firstSeen()
    {
        static std::string stack;
        return stack;
    }
    static std::string takeFirstSeen() { return std::exchange (firstSeen(), {}); }
};
} // namespace

using namespace testhost;

TEST (RealTimeSafety, SteadyStateBlocksNeitherAllocateNorLockAtAnyBlockSizeOrRate)
{
    // One rate from each of the stretcher's option bands, and their edges.
    const double rates[] = { 8000.0, 22050.0, 32000.0, 48000.0, 96000.0, 192000.0 };
    // Powers of two, one either side of them, odd sizes, and both ends of the range.
    const int sizes[] = { 1,   2,    3,    17,   63,   64,   65,   127,  128,  255,  256,  511,  512,
                          513, 1000, 1023, 1024, 1025, 2047, 2048, 3001, 4095, 4096, 4097, 8191, 8192 };
    const auto noise = testsignals::noise (8192, 5);

    for (double rate : rates)
        for (int prepared : { 64, 512, 8192 })
        {
            auto processor = makePrepared (rate, prepared, 2);
            juce::MidiBuffer midi;
            for (int size : sizes)
            {
                juce::AudioBuffer<float> block (2, size);
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom (ch, 0, noise.data(), size);

                processor->processBlock (block, midi); // may grow the scratch rows once
                long allocated = 0, locked = 0;
                for (int i = 0; i < 3; ++i)
                {
                    AllocationWatch watch;
                    processor->processBlock (block, midi);
                    allocated += watch.count();
                    locked += watch.lockCount();
                }
                EXPECT_EQ (allocated, 0) << "rate " << rate << ", prepared " << prepared << ", block " << size << "\n"
                                         << AllocationWatch::takeFirstSeen();
                EXPECT_EQ (locked, 0) << "rate " << rate << ", prepared " << prepared << ", block " << size << "\n"
                                      << AllocationWatch::takeFirstSeen();
            }
        }
}

TEST (RealTimeSafety, TheLockCounterSeesJuceLocks)
{
    juce::CriticalSection section;
    AllocationWatch watch;
    {
        const juce::ScopedLock lock (section);
    }
    EXPECT_EQ (watch.lockCount(), 1);
}

// Interval changes take shifters built ahead of need and hand the spent ones back to be
// built anew off the audio thread, at every rate: the shared background thread does that
// while the audio plays, as in a host.
TEST (RealTimeSafety, IntervalChangesNeitherAllocateFreeNorLockEvenInEveryBlockAtAnyRate)
{
    struct Case
    {
        double rate;
        int block, channels;
    };
    const Case cases[] = { { 8000.0, 64, 2 },  { 22050.0, 64, 2 },  { 22050.0, 512, 1 },   { 32000.0, 64, 2 },
                           { 44100.0, 64, 2 }, { 48000.0, 64, 2 },  { 48000.0, 512, 1 },   { 48000.0, 333, 2 },
                           { 96000.0, 64, 2 }, { 192000.0, 64, 2 }, { 192000.0, 2048, 1 }, { 384000.0, 128, 2 } };
    const auto noise = testsignals::noise (8192, 5);

    for (const auto& c : cases)
    {
        auto processor = makePrepared (c.rate, c.block, c.channels);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> block (c.channels, c.block);
        for (int ch = 0; ch < c.channels; ++ch)
            block.copyFrom (ch, 0, noise.data(), c.block);

        long allocated = 0, freed = 0, locked = 0;
        auto watchedBlock = [&]
        {
            AllocationWatch watch;
            processor->processBlock (block, midi);
            allocated += watch.count();
            freed += watch.freeCount();
            locked += watch.lockCount();
        };

        // One voice, then both, then several changes between two blocks, then other
        // parameters, which never restart the voices.
        setParameter (*processor, hiIntervalID, 2.0f);
        watchedBlock();
        setParameter (*processor, hiIntervalID, 4.0f);
        setParameter (*processor, loIntervalID, 5.0f);
        setParameter (*processor, hiIntervalID, 7.0f);
        watchedBlock();
        setParameter (*processor, loVolID, -10.0f);
        setParameter (*processor, inputID, 3.0f);
        setParameter (*processor, mixID, 30.0f);
        watchedBlock();
        // Then a change in every block for a second, and a second to settle.
        const auto blocksPerSecond = (int) (c.rate / c.block) + 1;
        for (int i = 0; i < blocksPerSecond; ++i)
        {
            setParameter (*processor, i % 2 == 0 ? hiIntervalID : loIntervalID, (float) (i % numIntervals));
            watchedBlock();
        }
        for (int i = 0; i < blocksPerSecond; ++i)
            watchedBlock();

        EXPECT_EQ (allocated, 0) << c.rate << " Hz, block " << c.block << "\n" << AllocationWatch::takeFirstSeen();
        EXPECT_EQ (freed, 0) << c.rate << " Hz, block " << c.block << "\n" << AllocationWatch::takeFirstSeen();
        EXPECT_EQ (locked, 0) << c.rate << " Hz, block " << c.block << "\n" << AllocationWatch::takeFirstSeen();
    }
}

// Each of the C allocator's entry points is counted once, and operator new through them:
// a library that allocates in any of these ways is seen.
TEST (RealTimeSafety, TheCountersSeeEveryWayToAllocateAndFree)
{
    struct Case
    {
        const char* name;
        void* (*allocate)();
        void (*release) (void*) = std::free;
    };
    // Through volatile pointers, so that the compiler cannot see the pairs and drop them.
    static void* (*volatile mallocOf) (std::size_t) = std::malloc;
    static void* (*volatile callocOf) (std::size_t, std::size_t) = std::calloc;
    static void* (*volatile reallocOf) (void*, std::size_t) = std::realloc;
    static void* (*volatile memalignOf) (std::size_t, std::size_t) = memalign;
    static void* (*volatile alignedAllocOf) (std::size_t, std::size_t) = std::aligned_alloc;
    static int (*volatile posixMemalignOf) (void**, std::size_t, std::size_t) = posix_memalign;
    const Case cases[] = {
        { "malloc", [] { return mallocOf (100); } },
        { "calloc", [] { return callocOf (10, 10); } },
        { "realloc", [] { return reallocOf (nullptr, 100); } },
        { "memalign", [] { return memalignOf (64, 100); } },
        { "aligned_alloc", [] { return alignedAllocOf (64, 128); } },
        { "posix_memalign",
          []
          {
              void* p = nullptr;
              return posixMemalignOf (&p, 64, 100) == 0 ? p : nullptr;
          } },
        { "operator new", [] { return static_cast<void*> (new char[100]); },
          [] (void* p) { delete[] static_cast<char*> (p); } },
    };
    for (const auto& c : cases)
    {
        void* p = nullptr;
        long allocated = 0, freed = 0;
        {
            AllocationWatch watch;
            p = c.allocate();
            c.release (p);
            allocated = watch.count();
            freed = watch.freeCount();
        }
        EXPECT_NE (p, nullptr) << c.name;
        EXPECT_EQ (allocated, 1) << c.name;
        EXPECT_EQ (freed, 1) << c.name;
    }
    AllocationWatch::takeFirstSeen();
}

// Only the thread under watch is counted: another thread's allocations are its own.
TEST (RealTimeSafety, TheCountersSeeOnlyTheWatchedThread)
{
    std::atomic<int> step { 0 };
    std::thread other (
        [&]
        {
            while (step.load() == 0)
                std::this_thread::yield();
            for (int i = 0; i < 100; ++i)
                std::free (std::malloc (100));
            step = 2;
        });
    long allocated = 0, freed = 0;
    {
        AllocationWatch watch;
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
        allocated = watch.count();
        freed = watch.freeCount();
    }
    other.join();
    EXPECT_EQ (allocated, 0);
    EXPECT_EQ (freed, 0);
}

TEST (RealTimeSafety, PitchTrackerProcessNeitherAllocatesNorLocks)
{
    const auto noise = testsignals::noise (8192, 3);
    for (double rate : { 22050.0, 48000.0, 192000.0 })
    {
        const auto tone = testsignals::harmonicTone (220.0, rate, 8192, 6, 0.3f);
        PitchTracker tracker;
        tracker.prepare (rate, 8192);
        for (int size : { 1, 63, 64, 8192 })
            for (const auto* signal : { &tone, &noise })
            {
                AllocationWatch watch;
                for (int pos = 0; pos + size <= 8192; pos += size)
                    tracker.process (signal->data() + pos, size);
                tracker.reset();
                EXPECT_EQ (watch.count(), 0) << "rate " << rate << ", block " << size;
                EXPECT_EQ (watch.lockCount(), 0) << "rate " << rate << ", block " << size;
            }
    }
}

// In a key the voices follow every note of the input on the fly: note changes, a key or
// scale changed while one is set, and switching the key on and off cost the audio thread
// no allocation, free or lock.
TEST (RealTimeSafety, HarmonyInAKeyNeitherAllocatesFreesNorLocks)
{
    struct Case
    {
        double rate;
        int block, channels;
    };
    const Case cases[] = { { 44100.0, 64, 2 }, { 48000.0, 512, 1 }, { 96000.0, 333, 2 }, { 192000.0, 128, 2 } };
    for (const auto& c : cases)
    {
        const auto melody = testsignals::twoOctaveMelody (c.rate);

        auto processor = makePrepared (c.rate, c.block, c.channels);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> block (c.channels, c.block);
        long allocated = 0, freed = 0, locked = 0;
        int pos = 0;
        auto playFor = [&] (double seconds)
        {
            for (int n = 0; n < (int) (seconds * c.rate / c.block) + 1; ++n, pos += c.block)
            {
                for (int ch = 0; ch < c.channels; ++ch)
                    for (int i = 0; i < c.block; ++i)
                        block.setSample (ch, i, melody[(size_t) (pos + i) % melody.size()]);
                AllocationWatch watch;
                processor->processBlock (block, midi);
                allocated += watch.count();
                freed += watch.freeCount();
                locked += watch.lockCount();
            }
        };

        setParameter (*processor, keyID, keyParameterValue (2)); // D
        playFor (1.0);
        setParameter (*processor, hiIntervalID, 2.0f); // a knob change restarts the voices
        playFor (1.5);
        setParameter (*processor, scaleID, 4.0f); // Dorian
        playFor (0.5);
        setParameter (*processor, keyID, keyParameterValue (10)); // B flat
        playFor (0.5);
        setParameter (*processor, keyID, 0.0f); // off
        playFor (0.5);
        setParameter (*processor, keyID, keyParameterValue (0));
        playFor (1.0);
        // The voices did follow the notes, so the moves above were made.
        EXPECT_GE (processor->getHeardNotes().heard, 48) << c.rate << " Hz, block " << c.block;

        EXPECT_EQ (allocated, 0) << c.rate << " Hz, block " << c.block << "\n" << AllocationWatch::takeFirstSeen();
        EXPECT_EQ (freed, 0) << c.rate << " Hz, block " << c.block << "\n" << AllocationWatch::takeFirstSeen();
        EXPECT_EQ (locked, 0) << c.rate << " Hz, block " << c.block << "\n" << AllocationWatch::takeFirstSeen();
    }
}

// Harmony from a keyboard: keys pressed and released in every block, at any sample of it,
// chords struck and let go, and the MIDI mode switched, cost the audio thread no
// allocation, free or lock.
TEST (RealTimeSafety, HarmonyFromAKeyboardNeitherAllocatesFreesNorLocksWithMidiInEveryBlock)
{
    struct Case
    {
        double rate;
        int block, channels;
    };
    const Case cases[] = { { 44100.0, 64, 2 }, { 48000.0, 512, 1 }, { 96000.0, 333, 2 } };
    for (const auto& c : cases)
    {
        const auto tone = testsignals::harmonicTone (220.0, c.rate, (std::size_t) c.rate, 6, 0.3f);
        auto processor = makePrepared (c.rate, c.block, c.channels);
        setParameter (*processor, midiID, (float) keyboardharmony::Mode::notes);

        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        juce::AudioBuffer<float> block (c.channels, c.block);
        long allocated = 0, freed = 0, locked = 0, blocksWithAKeySung = 0;
        int pos = 0, blockIndex = 0;
        auto playFor = [&] (double seconds)
        {
            for (int n = 0; n < (int) (seconds * c.rate / c.block) + 1; ++n, pos += c.block, ++blockIndex)
            {
                for (int ch = 0; ch < c.channels; ++ch)
                    for (int i = 0; i < c.block; ++i)
                        block.setSample (ch, i, tone[(size_t) (pos + i) % tone.size()]);
                // A chord of three keys a fifth apart moving up a semitone each block, the last
                // block's keys let go at another sample; now and then every key up.
                midi.clear();
                const auto root = 48 + blockIndex % 24;
                const auto at = (blockIndex * 37) % c.block;
                for (int k = 0; k < 3; ++k)
                    midi.addEvent (juce::MidiMessage::noteOff (1 + k, root - 1 + 7 * k), (at + 11) % c.block);
                if (blockIndex % 5 != 4)
                    for (int k = 0; k < 3; ++k)
                        midi.addEvent (juce::MidiMessage::noteOn (1 + k, root + 7 * k, (juce::uint8) 90), at);
                if (blockIndex % 17 == 16)
                    midi.addEvent (juce::MidiMessage::allNotesOff (1), c.block - 1);

                AllocationWatch watch;
                processor->processBlock (block, midi);
                allocated += watch.count();
                freed += watch.freeCount();
                locked += watch.lockCount();
                const auto heard = processor->getHeardNotes();
                blocksWithAKeySung += heard.heard >= 0 && (heard.voices[0] >= 0 || heard.voices[1] >= 0) ? 1 : 0;
            }
        };

        playFor (1.0);
        setParameter (*processor, midiID, (float) keyboardharmony::Mode::chord);
        playFor (1.0);
        setParameter (*processor, keyID, keyParameterValue (0)); // a key under the chords
        playFor (0.5);
        setParameter (*processor, midiID, (float) keyboardharmony::Mode::off);
        playFor (0.5);
        setParameter (*processor, keyID, 0.0f);
        setParameter (*processor, midiID, (float) keyboardharmony::Mode::notes); // restarts the voices
        playFor (1.0);
        // The voices did sing the keys, so the moves above were made.
        EXPECT_GT (blocksWithAKeySung, 0) << c.rate << " Hz, block " << c.block;

        EXPECT_EQ (allocated, 0) << c.rate << " Hz, block " << c.block << "\n" << AllocationWatch::takeFirstSeen();
        EXPECT_EQ (freed, 0) << c.rate << " Hz, block " << c.block << "\n" << AllocationWatch::takeFirstSeen();
        EXPECT_EQ (locked, 0) << c.rate << " Hz, block " << c.block << "\n" << AllocationWatch::takeFirstSeen();
    }
}

// The Live and Voice engines in every mode, and the engine switched every way while the audio
// runs: the voices restart from silence on what was prepared.
TEST (RealTimeSafety, TheLiveAndVoiceEnginesNeitherAllocateFreeNorLockInAnyModeOrAcrossSwitches)
{
    struct Case
    {
        double rate;
        int block, channels;
    };
    const Case cases[] = { { 44100.0, 64, 2 }, { 48000.0, 512, 1 }, { 96000.0, 333, 2 } };
    for (const auto& c : cases)
    {
        const auto tone = testsignals::harmonicTone (196.0, c.rate, (std::size_t) c.rate, 8, 0.3f);
        const auto noise = testsignals::noise ((std::size_t) c.rate, 9, 0.2f);
        auto processor = makePrepared (c.rate, c.block, c.channels);

        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        juce::AudioBuffer<float> block (c.channels, c.block);
        long allocated = 0, freed = 0, locked = 0;
        int pos = 0, blockIndex = 0;
        auto playFor = [&] (double seconds)
        {
            for (int n = 0; n < (int) (seconds * c.rate / c.block) + 1; ++n, pos += c.block, ++blockIndex)
            {
                // A tone with a burst of noise in every fourth tenth of a second.
                for (int ch = 0; ch < c.channels; ++ch)
                    for (int i = 0; i < c.block; ++i)
                    {
                        const auto at = (size_t) (pos + i) % tone.size();
                        const auto consonant = ((pos + i) * 10 / (int) c.rate) % 4 == 3;
                        block.setSample (ch, i, consonant ? noise[at] : tone[at]);
                    }
                midi.clear();
                const auto at = (blockIndex * 29) % c.block;
                midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (blockIndex + 3) % 12), at);
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + blockIndex % 12, (juce::uint8) 90), at);

                AllocationWatch watch;
                processor->processBlock (block, midi);
                allocated += watch.count();
                freed += watch.freeCount();
                locked += watch.lockCount();
            }
        };

        playFor (0.3);
        setParameter (*processor, engineID, (float) Engine::live);
        playFor (0.5);
        setParameter (*processor, hiIntervalID, (float) intervals::m6);
        playFor (0.3);
        setParameter (*processor, keyID, keyParameterValue (7));
        playFor (0.5);
        setParameter (*processor, midiID, (float) keyboardharmony::Mode::notes);
        playFor (0.5);
        setParameter (*processor, engineID, (float) Engine::studio);
        playFor (0.3);
        setParameter (*processor, engineID, (float) Engine::live);
        playFor (0.3);
        EXPECT_EQ (processor->getLatencySamples(), 0);
        // The Voice engine through the same: a key, MIDI off again, intervals, a switch back.
        setParameter (*processor, engineID, (float) Engine::voice);
        playFor (0.5);
        setParameter (*processor, midiID, (float) keyboardharmony::Mode::off);
        playFor (0.3);
        setParameter (*processor, loIntervalID, (float) intervals::M3);
        playFor (0.3);
        setParameter (*processor, keyID, keyParameterValue (scaleharmony::noKey));
        playFor (0.3);
        setParameter (*processor, engineID, (float) Engine::studio);
        playFor (0.3);
        setParameter (*processor, engineID, (float) Engine::voice);
        playFor (0.3);
        EXPECT_GT (processor->getLatencySamples(), 0);

        EXPECT_EQ (allocated, 0) << c.rate << " Hz, block " << c.block << "\n" << AllocationWatch::takeFirstSeen();
        EXPECT_EQ (freed, 0) << c.rate << " Hz, block " << c.block << "\n" << AllocationWatch::takeFirstSeen();
        EXPECT_EQ (locked, 0) << c.rate << " Hz, block " << c.block << "\n" << AllocationWatch::takeFirstSeen();
    }
}

// Each voice another singer: panned, humanized (its timing and pitch through its own wandering
// delay) and with its own character, mono, stereo and a mono voice spread to stereo, on every
// engine, with the knobs moving in every block and humanizing switched off and on again.
TEST (RealTimeSafety, VoicesAsOtherSingersNeitherAllocateFreeNorLock)
{
    struct Case
    {
        Engine engine;
        double rate;
        int block, inputs, outputs;
    };
    const Case cases[] = { { Engine::studio, 48000.0, 512, 2, 2 },
                           { Engine::voice, 44100.0, 64, 1, 2 },
                           { Engine::live, 96000.0, 333, 1, 1 },
                           { Engine::studio, 44100.0, 128, 1, 2 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.engine);
        const auto tone = testsignals::harmonicTone (196.0, c.rate, (std::size_t) c.rate, 8, 0.3f);
        auto processor = std::make_unique<QBMorvaneAudioProcessor>();
        setChannels (*processor, c.inputs, c.outputs);
        setParameter (*processor, engineID, (float) c.engine);
        setParameter (*processor, humanizeID, 100.0f);
        setParameter (*processor, loPanID, -60.0f);
        setParameter (*processor, hiCharacterID, 5.0f);
        processor->prepareToPlay (c.rate, c.block);

        juce::MidiBuffer midi;
        juce::AudioBuffer<float> block (c.outputs, c.block);
        long allocated = 0, freed = 0, locked = 0;
        int pos = 0, blockIndex = 0;
        auto playFor = [&] (double seconds, bool moveKnobs)
        {
            for (int n = 0; n < (int) (seconds * c.rate / c.block) + 1; ++n, pos += c.block, ++blockIndex)
            {
                for (int ch = 0; ch < c.outputs; ++ch)
                    for (int i = 0; i < c.block; ++i)
                        block.setSample (ch, i, tone[(size_t) (pos + i) % tone.size()]);
                if (moveKnobs)
                {
                    setParameter (*processor, hiPanID, (float) (blockIndex % 201 - 100));
                    setParameter (*processor, loCharacterID, (float) (blockIndex % 25 - 12));
                    setParameter (*processor, humanizeID, (float) (50 + blockIndex % 51));
                }
                AllocationWatch watch;
                processor->processBlock (block, midi);
                allocated += watch.count();
                freed += watch.freeCount();
                locked += watch.lockCount();
            }
        };

        playFor (0.5, false);
        playFor (0.3, true);
        setParameter (*processor, humanizeID, 0.0f);
        playFor (0.3, false);
        setParameter (*processor, humanizeID, 80.0f);
        playFor (0.3, false);
        setParameter (*processor, engineID, (float) (c.engine == Engine::studio ? Engine::voice : Engine::studio));
        playFor (0.3, true);
        setParameter (*processor, keyID, keyParameterValue (2));
        playFor (0.3, false);

        EXPECT_EQ (allocated, 0) << c.rate << " Hz, block " << c.block << "\n" << AllocationWatch::takeFirstSeen();
        EXPECT_EQ (freed, 0) << c.rate << " Hz, block " << c.block << "\n" << AllocationWatch::takeFirstSeen();
        EXPECT_EQ (locked, 0) << c.rate << " Hz, block " << c.block << "\n" << AllocationWatch::takeFirstSeen();
    }
}

// Harmony from the band: the chords heard on the sidechain, in every block, mono and stereo, on
// Studio and Voice, the chord changing every half second.
TEST (RealTimeSafety, HarmonyFromTheBandNeitherAllocatesFreesNorLocks)
{
    struct Case
    {
        Engine engine;
        double rate;
        int block, inputs, sidechain;
    };
    const Case cases[] = { { Engine::studio, 48000.0, 64, 1, 2 }, { Engine::voice, 44100.0, 333, 2, 1 } };
    for (const auto& c : cases)
    {
        const auto voice = testsignals::harmonicTone (196.0, c.rate, (std::size_t) c.rate, 8, 0.3f);
        const double roots[] = { 130.81, 110.0, 174.61, 98.0 };
        auto processor = std::make_unique<QBMorvaneAudioProcessor>();
        setChannels (*processor, c.inputs, c.inputs, c.sidechain);
        setParameter (*processor, engineID, (float) c.engine);
        setParameter (*processor, midiID, (float) keyboardharmony::Mode::sidechain);
        processor->prepareToPlay (c.rate, c.block);

        juce::MidiBuffer midi;
        juce::AudioBuffer<float> block (c.inputs + c.sidechain, c.block);
        long allocated = 0, freed = 0, locked = 0;
        for (int pos = 0; pos < (int) (3.0 * c.rate); pos += c.block)
        {
            for (int i = 0; i < c.block; ++i)
            {
                const auto at = pos + i;
                // A major triad on a root that changes every half second.
                const auto root = roots[(std::size_t) (at / (int) (0.5 * c.rate)) % 4];
                const auto t = at / c.rate;
                const auto chord = (float) (0.1 * (std::sin (2.0 * juce::MathConstants<double>::pi * root * t) +
                                                   std::sin (2.0 * juce::MathConstants<double>::pi * root * 1.26 * t) +
                                                   std::sin (2.0 * juce::MathConstants<double>::pi * root * 1.5 * t)));
                for (int ch = 0; ch < c.inputs; ++ch)
                    block.setSample (ch, i, voice[(size_t) at % voice.size()]);
                for (int ch = 0; ch < c.sidechain; ++ch)
                    block.setSample (c.inputs + ch, i, chord);
            }
            AllocationWatch watch;
            processor->processBlock (block, midi);
            allocated += watch.count();
            freed += watch.freeCount();
            locked += watch.lockCount();
        }
        EXPECT_GE (processor->getBandChord().root, 0) << "a chord was heard";
        EXPECT_EQ (allocated, 0) << c.rate << " Hz, block " << c.block << "\n" << AllocationWatch::takeFirstSeen();
        EXPECT_EQ (freed, 0) << c.rate << " Hz, block " << c.block << "\n" << AllocationWatch::takeFirstSeen();
        EXPECT_EQ (locked, 0) << c.rate << " Hz, block " << c.block << "\n" << AllocationWatch::takeFirstSeen();
    }
}

// Four voices and a choir behind each: the third and the fourth voice switched on and off, the
// choir growing, shrinking and spreading, their knobs moving, in a key and from a keyboard,
// the engine switched every way, mono, stereo and a mono voice spread to stereo. Studio builds
// a voice's stretchers when it is switched on, and destroys them when it is switched off, on
// the background thread: the audio thread allocates, frees and locks nothing meanwhile.
TEST (RealTimeSafety, FourVoicesAndTheirChoirsNeitherAllocateFreeNorLock)
{
    struct Case
    {
        double rate;
        int block, inputs, outputs;
    };
    const Case cases[] = { { 44100.0, 64, 2, 2 }, { 48000.0, 512, 1, 2 }, { 96000.0, 333, 1, 1 } };
    for (const auto& c : cases)
    {
        const auto tone = testsignals::harmonicTone (196.0, c.rate, (std::size_t) c.rate, 8, 0.3f);
        auto processor = std::make_unique<QBMorvaneAudioProcessor>();
        setChannels (*processor, c.inputs, c.outputs);
        setParameter (*processor, humanizeID, 30.0f);
        processor->prepareToPlay (c.rate, c.block);

        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        juce::AudioBuffer<float> block (std::max (c.inputs, c.outputs), c.block);
        long allocated = 0, freed = 0, locked = 0;
        int pos = 0, blockIndex = 0;
        auto playFor = [&] (double seconds)
        {
            for (int n = 0; n < (int) (seconds * c.rate / c.block) + 1; ++n, pos += c.block, ++blockIndex)
            {
                block.clear();
                for (int ch = 0; ch < c.inputs; ++ch)
                    for (int i = 0; i < c.block; ++i)
                        block.setSample (ch, i, tone[(size_t) (pos + i) % tone.size()]);
                midi.clear();
                const auto at = (blockIndex * 29) % c.block;
                midi.addEvent (juce::MidiMessage::noteOff (1, 55 + (blockIndex + 5) % 17), at);
                midi.addEvent (juce::MidiMessage::noteOn (1, 55 + blockIndex % 17, (juce::uint8) 90), at);
                // The third voice's interval and the choir's spread moved now and then, as a host's
                // automation would.
                if (blockIndex % 7 == 0)
                    setParameter (*processor, voice3IntervalID, (float) ((blockIndex / 7) % 49 - 24));
                if (blockIndex % 5 == 0)
                    setParameter (*processor, choirSpreadID, (float) ((blockIndex * 13) % 101));

                AllocationWatch watch;
                processor->processBlock (block, midi);
                allocated += watch.count();
                freed += watch.freeCount();
                locked += watch.lockCount();
            }
        };

        for (const auto engine : { Engine::studio, Engine::live, Engine::voice, Engine::studio })
        {
            setParameter (*processor, engineID, (float) engine);
            playFor (0.2);
            setParameter (*processor, voice3OnID, 1.0f);
            playFor (0.2);
            setParameter (*processor, voice4OnID, 1.0f);
            setParameter (*processor, choirID, 3.0f);
            playFor (0.3);
            setParameter (*processor, keyID, keyParameterValue (2));
            playFor (0.2);
            setParameter (*processor, midiID, (float) keyboardharmony::Mode::notes);
            setParameter (*processor, choirID, 1.0f);
            playFor (0.3);
            setParameter (*processor, voice3OnID, 0.0f);
            setParameter (*processor, midiID, (float) keyboardharmony::Mode::chord);
            playFor (0.2);
            setParameter (*processor, voice4OnID, 0.0f);
            setParameter (*processor, choirID, 0.0f);
            setParameter (*processor, midiID, (float) keyboardharmony::Mode::off);
            setParameter (*processor, keyID, keyParameterValue (scaleharmony::noKey));
            playFor (0.2);
            setParameter (*processor, voice3OnID, 1.0f);
            setParameter (*processor, choirID, 2.0f);
            playFor (0.1);
            setParameter (*processor, voice3OnID, 0.0f);
            playFor (0.1);
        }

        const auto where = juce::String (c.rate) + " Hz, block " + juce::String (c.block) + ", " +
                           juce::String (c.inputs) + " in " + juce::String (c.outputs) + " out";
        EXPECT_EQ (allocated, 0) << where << "\n" << AllocationWatch::takeFirstSeen();
        EXPECT_EQ (freed, 0) << where << "\n" << AllocationWatch::takeFirstSeen();
        EXPECT_EQ (locked, 0) << where << "\n" << AllocationWatch::takeFirstSeen();
    }
}
