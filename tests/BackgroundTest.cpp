/*
 * Checks the PNG compiled into the program, from its header bytes and pixels to the way the editor
 * decodes and paints it. The tables of boxes and points hold window units, half the picture's
 * pixels, so tests that read the picture double them, while the test on the editor's snapshot uses
 * them as they stand. decodedPicture() goes through JUCE's own PNG reader, which makes it the
 * reference for both the snapshot and mappedpicture::decode. The tests share only constant data,
 * so they can run in any order.
 */
#include "BinaryData.h"
#include "editor/MappedPicture.h"
#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// The compiled-in background picture and the editor's painting of it.
namespace
{
const juce::Colour backdrop (0xFFC6251A);

struct Box
{
    const char* name;
    juce::Rectangle<int> window; // in window units
};

// Takes both horizontal edges before the vertical ones, unlike JUCE's own order. Right and bottom
// are exclusive: "In", from (101, 112, 668, 678), is 11 wide and 10 high.
juce::Rectangle<int> fromEdges (int left, int right, int top, int bottom)
{
    return juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom);
}

const Box controls[] = {
    { "loInterval", { 22, 132, 138, 138 } },  { "loVol", { 182, 172, 63, 63 } },
    { "hiInterval", { 440, 132, 138, 138 } }, { "hiVol", { 356, 172, 63, 63 } },
    { "input", { 20, 640, 174, 17 } },        { "mix", { 213, 640, 174, 17 } },
    { "output", { 406, 640, 174, 17 } },      { "key", { 56, 415, 63, 63 } },
    { "scale", { 481, 415, 63, 63 } },        { "midi", { 22, 552, 132, 22 } },
    { "engine", { 22, 44, 132, 22 } },
};

const Box captions[] = {
    { "Low Volume", fromEdges (171, 255, 245, 256) },  { "High Volume", fromEdges (343, 430, 245, 260) },
    { "Low Interval", fromEdges (25, 156, 282, 299) }, { "High Interval", fromEdges (440, 578, 282, 299) },
    { "In", fromEdges (101, 112, 668, 678) },          { "Mix", fromEdges (288, 312, 668, 678) },
    { "Out", fromEdges (480, 506, 668, 678) },         { "Key", fromEdges (75, 100, 488, 501) },
    { "Scale", fromEdges (494, 531, 488, 499) },
};

// Points of plain backdrop between the artwork's elements and the editor's controls.
const juce::Point<int> plainPoints[] = { { 300, 140 }, { 60, 420 }, { 540, 420 }, { 300, 610 }, { 120, 540 } };

// Each channel is judged alone and alpha is ignored. With red at 198 in the backdrop, the default
// tolerance accepts 195 to 201.
bool isBackdrop (juce::Colour c, int tolerance = 3)
{
    return std::abs (c.getRed() - backdrop.getRed()) <= tolerance &&
           std::abs (c.getGreen() - backdrop.getGreen()) <= tolerance &&
           std::abs (c.getBlue() - backdrop.getBlue()) <= tolerance;
}

bool isWhite (juce::Colour c) { return c.getRed() > 235 && c.getGreen() > 235 && c.getBlue() > 235; }

// Coordinates outside the image read as transparent black in JUCE, so they count as not white.
int whitePixelsIn (const juce::Image& image, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += isWhite (image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}

juce::Image decodedPicture()
{
    return juce::PNGImageFormat::loadFrom (BinaryData::temp_binary_data_1, (size_t) BinaryData::temp_binary_data_1Size);
}

// PNG stores its integers most significant byte first: 00 00 04 B0 gives 4 * 256 + 176 = 1200. The
// casts come before the shifts so that a high first byte can't overflow a signed int.
std::uint32_t bigEndian32 (const unsigned char* p)
{
    return (std::uint32_t) p[0] << 24 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 8 | p[3];
}
} // namespace

TEST (BackgroundPicture, IsAnOpaque1200By1400RgbaPngWithoutInterlace)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (BinaryData::temp_binary_data_1);
    // The 8-byte signature and the whole IHDR chunk (length 4, type 4, data 13, checksum 4) take
    // 33 bytes. Stopping here keeps the fixed offsets below, up to 28, inside the data.
    ASSERT_GT (BinaryData::temp_binary_data_1Size, 33);
    EXPECT_EQ (std::memcmp (bytes, "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ (std::memcmp (bytes + 12, "IHDR", 4), 0);
    EXPECT_EQ (bigEndian32 (bytes + 16), 1200u);
    EXPECT_EQ (bigEndian32 (bytes + 20), 1400u);
    EXPECT_EQ (bytes[24], 8) << "bits per channel";
    EXPECT_EQ (bytes[25], 6) << "colour type RGBA";
    EXPECT_EQ (bytes[28], 0) << "interlace";

    const auto picture = decodedPicture();
    ASSERT_TRUE (picture.isValid());
    const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readOnly);
    int translucent = 0;
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            translucent += pixels.getPixelColour (x, y).getAlpha() != 255 ? 1 : 0;
    EXPECT_EQ (translucent, 0);
}

