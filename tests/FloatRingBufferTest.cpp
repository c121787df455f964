/*
 * Takes one small ring through overfilling, wrapping, silence, skipping and reset, checking
 * returned counts and samples.
 */
#include "engine/FloatRingBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

TEST (FloatRingBuffer, KeepsOrderAcrossTheWrapAndNeverHoldsMoreThanItsCapacity)
{
    FloatRingBuffer ring (5);
    std::vector<float> in (8), out (8, -1.0f);
    std::iota (in.begin(), in.end(), 1.0f);

    EXPECT_EQ (ring.write (in.data(), 8), 5u);
    EXPECT_EQ (ring.getWriteSpace(), 0u);
    EXPECT_EQ (ring.read (out.data(), 3), 3u);
    EXPECT_EQ (ring.write (in.data() + 5, 3), 3u); // wraps
    EXPECT_EQ (ring.getReadSpace(), 5u);
    // Five samples are left: 4 and 5 from the first write, then 6 to 8.
    EXPECT_EQ (ring.read (out.data() + 3, 8), 5u);
    EXPECT_EQ (out, in);

    EXPECT_EQ (ring.writeSilence (4), 4u);
    EXPECT_EQ (ring.skip (1), 1u);
    EXPECT_EQ (ring.read (out.data(), 8), 3u);
    // This slot held 1 before the read, so the zero comes from the silence.
    EXPECT_EQ (out[0], 0.0f);
    ring.reset();
    EXPECT_EQ (ring.getReadSpace(), 0u);
}
