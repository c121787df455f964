#include "editor/LookAndFeels.h"

namespace
{
// The two knobs differ only in where the arc runs and how large the dot is, both in
// line widths.
struct KnobProportions
{
    float arcInset;
    float thumbDiameter;
};

constexpr KnobProportions largeKnob { 0.5f, 2.2f };
constexpr KnobProportions smallKnob { 0.3f, 1.4f };

void setKnobColours (juce::LookAndFeel_V4& lookAndFeel)
{
    lookAndFeel.setColour (juce::Slider::thumbColourId, juce::Colours::white);
    lookAndFeel.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colours::transparentWhite);
    lookAndFeel.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::transparentWhite);
}

void drawKnob (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle,
               float rotaryEndAngle, juce::Slider& slider, KnobProportions proportions)
{
    // The face fills the component whatever the layout's slider area is.
    const juce::Rectangle<float> face (1.0f, 1.0f, (float) width - 2.0f, (float) height - 2.0f);
    g.setColour (juce::Colour::fromString ("FFE07301"));
    g.fillEllipse (face);

    const auto outline = slider.findColour (juce::Slider::rotarySliderOutlineColourId);
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);

    const auto bounds = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (10.0f);
    const auto centre = bounds.getCentre();
    const auto radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) / 2.2f;
    const auto lineW = juce::jmin (radius * 0.5f, 8.0f);
    const auto arcRadius = radius - proportions.arcInset * lineW;
    const auto toAngle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const juce::PathStrokeType stroke (lineW, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path backgroundArc;
    backgroundArc.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle,
                                 true);
    g.setColour (outline);
    g.strokePath (backgroundArc, stroke);

    if (slider.isEnabled())
    {
        juce::Path valueArc;
        valueArc.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, rotaryStartAngle, toAngle, true);
        g.setColour (fill);
        g.strokePath (valueArc, stroke);
    }

    // Rotary angles have 0 at twelve o'clock and grow clockwise; cos/sin count from
    // three o'clock, hence the quarter turn.
    const auto thumbAngle = toAngle - juce::MathConstants<float>::halfPi;
    const juce::Point<float> thumbCentre (centre.x + arcRadius * std::cos (thumbAngle),
                                          centre.y + arcRadius * std::sin (thumbAngle));
    const auto thumbSize = proportions.thumbDiameter * lineW;
    g.setColour (slider.findColour (juce::Slider::thumbColourId));
    g.fillEllipse (juce::Rectangle<float> (thumbSize, thumbSize).withCentre (thumbCentre));

    g.setColour (juce::Colours::white);
    g.drawEllipse (face, 1.0f);
}
} // namespace

LargeKnobLookAndFeel::LargeKnobLookAndFeel() { setKnobColours (*this); }

LargeKnobLookAndFeel::~LargeKnobLookAndFeel() = default;

void LargeKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                             float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    drawKnob (g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, slider, largeKnob);
}

juce::Slider::SliderLayout LargeKnobLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    return juce::LookAndFeel_V4::getSliderLayout (slider);
}

SmallKnobLookAndFeel::SmallKnobLookAndFeel() { setKnobColours (*this); }

SmallKnobLookAndFeel::~SmallKnobLookAndFeel() = default;

void SmallKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                             float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    drawKnob (g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, slider, smallKnob);
}

juce::Slider::SliderLayout SmallKnobLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    return juce::LookAndFeel_V4::getSliderLayout (slider);
}

HorizontalSliderLookAndFeel::HorizontalSliderLookAndFeel()
{
    setColour (juce::Slider::trackColourId, juce::Colour::fromString ("FF8a8a8a"));
    setColour (juce::Slider::backgroundColourId, juce::Colours::white);
    setColour (juce::Slider::thumbColourId, juce::Colours::white);
}

HorizontalSliderLookAndFeel::~HorizontalSliderLookAndFeel() = default;

void HorizontalSliderLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                                    float sliderPos, float, float, juce::Slider::SliderStyle style,
                                                    juce::Slider&)
{
    if (style != juce::Slider::LinearHorizontal)
        return;

    const auto centreY = (float) y + (float) height * 0.5f;
    const auto left = (float) x + 4.0f;
    const auto right = (float) (x + width) - 4.0f;

    // The fader's colours are its look-and-feel's, whatever a slider sets on itself.
    g.setColour (findColour (juce::Slider::trackColourId));
    g.fillRoundedRectangle (left, centreY - 2.0f, right - left, 4.0f, 2.0f);

    const auto pos = sliderPos < left ? left : juce::jmin (right, sliderPos);
    g.setColour (findColour (juce::Slider::backgroundColourId));
    g.fillRoundedRectangle (left, centreY - 2.0f, pos - left, 4.0f, 2.0f);

    const auto thumb = (float) (height * 0.9);
    g.setColour (findColour (juce::Slider::thumbColourId));
    g.fillEllipse (pos - thumb / 2.0f, centreY - thumb / 2.0f, thumb, thumb);
}