TEST (BackgroundPicture, ControlsSitOnPlainBackdrop)
{
    const auto picture = decodedPicture();
    for (const auto& control : controls)
    {
        // Scales position and size alike: loVol's { 182, 172, 63, 63 } becomes { 364, 344, 126,
        // 126 } in picture pixels.
        const auto area = control.window * 2;
        int off = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                off += isBackdrop (picture.getPixelAt (x, y)) ? 0 : 1;
        EXPECT_EQ (off, 0) << control.name;
    }
    for (auto p : plainPoints)
        EXPECT_TRUE (isBackdrop (picture.getPixelAt (2 * p.x, 2 * p.y))) << p.toString();
}

TEST (BackgroundPicture, CaptionsAreWhiteInsideTheirBoxes)
{
    const auto picture = decodedPicture();
    for (const auto& caption : captions)
    {
        // "Low Volume" is 84 by 11 in the window, so 168 by 22 here: of its 3696 pixels more than
        // 369 must be white.
        const auto box = caption.window * 2;
        // The ink fills a good part of its box...
        EXPECT_GT (whitePixelsIn (picture, box), box.getWidth() * box.getHeight() / 10) << caption.name;
        // ...and none of it spills into a margin around it.
        const auto margin = box.expanded (6);
        // The margin contains the box, so the difference counts white pixels in the surrounding
        // ring alone, 6 picture pixels or 3 window units wide.
        EXPECT_EQ (whitePixelsIn (picture, margin) - whitePixelsIn (picture, box), 0) << caption.name;
    }
}

TEST (BackgroundPicture, NoControlCoversACaption)
{
    for (const auto& caption : captions)
        for (const auto& control : controls)
            EXPECT_FALSE (caption.window.intersects (control.window)) << caption.name << " / " << control.name;
}

TEST (BackgroundPicture, EditorShowsItAtHalfScaleUnderTheControls)
{
    // Declared before the editor so that it outlives it: JUCE's editor base class calls its
    // processor back while being destroyed.
    QBMorvaneAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
    const auto picture = decodedPicture();
    ASSERT_EQ (snapshot.getWidth(), 600);
    ASSERT_EQ (snapshot.getHeight(), 700);

    // Captions are thin at half size: look for light pixels rather than pure white.
    for (const auto& caption : captions)
    {
        int light = 0;
        // Green tells caption from backdrop, whose red of 198 would already pass the threshold
        // while its green is only 37. A pixel 60 % covered by white ink has a green of about 168
        // and counts.
        for (int y = caption.window.getY(); y < caption.window.getBottom(); ++y)
            for (int x = caption.window.getX(); x < caption.window.getRight(); ++x)
                light += snapshot.getPixelAt (x, y).getGreen() > 150 ? 1 : 0;
        EXPECT_GT (light, caption.window.getWidth() * caption.window.getHeight() / 10) << caption.name;
    }
    for (auto p : plainPoints)
        EXPECT_TRUE (isBackdrop (snapshot.getPixelAt (p.x, p.y))) << p.toString();

    // Each window pixel is its 2 x 2 block of the picture, give or take the resampling.
    int compared = 0, differing = 0;
    // These columns run between the two interval controls, whose facing edges are at 22 + 138 =
    // 160 and at 440.
    for (int y = 20; y < 600; y += 3)
        for (int x = 160; x < 440; x += 3)
        {
            const auto a = snapshot.getPixelAt (x, y);
            // Channel sums over four picture pixels, divided by 4 below for the mean. Window pixel
            // (160, 20) is compared with columns 320 and 321 of rows 40 and 41.
            int block[3] = {};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                {
                    const auto p = picture.getPixelAt (2 * x + dx, 2 * y + dy);
                    block[0] += p.getRed(), block[1] += p.getGreen(), block[2] += p.getBlue();
                }
            const auto underAControl = std::any_of (std::begin (controls), std::end (controls),
                                                    [&] (const Box& c) { return c.window.contains (x, y); });
            // Controls paint over the picture, and plain backdrop would swell the count with easy
            // matches, so only visible artwork is compared.
            if (isBackdrop (a) || underAControl)
                continue;
            ++compared;
            const auto distance = std::abs (a.getRed() - block[0] / 4) + std::abs (a.getGreen() - block[1] / 4) +
                                  std::abs (a.getBlue() - block[2] / 4);
            // The distance adds up all three channels: 10 off in each still passes, 31 in total
            // does not.
            differing += distance > 30 ? 1 : 0;
        }
    // Enough artwork must have been seen for the share below to mean something. That share is
    // under 2 %: with 1500 compared, at most 29 may differ.
    EXPECT_GT (compared, 1000);
    EXPECT_LT (differing, compared / 50) << compared;
    editor.reset();
}

