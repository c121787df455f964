/*
 * Puts the program's own versions of the C allocator's entry points and of two pthread lock
 * functions in front of the real ones, reporting to note() before passing a call on; a sanitized
 * build uses allocator hooks instead. note() decides from the per-thread flags, and for a limited
 * watch from the call stack, whether a call adds to the file-wide counters. Creating a Watch
 * clears those counters and then raises the flag on its thread, and destroying it lowers the flag.
 * The totals belong to the file and not to the object, so a second Watch wipes the first one's
 * figures.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <malloc.h>
#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MORVANE_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Asked in an #if of its own, because a preprocessor without __has_feature could not parse the
// call even behind a defined() test.
#define MORVANE_SANITIZED_ALLOCATOR 1
#endif
#endif

#if MORVANE_SANITIZED_ALLOCATOR
// The sanitizer runtimes' own interface (GCC ships the runtime without its header).
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*onAllocation) (const volatile void*, std::size_t),
                                                          void (*onFree) (const volatile void*));
#endif

namespace
{
thread_local bool watching = false;
// Set while the counter itself runs on this thread, so that what it calls is not counted.
thread_local bool insideCounter = false;
std::atomic<long> allocationCount { 0 };
std::atomic<long> freeCount { 0 };
std::atomic<long> lockCount { 0 };

constexpr int maxFrames = 48;
void* firstFrames[maxFrames];
int firstFrameCount = 0;
std::atomic<bool> firstTaken { false };

// The loaded segments of the library a watch is limited to; none when it counts everything.
struct Segment
{
    // Half open: begin belongs to the segment, end is the first address past it.
    std::uintptr_t begin, end;
};
constexpr int maxSegments = 16;
Segment segments[maxSegments];
int numSegments = 0;
bool limitedToLibrary = false;

bool underLibrary (void* const* frames, int count) noexcept
{
    for (int f = 0; f < count; ++f)
        for (int s = 0; s < numSegments; ++s)
            if ((std::uintptr_t) frames[f] >= segments[s].begin && (std::uintptr_t) frames[f] < segments[s].end)
                return true;
    return false;
}

void note (std::atomic<long>& counter) noexcept
{
    // The second test ends the recursion: backtrace may allocate or lock, which comes straight
    // back here through the replaced functions.
    if (! watching || insideCounter)
        return;
    insideCounter = true;
    void* frames[maxFrames];
    // Walking the stack is costly, so an unlimited watch stops doing it once the first stack is
    // held. A limited one needs it for each call, to judge where the call came from.
    const auto count = limitedToLibrary || ! firstTaken.load() ? backtrace (frames, maxFrames) : 0;
    if (! limitedToLibrary || underLibrary (frames, count))
    {
        counter.fetch_add (1, std::memory_order_relaxed);
        // The exchange lets just one call store its stack. A lock is told apart by the counter's
        // address and leaves the place free for a later allocation or free.
        if (&counter != &lockCount && ! firstTaken.exchange (true))
        {
            std::memcpy (firstFrames, frames, sizeof (void*) * (std::size_t) count);
            firstFrameCount = count;
        }
    }
    insideCounter = false;
}

int findSegments (dl_phdr_info* info, std::size_t, void* fileName)
{
    const auto* name = info->dlpi_name;
    const auto* slash = std::strrchr (name, '/');
    // Only the part after the last slash is compared, so "/opt/lib/libMorvane.so" matches
    // "libMorvane.so".
    if (std::strcmp (slash != nullptr ? slash + 1 : name, static_cast<const char*> (fileName)) != 0)
        return 0;
    for (int h = 0; h < info->dlpi_phnum && numSegments < maxSegments; ++h)
        if (info->dlpi_phdr[h].p_type == PT_LOAD)
        {
            // Program headers hold addresses relative to where the library was loaded: with a load
            // address of 0x7f0000000000, a p_vaddr of 0x1000 and a p_memsz of 0x500, the segment
            // runs from 0x7f0000001000 to 0x7f0000001500.
            const auto begin = info->dlpi_addr + info->dlpi_phdr[h].p_vaddr;
            segments[numSegments++] = { begin, begin + info->dlpi_phdr[h].p_memsz };
        }
    // A non-zero result ends dl_iterate_phdr, so the first library of that name is the one used.
    return 1;
}

// RTLD_NEXT looks past the object this code is in; a plain lookup could return the replacement
// itself, which would then call itself for ever.
template <typename Function>
Function nextSymbol (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}
} // namespace

#if MORVANE_SANITIZED_ALLOCATOR
// The sanitizer owns the allocator's entry points and reports every allocation and free
// made through them.
namespace
{
void onAllocation (const volatile void*, std::size_t) { note (allocationCount); }
void onFree (const volatile void*) { note (freeCount); }
// Exists for its initialiser, which registers the hooks during static initialisation.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onAllocation, onFree);
} // namespace
#else
// The C library's own allocator under every entry point, so that each block is handed back
// to the allocator that made it.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t size) noexcept
    {
        note (allocationCount);
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        note (allocationCount);
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size) noexcept
    {
        // Counts as one allocation and no free, whether or not the block moves.
        note (allocationCount);
        return __libc_realloc (p, size);
    }

    void free (void* p) noexcept
    {
        // Freeing null releases nothing, so it is not counted.
        if (p != nullptr)
            note (freeCount);
        __libc_free (p);
    }

    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        note (allocationCount);
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        note (allocationCount);
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** out, std::size_t alignment, std::size_t size) noexcept
    {
        note (allocationCount);
        // Accepts 16 but refuses 24: that is a multiple of 8, yet 24 & 23 is 16, so it is no power
        // of two. A refused request has already been counted.
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        auto* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *out = p;
        return 0;
    }
}
#endif

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    static const auto real = nextSymbol<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock");
    note (lockCount);
    return real (mutex);
}

extern "C" int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    static const auto real = nextSymbol<int (*) (pthread_mutex_t*)> ("pthread_mutex_trylock");
    note (lockCount);
    return real (mutex);
}

namespace allocationcounter
{
Watch::Watch()
{
    // The first backtrace loads the unwinder, which allocates: done once, unwatched.
    static const bool unwinderLoaded = []
    {
        void* frame[1];
        return backtrace (frame, 1) >= 0;
    }();
    (void) unwinderLoaded;
    allocationCount = 0;
    freeCount = 0;
    lockCount = 0;
    firstFrameCount = 0;
    firstTaken = false;
    limitedToLibrary = false;
    numSegments = 0;
    // Raised last, so that nothing is counted before the state is cleared.
    watching = true;
}

Watch::Watch (const char* libraryFileName)
    : Watch()
{
    // The delegated constructor has already started watching; it is paused so that the library
    // search is not counted while the limit is not yet in place.
    watching = false;
    dl_iterate_phdr (findSegments, const_cast<char*> (libraryFileName));
    limitedToLibrary = true;
    watching = true;
}

bool Watch::foundLibrary() const noexcept { return ! limitedToLibrary || numSegments > 0; }

Watch::~Watch() { watching = false; }

long Watch::allocations() const noexcept { return allocationCount.load(); }
long Watch::frees() const noexcept { return freeCount.load(); }
long Watch::locks() const noexcept { return lockCount.load(); }

std::string Watch::firstStack() const
{
    // Building the text allocates, which would otherwise add to the very counts being examined.
    // The earlier state is put back afterwards.
    const auto wasWatching = watching;
    watching = false;
    std::string text;
    if (firstTaken.load() && firstFrameCount > 0)
        if (auto* symbols = backtrace_symbols (firstFrames, firstFrameCount))
        {
            for (int i = 0; i < firstFrameCount; ++i)
                text += std::string ("  ") + symbols[i] + "\n";
            // backtrace_symbols returns the pointers and their strings as one malloc block, so a
            // single free releases them all.
            std::free (symbols);
        }
    watching = wasWatching;
    return text;
}
} // namespace allocationcounter
