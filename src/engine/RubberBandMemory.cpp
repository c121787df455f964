#include "engine/RubberBandMemory.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

// Sanitized builds keep the sanitizer's own operator delete and the C library's blocks, which
// its leak checker and its race detector see into.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MORVANE_REGIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MORVANE_REGIONS 0
#endif
#endif
#ifndef MORVANE_REGIONS
#define MORVANE_REGIONS 1
#endif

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

// Regions: one reservation of address space, made when the first region is, cut into spans
// of spanBytes. Its pages cost nothing until a block is written, and go back with
// MADV_DONTNEED when a region ends; a span is then free for the next region.
using rubberbandmemory::Region;
constexpr int maxRegions = 1024;
constexpr std::size_t regionAlignment = 16;

std::mutex regionLock; // never taken on the audio thread: regions are made and ended off it
std::atomic<unsigned char*> regionSpace { nullptr };
#if MORVANE_REGIONS
bool regionSpaceTried = false;
#endif
int freeRegions[maxRegions];
int numFreeRegions = 0;
long regionsAlive = 0;
long regionsKept = 0;

// Per span: the bytes laid out (only the thread in a scope writes it), and blocks in use
// (freed from any thread, the audio thread among them).
std::size_t regionTaken[maxRegions];
std::atomic<long> regionBlocks[maxRegions];

// Each block is preceded by its size. Blocks freed wait in a few places per span for a
// request of their very size, which is how the library replaces a buffer (a resampler
// rebuilt for another pitch mode takes tables of the same sizes again): taken by the thread
// in the region's scope, put there from any thread with a compare-and-swap. A block freed
// when every place is taken stays unused until the region ends.
constexpr std::size_t blockHeader = 16;
constexpr int freedPlaces = 64;
std::atomic<std::uintptr_t> regionFreed[maxRegions][freedPlaces];

std::size_t& sizeOfBlock (void* p) noexcept
{
    return *reinterpret_cast<std::size_t*> (static_cast<unsigned char*> (p) - blockHeader);
}

__attribute__ ((tls_model ("initial-exec"))) thread_local int currentRegion = -1;

int regionOf (const void* p) noexcept
{
    const auto address = reinterpret_cast<std::uintptr_t> (p);
    const auto* space = regionSpace.load (std::memory_order_acquire);
    const auto start = reinterpret_cast<std::uintptr_t> (space);
    if (space == nullptr || address < start || address - start >= maxRegions * Region::spanBytes)
        return -1;
    return (int) ((address - start) / Region::spanBytes);
}

