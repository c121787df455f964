#include "engine/RubberBandMemory.h"
#include "AllocationCounter.h"
#include "TestSignals.h"
#include "engine/FastRubberBandPitchShifter.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

// The stretcher library's allocation calls, as it makes them (they are renamed to these when
// it is linked).
extern "C"
{
    int morvane_rubberband_posix_memalign (void** out, std::size_t alignment, std::size_t size) noexcept;
    void morvane_rubberband_free (void* p) noexcept;
    void* morvane_rubberband_new (std::size_t size);
    void morvane_rubberband_delete (void* p) noexcept;
}

using rubberbandmemory::RealTimeScope;

namespace
{
void* libraryAllocates (std::size_t size, std::size_t alignment = 32)
{
    void* p = nullptr;
    EXPECT_EQ (morvane_rubberband_posix_memalign (&p, alignment, size), 0);
    return p;
}
} // namespace

// On the audio thread the library's blocks come from the pool and go back to it, and what
// it frees from elsewhere waits for releaseDeferred; none of it reaches the C library. What
// the pool cannot serve does, and is counted.
TEST (RubberBandMemory, TheAudioThreadTakesPoolBlocksAndDefersOtherFrees)
{
    const auto before = rubberbandmemory::counts();
    void* fromHeap = libraryAllocates (1000); // off the audio thread: the C library's
    rubberbandmemory::releaseDeferred();

    long allocated = 0, freed = 0;
    void* pooled = nullptr;
    {
        const RealTimeScope realTime (true);
        allocationcounter::Watch watch;
        pooled = libraryAllocates (rubberbandmemory::poolBlockBytes, 64);
        std::memset (pooled, 1, rubberbandmemory::poolBlockBytes);
        morvane_rubberband_free (fromHeap); // deferred
        allocated = watch.allocations();
        freed = watch.frees();
    }
    EXPECT_EQ (allocated, 0);
    EXPECT_EQ (freed, 0);
    EXPECT_EQ ((std::uintptr_t) pooled % 64, 0u);
    EXPECT_EQ (rubberbandmemory::counts().blocksInUse, before.blocksInUse + 1);

    {
        allocationcounter::Watch watch;
        EXPECT_EQ (rubberbandmemory::releaseDeferred(), 1);
        EXPECT_EQ (watch.frees(), 1);
    }

    // Given back on another thread, as a stretcher destroyed off the audio thread does.
    std::thread ([pooled] { morvane_rubberband_free (pooled); }).join();
    EXPECT_EQ (rubberbandmemory::counts().blocksInUse, before.blocksInUse);

    // Too large for the pool: the C library's, counted.
    {
        const RealTimeScope realTime (true);
        allocationcounter::Watch watch;
        auto* large = libraryAllocates (rubberbandmemory::poolBlockBytes + 1);
        EXPECT_EQ (watch.allocations(), 1);
        const RealTimeScope notRealTime (false);
        morvane_rubberband_free (large);
    }
    EXPECT_EQ (rubberbandmemory::counts().overflowed, before.overflowed + 1);
    EXPECT_EQ (rubberbandmemory::counts().freedInPlace, before.freedInPlace);
}

// A playing shifter moved through every note of the voices' range, as the voices glide in a
// key or with MIDI (the smooth pitch mode: the cheaper one is only ever restarted), at the
// rates of each of the stretcher's option bands: the resampler's new states come from the
// pool, never from the C library, and the pool has all its blocks back once the shifter is
// gone.
TEST (RubberBandMemory, AShifterGlidingOverTheRangeAllocatesNothingAndGivesEveryBlockBack)
{
    constexpr bool smooth = true;
    for (int rate : { 8000, 22050, 48000, 96000, 192000, 384000 })
    {
        const auto before = rubberbandmemory::counts();
        constexpr int block = 64;
        const auto tone = testsignals::harmonicTone (196.0, rate, (std::size_t) rate, 6, 0.3f);
        std::vector<float> out (block);
        long allocated = 0, freed = 0;
        {
            auto shifter = std::make_unique<FastRubberBandPitchShifter> (rate, 1, 1.5f, smooth);
            shifter->warmUp();
            int pos = 0;
            for (int step = 0; step <= 48; ++step)
            {
                // Up the range a semitone at a time and back down.
                const auto semitones = step <= 24 ? step - 12 : 36 - step;
                const RealTimeScope realTime (true);
                allocationcounter::Watch watch;
                shifter->glideTo (std::exp2 ((float) semitones / 12.0f));
                for (int n = 0; n < rate / 20 / block; ++n, pos += block)
                {
                    const float* in[] = { tone.data() + (pos % (rate - block)) };
                    float* outs[] = { out.data() };
                    shifter->process (in, outs, block);
                }
                allocated += watch.allocations();
                freed += watch.frees();
            }
            EXPECT_LE (rubberbandmemory::counts().blocksInUse - before.blocksInUse, 2) << rate << " Hz";
        }
        rubberbandmemory::releaseDeferred();
        EXPECT_EQ (allocated, 0) << rate << " Hz";
        EXPECT_EQ (freed, 0) << rate << " Hz";
        EXPECT_EQ (rubberbandmemory::counts().blocksInUse, before.blocksInUse) << rate << " Hz";
        EXPECT_EQ (rubberbandmemory::counts().overflowed, before.overflowed) << rate << " Hz";
    }
}

