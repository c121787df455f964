#include "RenderOptions.h"

#include <gtest/gtest.h>

namespace
{
std::optional<RenderOptions> parse (const juce::String& commandLine, juce::String& error)
{
    juce::StringArray args;
    args.addTokens (commandLine, " ", "\"");
    args.trim();
    for (auto& a : args)
        a = a.unquoted();
    args.removeEmptyStrings();
    return parseRenderOptions (args, error);
}
} // namespace

TEST (RenderOptions, IntervalsByAbbreviationLongNameOrSemitones)
{
    const std::pair<const char*, std::optional<int>> cases[] = {
        { "P5", 6 },
        { "m2", 0 },
        { "M2", 1 },
        { "Perfect 5th", 6 },
        { "perfect octave", 11 },
        { "TRI-TONE", 5 },
        { "1", 0 },
        { "12", 11 },
        { "7", 6 },
        { "0", std::nullopt },
        { "13", std::nullopt },
        { "p5x", std::nullopt },
        { "", std::nullopt },
        { "2.5", std::nullopt },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ (parseInterval (text), expected) << text;
}

TEST (RenderOptions, GoodCommandLinesSetWhatTheySay)
{
    juce::String error;
    const auto o =
        parse ("in.wav out.flac --low-interval m3 --high-interval \"Major 6th\" --low-vol -6 --high-vol 12 "
               "--input -24 --output 24 --mix 37.5 --block-size 64 --float --no-latency-compensation --quiet",
               error);
    ASSERT_TRUE (o.has_value()) << error;
    EXPECT_EQ (o->inputPath, "in.wav");
    EXPECT_EQ (o->outputPath, "out.flac");
    EXPECT_EQ (o->lowInterval, 2);
    EXPECT_EQ (o->highInterval, 8);
    EXPECT_EQ (o->lowVolDb, -6.0f);
    EXPECT_EQ (o->highVolDb, 12.0f);
    EXPECT_EQ (o->inputDb, -24.0f);
    EXPECT_EQ (o->outputDb, 24.0f);
    EXPECT_EQ (o->mixPercent, 37.5f);
    EXPECT_EQ (o->blockSize, 64);
    EXPECT_TRUE (o->floatOutput);
    EXPECT_FALSE (o->compensateLatency);
    EXPECT_TRUE (o->quiet);
}

TEST (RenderOptions, BadCommandLinesAreRefusedWithAReason)
{
    const std::pair<const char*, const char*> cases[] = {
        { "in.wav", "needs an INPUT and an OUTPUT" },
        { "a.wav b.wav c.wav", "too many file arguments" },
        { "a.wav b.wav --mix 101", "--mix must lie between 0 and 100 %" },
        { "a.wav b.wav --mix -0.5", "--mix must lie between 0 and 100 %" },
        { "a.wav b.wav --low-vol -61", "--low-vol must lie between -60 and 12 dB" },
        { "a.wav b.wav --input 25", "--input must lie between -24 and 24 dB" },
        { "a.wav b.wav --output abc", "--output needs a number" },
        { "a.wav b.wav --mix nan", "--mix needs a number" },
        { "a.wav b.wav --low-interval P9", "--low-interval takes an interval" },
        { "a.wav b.wav --block-size 0", "--block-size must be a whole number from 1 to 8192" },
        { "a.wav b.wav --block-size 8193", "--block-size must be" },
        { "a.wav b.wav --block-size 12x", "--block-size must be" },
        { "a.wav b.wav --frobnicate", "unknown option --frobnicate" },
        { "a.wav b.wav --mix", "--mix needs a value" },
    };
    for (const auto& [line, reason] : cases)
    {
        juce::String error;
        EXPECT_FALSE (parse (line, error).has_value()) << line;
        EXPECT_TRUE (error.startsWith (reason)) << line << " -> " << error;
    }
}
