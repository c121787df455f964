#pragma once

#include <cstddef>
#include <vector>

// First-in-first-out store of float samples. Both ends are used from one thread (the
// shifter's owner), so it needs no atomics; all memory is taken at construction.
class FloatRingBuffer
{
public:
    explicit FloatRingBuffer (std::size_t capacity);

    std::size_t write (const float* source, std::size_t count);
    std::size_t writeSilence (std::size_t count);
    std::size_t read (float* destination, std::size_t count);
    std::size_t skip (std::size_t count) noexcept;

    std::size_t getReadSpace() const noexcept;
    std::size_t getWriteSpace() const noexcept { return getCapacity() - getReadSpace(); }
    std::size_t getCapacity() const noexcept { return storage.size() - 1; }
    void reset() noexcept { readIndex = writeIndex = 0; }

private:
    // One slot always stays free so that a full ring and an empty one differ.
    std::vector<float> storage;
    std::size_t readIndex = 0, writeIndex = 0;
};