// A voice that has waited too long for a shifter built at its interval starts on a ready one
// built at another (VoiceShifters' fallback) on the audio thread, where the rule allows it:
// at every rate band the start and the blocks after it take nothing from the C library. The
// rule is the stretcher's own: across the line it draws, the stretcher does allocate.
TEST (RubberBandMemory, AReadyShifterStartsAtAnotherScaleWithoutAllocatingWhereTheRuleAllows)
{
    struct Start
    {
        int from;
        bool fromSmooth;
        int to;
        bool toSmooth;
    };
    const Start starts[] = {
        { -12, false, -1, false }, { -1, false, -12, false }, { 1, false, 11, false },   { 11, false, -7, false },
        { 7, false, 12, false },   { 12, false, 1, false },   { 12, false, -12, false }, { 12, false, 12, true },
        { 5, false, 12, true },    { 12, true, -3, true },    { -12, true, 12, false },  { 3, true, 7, false },
    };
    for (int rate : { 8000, 22050, 48000, 96000, 192000, 384000 })
        for (const auto& s : starts)
        {
            const auto from = std::exp2 ((float) s.from / 12.0f), to = std::exp2 ((float) s.to / 12.0f);
            constexpr int block = 64;
            const auto tone = testsignals::harmonicTone (196.0, rate, (std::size_t) rate, 6, 0.3f);
            std::vector<float> out (block);
            FastRubberBandPitchShifter shifter (rate, 1, from, s.fromSmooth);
            shifter.warmUp();
            long allocated = 0, freed = 0;
            {
                const RealTimeScope realTime (true);
                allocationcounter::Watch watch;
                EXPECT_TRUE (shifter.start (to, s.toSmooth, nullptr, 0));
                for (int n = 0; n < rate / 5 / block; ++n)
                {
                    const float* in[] = { tone.data() + n * block };
                    float* outs[] = { out.data() };
                    shifter.process (in, outs, block);
                }
                allocated = watch.allocations();
                freed = watch.frees();
            }
            rubberbandmemory::releaseDeferred();
            const auto what = std::to_string (rate) + " Hz, " + std::to_string (s.from) +
                              (s.fromSmooth ? " smooth" : "") + " to " + std::to_string (s.to) +
                              (s.toSmooth ? " smooth" : "");
            if (FastRubberBandPitchShifter::startsWithoutResizing (from, s.fromSmooth, to, s.toSmooth))
            {
                EXPECT_EQ (allocated, 0) << what;
                EXPECT_EQ (freed, 0) << what;
            }
            else
            {
                EXPECT_GT (allocated, 0) << what << ": the rule keeps a start that allocates nothing from the voices";
            }
        }
}

namespace
{
bool pageIsResident (const void* p)
{
    const auto page = (std::uintptr_t) sysconf (_SC_PAGESIZE);
    unsigned char resident = 0;
    EXPECT_EQ (mincore (reinterpret_cast<void*> ((std::uintptr_t) p / page * page), page, &resident), 0);
    return (resident & 1) != 0;
}

long heapInUse()
{
#if defined(__GLIBC__)
    const auto info = mallinfo2();
    return (long) (info.uordblks + info.hblkhd);
#else
    return 0;
#endif
}
} // namespace

// What a stretcher takes as it is built comes from its shifter's region, not the C library's
// heaps, and goes back to the system as a whole, every page of it, when the shifter goes: a
// stretcher built and destroyed again and again leaves nothing resident behind.
TEST (RubberBandMemory, AShiftersRegionHoldsItsStretcherAndHandsEveryPageBack)
{
    const auto before = rubberbandmemory::counts();
    for (int rate : { 22050, 48000, 384000 })
    {
        const auto heapBefore = heapInUse();
        auto shifter = std::make_unique<FastRubberBandPitchShifter> (rate, 1, 0.5f);
        shifter->warmUp();
        const auto& region = shifter->getRegion();
        if (! region.hasSpan())
            GTEST_SKIP() << "no address space for regions in this build or process";
        EXPECT_GT (region.bytesTaken(), (std::size_t) 3'000'000) << rate << " Hz";
        EXPECT_LT (region.bytesTaken(), rubberbandmemory::Region::spanBytes / 2) << rate << " Hz";
        EXPECT_LT (heapInUse() - heapBefore, (long) region.bytesTaken() / 5) << rate << " Hz: the rest is our own";
        EXPECT_EQ (rubberbandmemory::counts().regions, before.regions + 1);

        // A block in the span, to look at once the shifter is gone.
        void* probe = nullptr;
        {
            const rubberbandmemory::RegionScope scope (const_cast<rubberbandmemory::Region&> (region));
            ASSERT_EQ (morvane_rubberband_posix_memalign (&probe, 32, 64), 0);
        }
        std::memset (probe, 1, 64);
        EXPECT_TRUE (pageIsResident (probe));
        morvane_rubberband_free (probe);

        shifter.reset();
        EXPECT_FALSE (pageIsResident (probe)) << rate << " Hz";
        EXPECT_EQ (rubberbandmemory::counts().regions, before.regions) << rate << " Hz";
        EXPECT_EQ (rubberbandmemory::counts().regionsKept, before.regionsKept)
            << rate << " Hz: the stretcher kept a block after it was destroyed";
    }
}

