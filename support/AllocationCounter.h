#pragma once

#include <string>

// Counts the heap allocations, frees and mutex locks one thread makes while it is watched,
// at the C allocator: malloc, calloc, realloc, free, posix_memalign, aligned_alloc and
// memalign, which operator new and every library's own allocator come down to, and
// pthread_mutex_lock and _trylock, which JUCE's CriticalSection, std::mutex and the C
// library's own locks come down to. A program that links it has those entry points
// replaced (in a sanitized build the sanitizer's allocator reports to it instead).
//
// One watch at a time, on the thread that made it: other threads (a background builder,
// a message thread) are never counted. A watch may count only the calls made while a
// function of one loaded library is on the stack (a plug-in under a host of our own, whose
// own hosting code allocates as it likes).
namespace allocationcounter
{
class Watch
{
public:
    Watch();
    // Counts only what runs under the loaded library of this file name ("libMorvane.so").
    explicit Watch (const char* libraryFileName);
    ~Watch();
    // False when the library a watch is limited to is not loaded: it would count nothing.
    bool foundLibrary() const noexcept;
    Watch (const Watch&) = delete;
    Watch& operator= (const Watch&) = delete;

    long allocations() const noexcept;
    long frees() const noexcept;
    long locks() const noexcept;
    // Where the first counted allocation or free was made, one frame a line (empty if
    // none was), for a failure to say who allocated; locks are not kept.
    std::string firstStack() const;
};
} // namespace allocationcounter
