#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>
#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MORVANE_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MORVANE_SANITIZED_ALLOCATOR 1
#endif
#endif

#if MORVANE_SANITIZED_ALLOCATOR
#include <sanitizer/allocator_interface.h>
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

void note (std::atomic<long>& counter) noexcept
{
    if (! watching || insideCounter)
        return;
    insideCounter = true;
    counter.fetch_add (1, std::memory_order_relaxed);
    if (! firstTaken.exchange (true))
        firstFrameCount = backtrace (firstFrames, maxFrames);
    insideCounter = false;
}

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
        note (allocationCount);
        return __libc_realloc (p, size);
    }

    void free (void* p) noexcept
    {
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
    watching = true;
}

Watch::~Watch() { watching = false; }

long Watch::allocations() const noexcept { return allocationCount.load(); }
long Watch::frees() const noexcept { return freeCount.load(); }
long Watch::locks() const noexcept { return lockCount.load(); }

std::string Watch::firstStack() const
{
    const auto wasWatching = watching;
    watching = false;
    std::string text;
    if (firstTaken.load() && firstFrameCount > 0)
        if (auto* symbols = backtrace_symbols (firstFrames, firstFrameCount))
        {
            for (int i = 0; i < firstFrameCount; ++i)
                text += std::string ("  ") + symbols[i] + "\n";
            std::free (symbols);
        }
    watching = wasWatching;
    return text;
}
} // namespace allocationcounter
