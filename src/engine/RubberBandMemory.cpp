#include "engine/RubberBandMemory.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace
{
using rubberbandmemory::poolBlockBytes;

// Initial-exec, so that reading it never allocates: the general model, in a plug-in a host
// loads with dlopen, makes the C library allocate each thread's copy on its first use.
__attribute__ ((tls_model ("initial-exec"))) thread_local bool onRealTimeThread = false;

// The pool: fixed blocks in one static arena, which costs resident memory only as blocks are
// first used. A voice holds at most two (its resampler's two states), so 4096 serve some 2000
// voices at once, about 80 stereo instances.
constexpr std::size_t poolBlocks = 4096;
constexpr std::size_t poolAlignment = 64;
alignas (poolAlignment) unsigned char arena[poolBlocks * poolBlockBytes];

// Blocks never used are handed out in order; given back, they go on a lock-free stack (a
// Treiber stack whose head carries a count against ABA), indices counted from 1.
std::atomic<std::uint32_t> neverUsed { 0 };
std::atomic<std::uint64_t> freeHead { 0 };
std::atomic<std::uint32_t> nextFree[poolBlocks];
std::atomic<long> inUse { 0 };

std::atomic<long> overflowed { 0 };
std::atomic<long> freedInPlace { 0 };

bool inArena (const void* p) noexcept
{
    const auto address = reinterpret_cast<std::uintptr_t> (p);
    const auto start = reinterpret_cast<std::uintptr_t> (arena);
    return address >= start && address - start < sizeof (arena);
}

void* takeBlock() noexcept
{
    auto head = freeHead.load (std::memory_order_acquire);
    for (;;)
    {
        const auto index = (std::uint32_t) head;
        if (index == 0)
            break;
        const auto next = nextFree[index - 1].load (std::memory_order_relaxed);
        const auto newHead = (((head >> 32) + 1) << 32) | next;
        if (freeHead.compare_exchange_weak (head, newHead, std::memory_order_acq_rel, std::memory_order_acquire))
        {
            inUse.fetch_add (1, std::memory_order_relaxed);
            return arena + (std::size_t) (index - 1) * poolBlockBytes;
        }
    }
    auto fresh = neverUsed.load (std::memory_order_relaxed);
    while (fresh < poolBlocks)
        if (neverUsed.compare_exchange_weak (fresh, fresh + 1, std::memory_order_relaxed))
        {
            inUse.fetch_add (1, std::memory_order_relaxed);
            return arena + (std::size_t) fresh * poolBlockBytes;
        }
    return nullptr;
}

void giveBack (void* p) noexcept
{
    const auto index = (std::uint32_t) ((static_cast<unsigned char*> (p) - arena) / poolBlockBytes) + 1;
    auto head = freeHead.load (std::memory_order_relaxed);
    std::uint64_t newHead;
    do
    {
        nextFree[index - 1].store ((std::uint32_t) head, std::memory_order_relaxed);
        newHead = (((head >> 32) + 1) << 32) | index;
    } while (! freeHead.compare_exchange_weak (head, newHead, std::memory_order_release, std::memory_order_relaxed));
    inUse.fetch_sub (1, std::memory_order_relaxed);
}

// What a deferred block is freed with, in its pointer's low bits (every block the library
// frees is at least 16-byte aligned).
enum Release : std::uintptr_t
{
    withFree = 0,
    withDelete = 1,
    withArrayDelete = 2
};
constexpr std::uintptr_t releaseBits = 3;

void releaseNow (void* p, Release how) noexcept
{
    switch (how)
    {
    case withDelete:
        ::operator delete (p);
        break;
    case withArrayDelete:
        ::operator delete[] (p);
        break;
    default:
        std::free (p);
    }
}

// Blocks freed on a real-time thread, waiting for releaseDeferred: slots taken with a
// compare-and-swap from a moving start, so that threads rarely meet.
constexpr std::size_t deferredSlots = 1024;
std::atomic<std::uintptr_t> deferred[deferredSlots];
std::atomic<std::size_t> deferredStart { 0 };

bool defer (void* p, Release how) noexcept
{
    const auto tagged = reinterpret_cast<std::uintptr_t> (p) | how;
    const auto start = deferredStart.fetch_add (1, std::memory_order_relaxed);
    for (std::size_t i = 0; i < deferredSlots; ++i)
    {
        auto& slot = deferred[(start + i) % deferredSlots];
        std::uintptr_t empty = 0;
        if (slot.load (std::memory_order_relaxed) == 0 &&
            slot.compare_exchange_strong (empty, tagged, std::memory_order_release, std::memory_order_relaxed))
            return true;
    }
    return false;
}

void release (void* p, Release how) noexcept
{
    if (p == nullptr)
        return;
    if (inArena (p))
        giveBack (p);
    else if (! onRealTimeThread)
        releaseNow (p, how);
    else if (! defer (p, how))
    {
        freedInPlace.fetch_add (1, std::memory_order_relaxed);
        releaseNow (p, how);
    }
}
} // namespace

// The library's own calls, renamed to these when it is linked.
extern "C"
{
    int morvane_rubberband_posix_memalign (void** out, std::size_t alignment, std::size_t size) noexcept
    {
        if (onRealTimeThread)
        {
            if (size <= poolBlockBytes && alignment <= poolAlignment)
                if (auto* block = takeBlock())
                {
                    *out = block;
                    return 0;
                }
            overflowed.fetch_add (1, std::memory_order_relaxed);
        }
        return posix_memalign (out, alignment, size);
    }

    void morvane_rubberband_free (void* p) noexcept { release (p, withFree); }
    void morvane_rubberband_delete (void* p) noexcept { release (p, withDelete); }
    void morvane_rubberband_delete_array (void* p) noexcept { release (p, withArrayDelete); }
}

namespace rubberbandmemory
{
RealTimeScope::RealTimeScope (bool realTime) noexcept
    : wasRealTime (onRealTimeThread)
{
    onRealTimeThread = realTime;
}

RealTimeScope::~RealTimeScope() { onRealTimeThread = wasRealTime; }

int releaseDeferred() noexcept
{
    int released = 0;
    for (auto& slot : deferred)
        if (slot.load (std::memory_order_relaxed) != 0)
            if (const auto tagged = slot.exchange (0, std::memory_order_acquire); tagged != 0)
            {
                releaseNow (reinterpret_cast<void*> (tagged & ~releaseBits), (Release) (tagged & releaseBits));
                ++released;
            }
    return released;
}

Counts counts() noexcept { return { overflowed.load(), freedInPlace.load(), inUse.load() }; }
} // namespace rubberbandmemory