TEST (BackgroundPicture, AnUndecodablePictureDrawsNothing)
{
    const char garbage[] = "not a picture at all";
    const struct
    {
        const char* what;
        const void* data;
        std::size_t size;
    } cases[] = {
        { "text", garbage, sizeof (garbage) },
        // The header and the first of the pixels: the rows beyond them are missing.
        { "the picture cut short", BinaryData::temp_binary_data_1,
          (std::size_t) BinaryData::temp_binary_data_1Size / 2 },
        { "nothing", nullptr, 0 },
    };
    for (const auto& c : cases)
    {
        const auto picture = mappedpicture::decode (c.data, c.size);
        EXPECT_FALSE (picture.isValid()) << c.what;
        // Starts fully transparent, so anything painted with some opacity would show up as alpha
        // above 0.
        juce::Image image (juce::Image::ARGB, 60, 70, true);
        {
            // The inner scope ends the Graphics object, and with it the drawing, before the pixels
            // are read.
            juce::Graphics g (image);
            QBMorvaneAudioProcessorEditor::paintBackground (g, { 0.0f, 0.0f, 60.0f, 70.0f }, picture);
        }
        for (int y = 0; y < 70; ++y)
            for (int x = 0; x < 60; ++x)
                ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << c.what;
    }
}

// The editor's picture is the framework's reading of the PNG, byte for byte, in pages that
// never came from the C library: a block of its 6.7 MB from there, freed as the editor closes,
// would raise the library's threshold for mapping large blocks apart, for the whole process.
TEST (BackgroundPicture, DecodesAsTheFrameworkReadsItIntoPagesOfItsOwn)
{
    // Decoded before the first measurement and kept to the end, so its own pixels cancel out of
    // the difference.
    const auto reference = decodedPicture();
    ASSERT_TRUE (reference.isValid());
#if defined(__GLIBC__) && ! MORVANE_SANITIZED
    const auto inUse = []
    {
        // Both figures are needed: glibc counts blocks it maps apart in hblkhd, not in uordblks,
        // and a block as large as the picture could land in either.
        const auto info = mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    const auto before = inUse();
#endif
    const auto picture =
        mappedpicture::decode (BinaryData::temp_binary_data_1, (std::size_t) BinaryData::temp_binary_data_1Size);
#if defined(__GLIBC__) && ! MORVANE_SANITIZED
    // Measured while the picture is still alive and before the assertions, whose own allocations
    // would otherwise be counted.
    const auto held = inUse();
#endif
    ASSERT_TRUE (picture.isValid());
    ASSERT_EQ (picture.getWidth(), reference.getWidth());
    ASSERT_EQ (picture.getHeight(), reference.getHeight());
    EXPECT_EQ (picture.getFormat(), juce::Image::ARGB);

    const juce::Image::BitmapData ours (picture, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData theirs (reference, juce::Image::BitmapData::readOnly);
    long differing = 0;
    // Compared row by row because rows may be padded in memory: only the 1200 * 4 = 4800 bytes of
    // pixels in each count.
    for (int y = 0; y < picture.getHeight(); ++y)
        differing +=
            std::memcmp (ours.getLinePointer (y), theirs.getLinePointer (y), (std::size_t) picture.getWidth() * 4) != 0
                ? 1
                : 0;
    EXPECT_EQ (differing, 0) << "rows that differ from the framework's reading";

#if defined(__GLIBC__) && ! MORVANE_SANITIZED
    // The reader's own state and its rows: a few kB, nowhere near the picture's 6.7 MB.
    EXPECT_LT (held - before, (std::size_t) 1 << 20) << "the picture's pixels came from the C library";
#endif
}
