/*
 * Moves samples through a circular array in at most two contiguous pieces, cutting each request to
 * the room or data there is and returning the count moved.
 */
#include "engine/FloatRingBuffer.h"

#include <algorithm>
#include <cstring>

FloatRingBuffer::FloatRingBuffer (std::size_t capacityToUse)
    : storage (capacityToUse + 1, 0.0f)
{
}

std::size_t FloatRingBuffer::getReadSpace() const noexcept
{
    // After the write index wraps it lies below the read index: with 8 slots, read 6 and write 2
    // hold 8 - 6 + 2 = 4 samples.
    return writeIndex >= readIndex ? writeIndex - readIndex : storage.size() - readIndex + writeIndex;
}

std::size_t FloatRingBuffer::write (const float* source, std::size_t count)
{
    const auto toWrite = std::min (count, getWriteSpace());
    // With 8 slots, write index 6 and 5 samples to store, 2 go at the end and 3 at the front.
    const auto firstPart = std::min (toWrite, storage.size() - writeIndex);

    std::memcpy (storage.data() + writeIndex, source, firstPart * sizeof (float));
    std::memcpy (storage.data(), source + firstPart, (toWrite - firstPart) * sizeof (float));
    writeIndex = (writeIndex + toWrite) % storage.size();
    return toWrite;
}

std::size_t FloatRingBuffer::writeSilence (std::size_t count)
{
    const auto toWrite = std::min (count, getWriteSpace());
    const auto firstPart = std::min (toWrite, storage.size() - writeIndex);

    std::fill_n (storage.data() + writeIndex, firstPart, 0.0f);
    std::fill_n (storage.data(), toWrite - firstPart, 0.0f);
    writeIndex = (writeIndex + toWrite) % storage.size();
    return toWrite;
}

std::size_t FloatRingBuffer::read (float* destination, std::size_t count)
{
    // Past the returned count the destination is left untouched, so the caller fills any
    // shortfall.
    const auto toRead = std::min (count, getReadSpace());
    const auto firstPart = std::min (toRead, storage.size() - readIndex);

    std::memcpy (destination, storage.data() + readIndex, firstPart * sizeof (float));
    std::memcpy (destination + firstPart, storage.data(), (toRead - firstPart) * sizeof (float));
    readIndex = (readIndex + toRead) % storage.size();
    return toRead;
}

std::size_t FloatRingBuffer::skip (std::size_t count) noexcept
{
    const auto toSkip = std::min (count, getReadSpace());
    readIndex = (readIndex + toSkip) % storage.size();
    return toSkip;
}
