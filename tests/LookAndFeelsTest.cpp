#include "editor/LookAndFeels.h"

#include <gtest/gtest.h>

// The look-and-feels drawn into an image and checked by the pixels a fault would change.
namespace
{
const juce::Colour orange (0xFFE07301);
const juce::Colour grey (0xFF8A8A8A);

bool near (juce::Colour actual, juce::Colour expected, int tolerance = 8)
{
    return std::abs (actual.getRed() - expected.getRed()) <= tolerance &&
           std::abs (actual.getGreen() - expected.getGreen()) <= tolerance &&
           std::abs (actual.getBlue() - expected.getBlue()) <= tolerance &&
           std::abs (actual.getAlpha() - expected.getAlpha()) <= tolerance;
}

::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected)
{
    const auto actual = image.getPixelAt (x, y);
    if (near (actual, expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << actual.toString() << ", expected "
                                         << expected.toString();
}

// Draws a rotary slider at its default angles (1.2 pi to 2.8 pi) into a square image.
// The slider uses the look-and-feel, as in the editor, so colours it does not set on
// itself come from the look-and-feel's table.
juce::Image drawKnob (juce::LookAndFeel& lookAndFeel, juce::Slider& slider, int size, float sliderPos)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    slider.setLookAndFeel (&lookAndFeel);
    {
        juce::Graphics g (image);
        const auto params = slider.getRotaryParameters();
        lookAndFeel.drawRotarySlider (g, 0, 0, size, size, sliderPos, params.startAngleRadians, params.endAngleRadians,
                                      slider);
    }
    slider.setLookAndFeel (nullptr);
    return image;
}

juce::Image drawFader (juce::LookAndFeel& lookAndFeel, int width, int height, float sliderPos,
                       juce::Slider::SliderStyle style = juce::Slider::LinearHorizontal)
{
    juce::Slider slider;
    juce::Image image (juce::Image::ARGB, width, height, true);
    slider.setLookAndFeel (&lookAndFeel);
    {
        juce::Graphics g (image);
        lookAndFeel.drawLinearSlider (g, 0, 0, width, height, sliderPos, 0.0f, (float) width, style, slider);
    }
    slider.setLookAndFeel (nullptr);
    return image;
}
} // namespace

TEST (KnobLookAndFeels, FaceIsOrangeAndTheThumbSitsAtEitherEndOfTheSweep)
{
    LargeKnobLookAndFeel large;
    SmallKnobLookAndFeel small;
    // 100 x 100: bounds (10, 10, 80, 80), line width 8, the thumb on a circle of radius
    // 32.36 (large) or 33.96 (small) around (50, 50), 0.3 pi below the horizontal.
    const struct
    {
        juce::LookAndFeel* lookAndFeel;
        float sliderPos;
        float arcRadius;
        float side; // -1 for the start of the sweep (lower left), +1 for its end
    } cases[] = {
        { &large, 0.0f, 32.36f, -1.0f },
        { &large, 1.0f, 32.36f, 1.0f },
        { &small, 0.0f, 33.96f, -1.0f },
        { &small, 1.0f, 33.96f, 1.0f },
    };
    for (const auto& c : cases)
    {
        juce::Slider slider;
        const auto image = drawKnob (*c.lookAndFeel, slider, 100, c.sliderPos);
        const auto dx = c.arcRadius * std::cos (0.3f * juce::MathConstants<float>::pi);
        const auto dy = c.arcRadius * std::sin (0.3f * juce::MathConstants<float>::pi);
        const auto thumbX = juce::roundToInt (50.0f + c.side * dx), thumbY = juce::roundToInt (50.0f + dy);
        const auto otherX = juce::roundToInt (50.0f - c.side * dx);

        EXPECT_TRUE (pixelIs (image, 50, 50, orange)) << c.sliderPos;
        EXPECT_TRUE (pixelIs (image, thumbX, thumbY, juce::Colours::white)) << c.sliderPos;
        EXPECT_TRUE (pixelIs (image, otherX, thumbY, orange)) << c.sliderPos;
        // Outside the rim nothing is drawn.
        EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0);
    }
}

