#pragma once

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
//   - everywhere else, everything goes to the C library as before.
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
};
Counts counts() noexcept;

// The largest block the pool serves; the resampler asks for at most 520 bytes on a change.
constexpr unsigned long poolBlockBytes = 2048;
} // namespace rubberbandmemory
