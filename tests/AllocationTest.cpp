#include "ProcessorFixture.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Every heap allocation of this test program passes through here; while a thread is
// being watched, its allocations are counted.
namespace
{
thread_local bool watching = false;
std::atomic<long> allocations { 0 };

void* countedAllocation (std::size_t size)
{
    if (watching)
        allocations.fetch_add (1, std::memory_order_relaxed);
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

struct AllocationWatch
{
    AllocationWatch() { allocations = 0, watching = true; }
    ~AllocationWatch() { watching = false; }
    long count() const { return allocations.load(); }
};
} // namespace

void* operator new (std::size_t size) { return countedAllocation (size); }
void* operator new[] (std::size_t size) { return countedAllocation (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

using namespace testhost;

TEST (RealTimeSafety, SteadyStateBlocksAllocateNothingAtAnyBlockSizeOrRate)
{
    for (double rate : { 22050.0, 48000.0, 192000.0 })
        for (int prepared : { 64, 512, 4096 })
        {
            auto processor = makePrepared (rate, prepared, 2);
            juce::MidiBuffer midi;
            const auto noise = testsignals::noise (8192, 5);

            for (int size : { 1, 17, 64, 512, 1000, 4096, 8192 })
            {
                juce::AudioBuffer<float> block (2, size);
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom (ch, 0, noise.data(), size);

                processor->processBlock (block, midi); // may grow the scratch rows once
                long counted = 0;
                for (int i = 0; i < 4; ++i)
                {
                    AllocationWatch watch;
                    processor->processBlock (block, midi);
                    counted += watch.count();
                }
                EXPECT_EQ (counted, 0) << "rate " << rate << ", prepared " << prepared << ", block " << size;
            }
        }
}

TEST (RealTimeSafety, IntervalChangesBetweenTwoBlocksRebuildOnceAndOtherChangesNever)
{
    auto processor = makePrepared (48000.0, 512, 2);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    processor->processBlock (block, midi);

    auto allocationsOfNextBlock = [&]
    {
        AllocationWatch watch;
        processor->processBlock (block, midi);
        return watch.count();
    };

    setParameter (*processor, loVolID, -10.0f);
    setParameter (*processor, hiVolID, -10.0f);
    setParameter (*processor, inputID, 3.0f);
    setParameter (*processor, outputID, 3.0f);
    setParameter (*processor, mixID, 30.0f);
    EXPECT_EQ (allocationsOfNextBlock(), 0);

    setParameter (*processor, hiIntervalID, 2.0f);
    const auto oneRebuild = allocationsOfNextBlock();
    EXPECT_GT (oneRebuild, 0);
    EXPECT_EQ (allocationsOfNextBlock(), 0) << "the flag is consumed";

    setParameter (*processor, hiIntervalID, 4.0f);
    setParameter (*processor, loIntervalID, 5.0f);
    setParameter (*processor, hiIntervalID, 7.0f);
    EXPECT_EQ (allocationsOfNextBlock(), oneRebuild) << "three changes, one rebuild";
}