TEST (KnobLookAndFeels, LargeKnobHasTheBiggerThumb)
{
    // Thumb diameters at line width 8: 17.6 (large) and 11.2 (small). Seven pixels out
    // from the thumb's centre, along the arc's radius, only the large thumb is white.
    LargeKnobLookAndFeel large;
    SmallKnobLookAndFeel small;
    juce::Slider slider;
    // At sliderPos 0.5 the thumb is at the top: (50, 50 - arcRadius).
    const auto largeImage = drawKnob (large, slider, 100, 0.5f);
    const auto smallImage = drawKnob (small, slider, 100, 0.5f);
    EXPECT_TRUE (pixelIs (largeImage, 50 + 7, juce::roundToInt (50 - 32.36f), juce::Colours::white));
    EXPECT_TRUE (pixelIs (smallImage, 50 + 7, juce::roundToInt (50 - 33.96f), orange));
    EXPECT_TRUE (pixelIs (smallImage, 50 + 4, juce::roundToInt (50 - 33.96f), juce::Colours::white));
}

TEST (KnobLookAndFeels, ValueArcShowsInTheSlidersColourOnlyWhileEnabled)
{
    LargeKnobLookAndFeel lookAndFeel;
    juce::Slider slider;
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colours::blue);
    slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xFF00FF00));
    // At full value the value arc covers the whole sweep; look at its top, away from the
    // thumb at the end.
    const int arcX = 50, arcY = juce::roundToInt (50.0f - 32.36f);

    const auto enabled = drawKnob (lookAndFeel, slider, 100, 1.0f);
    EXPECT_TRUE (pixelIs (enabled, arcX, arcY, juce::Colour (0xFF00FF00)));

    slider.setEnabled (false);
    const auto disabled = drawKnob (lookAndFeel, slider, 100, 1.0f);
    EXPECT_TRUE (pixelIs (disabled, arcX, arcY, juce::Colours::blue));
    EXPECT_TRUE (pixelIs (disabled, 50, 50, orange));
}

TEST (KnobLookAndFeels, KnobSmallerThanTwentyPixelsDrawsFaceAndRimOnly)
{
    SmallKnobLookAndFeel lookAndFeel;
    juce::Slider slider;
    const auto image = drawKnob (lookAndFeel, slider, 16, 0.5f);
    // The thumb has no size, so the centre stays orange.
    EXPECT_TRUE (pixelIs (image, 8, 8, orange));
    const auto rim = image.getPixelAt (8, 1);
    EXPECT_GT (rim.getGreen(), orange.getGreen() + 40) << rim.toString();
}

TEST (FaderLookAndFeel, DrawsTrackFillAndAClampedThumb)
{
    HorizontalSliderLookAndFeel lookAndFeel;
    // A 200 x 30 fader: track from x 4 to 196 around y 15, thumb 27 pixels across.
    const struct
    {
        float sliderPos;
        int thumbX;
    } cases[] = { { -50.0f, 4 }, { 100.0f, 100 }, { 500.0f, 196 } };
    for (const auto& c : cases)
    {
        const auto image = drawFader (lookAndFeel, 200, 30, c.sliderPos);
        EXPECT_TRUE (pixelIs (image, c.thumbX, 15, juce::Colours::white)) << c.sliderPos;
        EXPECT_TRUE (pixelIs (image, c.thumbX, 2, juce::Colours::white)) << c.sliderPos;
        EXPECT_EQ (image.getPixelAt (c.thumbX, 0).getAlpha(), 0) << c.sliderPos;
        // Beyond the thumb the track is grey up to its end, and white before it.
        if (c.thumbX + 20 < 196)
        {
            EXPECT_TRUE (pixelIs (image, c.thumbX + 20, 15, grey)) << c.sliderPos;
        }
        if (c.thumbX - 20 > 4)
        {
            EXPECT_TRUE (pixelIs (image, c.thumbX - 20, 15, juce::Colours::white)) << c.sliderPos;
        }
        EXPECT_EQ (image.getPixelAt (c.thumbX + 20 < 196 ? c.thumbX + 20 : 50, 10).getAlpha(), 0)
            << "the track is 4 pixels high";
    }
}

