#include "engine/VoicePan.h"

#include <gtest/gtest.h>

#include <cmath>

// The pan law as a listener hears it: the middle leaves the voice as it was, a side moves it
// there at the same power, and the levels in between follow the sine and cosine.
TEST (VoicePan, TheMiddleKeepsTheVoiceAndEveryPositionKeepsItsPower)
{
    const auto db = [] (float a, float b) { return 20.0 * std::log10 ((double) a / (double) b); };
    const struct
    {
        float position;
        double rightOverLeftDb; // 20 log10 tan ((p / 100 + 1) 45 degrees)
    } cases[] = {
        { 0.0f, 0.0 }, { 50.0f, 7.66 }, { -50.0f, -7.66 }, { 25.0f, 3.50 }, { 90.0f, 22.08 }, { -90.0f, -22.08 },
    };
    for (const auto& c : cases)
    {
        const auto gains = voicepan::gainsAt (c.position);
        EXPECT_NEAR (db (gains.right, gains.left), c.rightOverLeftDb, 0.01) << c.position;
        EXPECT_NEAR (gains.left * gains.left + gains.right * gains.right, 2.0, 1e-5) << c.position;
    }
    const auto middle = voicepan::gainsAt (0.0f);
    EXPECT_EQ (middle.left, 1.0f);
    EXPECT_EQ (middle.right, 1.0f);

    // Fully to a side, and beyond it or not a number (a host's stray value): the other side
    // silent, or the middle.
    for (const auto position : { 100.0f, 150.0f })
        EXPECT_EQ (voicepan::gainsAt (position).left, 0.0f) << position;
    EXPECT_EQ (voicepan::gainsAt (-100.0f).right, 0.0f);
    EXPECT_EQ (voicepan::gainsAt (std::nanf ("")).left, 1.0f);

    // Moving right never lowers the right channel nor raises the left.
    auto previous = voicepan::gainsAt (-100.0f);
    for (int p = -99; p <= 100; ++p)
    {
        const auto now = voicepan::gainsAt ((float) p);
        EXPECT_GE (now.right, previous.right) << p;
        EXPECT_LE (now.left, previous.left) << p;
        previous = now;
    }
}
