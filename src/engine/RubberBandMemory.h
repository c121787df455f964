#pragma once

#include <cstddef>

// Memory for the stretcher library's work on the audio thread.
//
// Rubber Band's resampler allocates and frees on the thread that processes: each time its
// ratio changes (a glide to another note, a voice restarted at another interval) or it runs
// first after a reset, it replaces a state's buffer with a new one of the new length
// (BQResampler::state_for_ratio: a new aligned block, the old one freed), whatever it held
// before, so no priming beforehand can spare it. The build links Debian's static library with
// its posix_memalign, free and operator delete renamed to the functions of this unit
// (cmake/RubberBandMemory.cmake):
//   - on a thread inside a RealTimeScope, a small aligned block comes from a fixed pool,
//     taken and given back without a lock or a system call;
//   - a pool block is given back to the pool on whatever thread frees it;
//   - any other block freed inside a RealTimeScope waits in a fixed queue until
//     releaseDeferred() frees it, off the audio thread;
//   - on a thread inside a RegionScope (a shifter being built, warmed up or recycled off the
//     audio thread), an aligned block comes from the region's own span of address space,
//     and the span's pages go back to the system as a whole when the region goes (a
//     shifter destroyed);
//   - everywhere else, everything goes to the C library as before.
// Its operator new is renamed too, for regions; the program's operator delete knows them
// (the standard containers the library instantiates share their code with the program's).
// Only the library's own calls come here: the rest of the process, the host included,
// allocates as it always does.
namespace rubberbandmemory
{
// Marks the calling thread as one that must not allocate (a host's audio thread in
// processBlock), or not, until the scope ends.
class RealTimeScope
{
public:
    explicit RealTimeScope (bool realTime) noexcept;
    ~RealTimeScope();
    RealTimeScope (const RealTimeScope&) = delete;
    RealTimeScope& operator= (const RealTimeScope&) = delete;

private:
    bool wasRealTime;
};

// The memory of one stretcher's life. Built and destroyed again and again from the C
// library's heaps, stretchers left their pages resident in between, in more places each
// time (their blocks, freed and taken again in another order, kept pages partly in use), and
// a host's resident memory grew for as long as the intervals kept changing. A region's
// blocks lie in one span of its own instead, and the whole span is handed back at once.
//
// A block freed is used again for a request of its very size, the way the library replaces
// its buffers; the rest of the span is laid out end to end, never reused. A stretcher takes
// its buffers when built and keeps them. A request the span cannot hold goes to the C
// library, as does everything when the process cannot reserve the address space (16 GB of
// it, none of it memory until used), and in a sanitized build.
class Region
{
public:
    Region() noexcept;
    // Hands the span's pages back to the system, if the library has freed every block taken
    // from it; else keeps it as it is, for ever (counted: it never happens with the library
    // this build links).
    ~Region();
    Region (const Region&) = delete;
    Region& operator= (const Region&) = delete;

    // Hands every page back and starts the span afresh, if no block is in use (else the
    // region carries on as it is). Off the audio thread.
    void clear() noexcept;
    // False when the process had no span to give it: its blocks then come from the C library.
    bool hasSpan() const noexcept { return index >= 0; }
    // Where the span begins (null without one).
    const void* spanStart() const noexcept;
    // Bytes laid out in the span so far, freed ones included, and blocks not yet freed.
    std::size_t bytesTaken() const noexcept;
    long blocksInUse() const noexcept;

    // The most one region holds: a stretcher takes 3.3 MB at 48 kHz, 6.2 MB at 384 kHz.
    static constexpr std::size_t spanBytes = std::size_t (16) << 20;

private:
    friend class RegionScope;
    int index = -1;
};

// Sends the library's allocations on this thread to a region until the scope ends. Never on
// a real-time thread (inside a RealTimeScope, the pool serves and a region is not used).
class RegionScope
{
public:
    explicit RegionScope (Region& region) noexcept;
    ~RegionScope();
    RegionScope (const RegionScope&) = delete;
    RegionScope& operator= (const RegionScope&) = delete;

private:
    int previous;
};

// Frees the blocks real-time threads handed back. Never on the audio thread. Returns how many.
int releaseDeferred() noexcept;

struct Counts
{
    // Requests inside a RealTimeScope the pool could not serve (too large, too strictly
    // aligned, or the pool empty): they went to the C library.
    long overflowed = 0;
    // Frees inside a RealTimeScope the queue could not hold: they went to the C library.
    long freedInPlace = 0;
    // Pool blocks in use now.
    long blocksInUse = 0;
    // Regions alive now, and regions kept at their end with blocks still in use.
    long regions = 0;
    long regionsKept = 0;
};
Counts counts() noexcept;

// The largest block the pool serves; the resampler asks for at most 520 bytes on a change.
constexpr unsigned long poolBlockBytes = 2048;
} // namespace rubberbandmemory