TEST (FaderLookAndFeel, OtherLinearStylesDrawNothing)
{
    HorizontalSliderLookAndFeel lookAndFeel;
    for (auto style : { juce::Slider::LinearVertical, juce::Slider::LinearBar, juce::Slider::TwoValueHorizontal })
    {
        const auto image = drawFader (lookAndFeel, 200, 30, 100.0f, style);
        bool anything = false;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                anything = anything || image.getPixelAt (x, y).getAlpha() != 0;
        EXPECT_FALSE (anything) << (int) style;
    }
}

TEST (FaderLookAndFeel, IgnoresColoursSetOnTheSlider)
{
    HorizontalSliderLookAndFeel lookAndFeel;
    juce::Slider slider;
    slider.setColour (juce::Slider::thumbColourId, juce::Colours::red);
    juce::Image image (juce::Image::ARGB, 200, 30, true);
    {
        juce::Graphics g (image);
        lookAndFeel.drawLinearSlider (g, 0, 0, 200, 30, 100.0f, 0.0f, 200.0f, juce::Slider::LinearHorizontal, slider);
    }
    EXPECT_TRUE (pixelIs (image, 100, 15, juce::Colours::white));
}

TEST (SelectorLookAndFeel, FillsOnlyTheChosenCellAndItsTravelRunsBetweenTheEndCellsCentres)
{
    SelectorLookAndFeel lookAndFeel ({ "Off", "Notes", "Chord" });
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setRange (0.0, 2.0, 1.0);
    slider.setBounds (0, 0, 132, 22);
    slider.setLookAndFeel (&lookAndFeel);

    // Each cell's middle, just under the frame's top line and above the names.
    const int probeX[] = { 22, 66, 110 };
    for (int chosen = 0; chosen < 3; ++chosen)
    {
        slider.setValue (chosen, juce::dontSendNotification);
        juce::Image image (juce::Image::ARGB, 132, 22, true);
        {
            juce::Graphics g (image);
            lookAndFeel.drawLinearSlider (g, 0, 0, 132, 22, 0.0f, 0.0f, 0.0f, juce::Slider::LinearHorizontal, slider);
        }
        for (int cell = 0; cell < 3; ++cell)
        {
            const auto filled = near (image.getPixelAt (probeX[cell], 2), orange);
            EXPECT_EQ (filled, cell == chosen) << "chosen " << chosen << ", cell " << cell;
        }
    }

    // A sixth of the width in from either side: a click's rounding falls on the cells' edges.
    EXPECT_EQ (lookAndFeel.getSliderLayout (slider).sliderBounds, juce::Rectangle<int> (22, 0, 88, 22));
    EXPECT_EQ (SelectorLookAndFeel::cellBounds ({ 10, 5, 132, 22 }, 1, 3), juce::Rectangle<int> (54, 5, 44, 22));

    // With two cells, as the engine's, a quarter of the width in from either side.
    SelectorLookAndFeel twoCells ({ "Studio", "Live" });
    EXPECT_EQ (twoCells.getSliderLayout (slider).sliderBounds, juce::Rectangle<int> (33, 0, 66, 22));
    EXPECT_EQ (SelectorLookAndFeel::cellBounds ({ 10, 5, 132, 22 }, 1, 2), juce::Rectangle<int> (76, 5, 66, 22));
    slider.setLookAndFeel (nullptr);
}