// The library's containers share their code with the rest of the program: a block its operator
// new took from a region may be freed by any operator delete of ours, and is counted off the
// region, not handed to the C library. On the audio thread the library's new never takes
// from a region.
TEST (RubberBandMemory, RegionBlocksAreFreedByAnyOperatorDeleteAndTheAudioThreadTakesNone)
{
    rubberbandmemory::Region region;
    if (! region.hasSpan())
        GTEST_SKIP() << "no address space for regions in this build or process";
    void* fromLibrary = nullptr;
    void* onAudioThread = nullptr;
    {
        const rubberbandmemory::RegionScope scope (region);
        fromLibrary = morvane_rubberband_new (1000);
        const RealTimeScope realTime (true);
        onAudioThread = morvane_rubberband_new (1000);
    }
    EXPECT_EQ (region.blocksInUse(), 1);
    EXPECT_GE (region.bytesTaken(), (std::size_t) 1000);
    EXPECT_EQ ((std::uintptr_t) fromLibrary % alignof (std::max_align_t), 0u);

    allocationcounter::Watch watch;
    ::operator delete (fromLibrary);
    EXPECT_EQ (watch.frees(), 0);
    EXPECT_EQ (region.blocksInUse(), 0);
    morvane_rubberband_delete (onAudioThread);
    EXPECT_EQ (watch.frees(), 1) << "the block the audio thread took is the C library's";
}

// A shifter used again and again, at every scale and in both pitch modes, as the voices'
// standby shifters are, holds after each time just what a new one built there holds: its
// stretcher's region takes no more and keeps no more pages resident, and the C library's heap
// does not grow.
TEST (RubberBandMemory, AShifterRecycledAgainAndAgainHoldsWhatANewOneHolds)
{
    const auto residentPages = [] (const FastRubberBandPitchShifter& s)
    {
        const auto page = (std::size_t) sysconf (_SC_PAGESIZE);
        std::vector<unsigned char> resident ((s.getRegion().bytesTaken() + page - 1) / page);
        EXPECT_EQ (mincore (const_cast<void*> (s.getRegion().spanStart()), resident.size() * page, resident.data()), 0);
        return std::count_if (resident.begin(), resident.end(), [] (unsigned char r) { return (r & 1) != 0; });
    };
    for (int rate : { 22050, 48000, 192000 })
    {
        FastRubberBandPitchShifter shifter (rate, 1, 0.5f);
        if (! shifter.getRegion().hasSpan())
            GTEST_SKIP() << "no address space for regions in this build or process";
        shifter.warmUp();
        const auto tone = testsignals::harmonicTone (220.0, rate, (std::size_t) rate / 4, 5, 0.3f);
        std::vector<float> out (64);
        const auto heapBefore = heapInUse();
        for (int k = 0; k < 60; ++k)
        {
            const auto scale = std::exp2 ((float) (k % 25 - 12) / 12.0f);
            const auto smooth = k % 2 == 0;
            ASSERT_TRUE (shifter.recycle (scale, smooth));
            ASSERT_TRUE (shifter.start (scale, smooth, nullptr, 0));
            for (std::size_t n = 0; n + 64 <= tone.size(); n += 64)
            {
                const float* in[] = { tone.data() + n };
                float* outs[] = { out.data() };
                shifter.process (in, outs, 64);
            }
            if (k % 20 == 19)
            {
                FastRubberBandPitchShifter fresh (rate, 1, scale, smooth);
                fresh.warmUp();
                ASSERT_TRUE (shifter.recycle (scale, smooth));
                EXPECT_EQ (shifter.getRegion().bytesTaken(), fresh.getRegion().bytesTaken()) << rate << " Hz";
                EXPECT_EQ (residentPages (shifter), residentPages (fresh)) << rate << " Hz";
            }
        }
        EXPECT_LT (std::abs (heapInUse() - heapBefore), 16 * 1024L) << rate << " Hz";
    }
}