int openRegion() noexcept
{
#if MORVANE_REGIONS
    const std::lock_guard<std::mutex> lock (regionLock);
    if (! regionSpaceTried)
    {
        regionSpaceTried = true;
        void* space = mmap (nullptr, maxRegions * Region::spanBytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (space != MAP_FAILED)
        {
            regionSpace.store (static_cast<unsigned char*> (space), std::memory_order_release);
            for (int i = 0; i < maxRegions; ++i)
                freeRegions[i] = maxRegions - 1 - i;
            numFreeRegions = maxRegions;
        }
    }
    if (numFreeRegions == 0)
        return -1;
    const auto index = freeRegions[--numFreeRegions];
    regionBlocks[index].store (0, std::memory_order_relaxed);
    ++regionsAlive;
    return index;
#else
    return -1;
#endif
}

// Hands a span's pages back and forgets what was laid out in it; only with no block in use.
void emptyRegion (int index) noexcept
{
    const auto page = (std::size_t) sysconf (_SC_PAGESIZE);
    const auto taken = (regionTaken[index] + page - 1) / page * page;
    if (taken > 0)
        madvise (regionSpace.load() + (std::size_t) index * Region::spanBytes, taken, MADV_DONTNEED);
    regionTaken[index] = 0;
    for (auto& place : regionFreed[index])
        place.store (0, std::memory_order_relaxed);
}

void closeRegion (int index) noexcept
{
    if (index < 0)
        return;
    const std::lock_guard<std::mutex> lock (regionLock);
    --regionsAlive;
    if (regionBlocks[index].load (std::memory_order_acquire) != 0)
    {
        ++regionsKept;
        return;
    }
    emptyRegion (index);
    freeRegions[numFreeRegions++] = index;
}

// A block from the region in scope on this thread, or null (none in scope, or it is full).
void* takeFromRegion (std::size_t size, std::size_t alignment) noexcept
{
    const auto index = currentRegion;
    if (index < 0 || onRealTimeThread)
        return nullptr;
    alignment = alignment < regionAlignment ? regionAlignment : alignment;
    size = size > 0 ? size : 1;
    for (auto& place : regionFreed[index])
    {
        auto freed = place.load (std::memory_order_acquire);
        if (freed != 0 && freed % alignment == 0 && sizeOfBlock (reinterpret_cast<void*> (freed)) == size &&
            place.compare_exchange_strong (freed, 0, std::memory_order_acquire))
        {
            regionBlocks[index].fetch_add (1, std::memory_order_relaxed);
            return reinterpret_cast<void*> (freed);
        }
    }
    const auto start = (regionTaken[index] + blockHeader + alignment - 1) / alignment * alignment;
    if (size > Region::spanBytes || start > Region::spanBytes - size)
        return nullptr;
    regionTaken[index] = start + size;
    regionBlocks[index].fetch_add (1, std::memory_order_relaxed);
    auto* block = regionSpace.load (std::memory_order_relaxed) + (std::size_t) index * Region::spanBytes + start;
    sizeOfBlock (block) = size;
    return block;
}

// Gives a block of a region back to it, from any thread; false for a block of no region.
bool givenBackToRegion (void* p) noexcept
{
    const auto index = regionOf (p);
    if (index < 0)
        return false;
    regionBlocks[index].fetch_sub (1, std::memory_order_release);
    for (auto& place : regionFreed[index])
    {
        std::uintptr_t empty = 0;
        if (place.load (std::memory_order_relaxed) == 0 &&
            place.compare_exchange_strong (empty, reinterpret_cast<std::uintptr_t> (p), std::memory_order_release))
            break;
    }
    return true;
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
    if (givenBackToRegion (p))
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
        else if (alignment <= poolAlignment)
            if (auto* block = takeFromRegion (size, alignment))
            {
                *out = block;
                return 0;
            }
        return posix_memalign (out, alignment, size);
    }

    void* morvane_rubberband_new (std::size_t size)
    {
        if (auto* block = takeFromRegion (size, alignof (std::max_align_t)))
            return block;
        return ::operator new (size);
    }

    void* morvane_rubberband_new_array (std::size_t size)
    {
        if (auto* block = takeFromRegion (size, alignof (std::max_align_t)))
            return block;
        return ::operator new[] (size);
    }

    void morvane_rubberband_free (void* p) noexcept { release (p, withFree); }
    void morvane_rubberband_delete (void* p) noexcept { release (p, withDelete); }
    void morvane_rubberband_delete_array (void* p) noexcept { release (p, withArrayDelete); }
}

#if MORVANE_REGIONS
// The library's containers share their code with the rest of this binary (one copy of
// std::vector<double>'s growth, whoever instantiated it), so a block the library took from a
// region may be freed by code of ours or the framework's. Every operator delete of this
// binary knows regions. The plug-in keeps them to itself, as it keeps the library (the link
// excludes this archive's symbols from what it exports): the host and the libraries it
// loads keep their own.
namespace
{
void deleteAnywhere (void* p) noexcept
{
    if (! givenBackToRegion (p))
        std::free (p);
}
} // namespace

void operator delete (void* p) noexcept { deleteAnywhere (p); }
void operator delete[] (void* p) noexcept { deleteAnywhere (p); }
void operator delete (void* p, std::size_t) noexcept { deleteAnywhere (p); }
void operator delete[] (void* p, std::size_t) noexcept { deleteAnywhere (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { deleteAnywhere (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { deleteAnywhere (p); }
#endif

namespace rubberbandmemory
{
RealTimeScope::RealTimeScope (bool realTime) noexcept
    : wasRealTime (onRealTimeThread)
{
    onRealTimeThread = realTime;
}

RealTimeScope::~RealTimeScope() { onRealTimeThread = wasRealTime; }

Region::Region() noexcept
    : index (openRegion())
{
}

Region::~Region() { closeRegion (index); }

void Region::clear() noexcept
{
    if (index >= 0 && regionBlocks[index].load (std::memory_order_acquire) == 0)
        emptyRegion (index);
}

const void* Region::spanStart() const noexcept
{
    return index >= 0 ? regionSpace.load (std::memory_order_relaxed) + (std::size_t) index * Region::spanBytes
                      : nullptr;
}

std::size_t Region::bytesTaken() const noexcept { return index >= 0 ? regionTaken[index] : 0; }

long Region::blocksInUse() const noexcept
{
    return index >= 0 ? regionBlocks[index].load (std::memory_order_relaxed) : 0;
}

RegionScope::RegionScope (Region& region) noexcept
    : previous (currentRegion)
{
    currentRegion = region.index;
}

RegionScope::~RegionScope() { currentRegion = previous; }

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

Counts counts() noexcept
{
    const std::lock_guard<std::mutex> lock (regionLock);
    return { overflowed.load(), freedInPlace.load(), inUse.load(), regionsAlive, regionsKept };
}
} // namespace rubberbandmemory
