/*
 * Paints the editor's rotary knobs, faders and cell selectors, working out the geometry afresh
 * from the slider's size and value at each paint. Both knob classes hand over to one shared
 * routine and differ only in the proportions they pass it. The selector's layout and painting
 * depend on each other: the layout narrows the slider's travel, while the painting goes back to
 * the full bounds and divides them into cells. In each drawing later shapes cover earlier ones, so
 * the order of the calls matters.
 */
#include "editor/LookAndFeels.h"

#include <cmath>

namespace
{
// The two knobs differ only in where the arc runs and how large the dot is, both in
// line widths.
struct KnobProportions
{
    // How far the arc's centre line lies inside the radius. At 0.5 the stroke's outer edge falls
    // on the radius itself; at 0.3 it reaches 0.2 line widths beyond it.
    float arcInset;
    float thumbDiameter;
};

constexpr KnobProportions largeKnob { 0.5f, 2.2f };
constexpr KnobProportions smallKnob { 0.3f, 1.4f };

// These are defaults only: drawKnob asks the slider for its colours, and a slider without a colour
// of its own falls back to the ones set here.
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
    // For a 138-pixel square area the inset leaves 118, so the radius is about 53.6; for a
    // 63-pixel one it leaves 43 and a radius of about 19.5.
    const auto radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) / 2.2f;
    // Half the radius on tiny knobs, capped at 8 once the radius reaches 16. Both example sizes
    // hit the cap, which makes the dot 17.6 pixels across on the large knob and 11.2 on the small
    // one.
    const auto lineW = juce::jmin (radius * 0.5f, 8.0f);
    const auto arcRadius = radius - proportions.arcInset * lineW;
    // sliderPos is a proportion of the travel: 0 gives the start angle, 1 the end angle.
    const auto toAngle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const juce::PathStrokeType stroke (lineW, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path backgroundArc;
    backgroundArc.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle,
                                 true);
    g.setColour (outline);
    g.strokePath (backgroundArc, stroke);

    // A disabled slider keeps its background arc and its dot but loses the value arc.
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
    // At a toAngle of 0 the cosine is 0 and the sine -1, which puts the dot straight above the
    // centre, since y grows downwards.
    const juce::Point<float> thumbCentre (centre.x + arcRadius * std::cos (thumbAngle),
                                          centre.y + arcRadius * std::sin (thumbAngle));
    const auto thumbSize = proportions.thumbDiameter * lineW;
    g.setColour (slider.findColour (juce::Slider::thumbColourId));
    g.fillEllipse (juce::Rectangle<float> (thumbSize, thumbSize).withCentre (thumbCentre));

    // The one-pixel line straddles the face's edge, and the face's one-pixel inset keeps its outer
    // half inside the component.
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

    // Keeps the white part and the thumb's centre on the bar: with x at 0 and a width of 174 the
    // bar runs from 4 to 170, and a position of 172 is drawn at 170.
    const auto pos = sliderPos < left ? left : juce::jmin (right, sliderPos);
    g.setColour (findColour (juce::Slider::backgroundColourId));
    g.fillRoundedRectangle (left, centreY - 2.0f, pos - left, 4.0f, 2.0f);

    const auto thumb = (float) (height * 0.9);
    g.setColour (findColour (juce::Slider::thumbColourId));
    g.fillEllipse (pos - thumb / 2.0f, centreY - thumb / 2.0f, thumb, thumb);
}

SelectorLookAndFeel::SelectorLookAndFeel (juce::StringArray cellNames)
    : names (std::move (cellNames))
{
}

SelectorLookAndFeel::~SelectorLookAndFeel() = default;

// Each edge is computed from the whole width, multiplying before dividing, so one cell's right
// edge is the next one's left and rounding leaves no gap or overlap. A width of 100 in three cells
// gives 33, 33 and 34. numCells must not be 0.
juce::Rectangle<int> SelectorLookAndFeel::cellBounds (juce::Rectangle<int> slider, int cell, int numCells)
{
    const auto left = slider.getX() + slider.getWidth() * cell / numCells;
    const auto right = slider.getX() + slider.getWidth() * (cell + 1) / numCells;
    return { left, slider.getY(), right - left, slider.getHeight() };
}

juce::Slider::SliderLayout SelectorLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    // A value rounds to the nearest step, so with the travel from the first cell's centre
    // to the last's the rounding boundaries fall exactly on the cells' edges.
    const auto bounds = slider.getLocalBounds();
    // At least one, so that an empty list of names does not divide by zero below.
    const auto numCells = juce::jmax (1, names.size());
    juce::Slider::SliderLayout layout;
    // With four cells in 176 pixels this takes 22 off each end, leaving 132 for three steps of 44.
    // The value turns from 0 to 1 halfway through the first step, at 22 + 22 = 44, where the
    // second cell begins.
    layout.sliderBounds = bounds.reduced (bounds.getWidth() / (2 * numCells), 0);
    return layout;
}

void SelectorLookAndFeel::drawLinearSlider (juce::Graphics& g, int, int, int, int, float, float, float,
                                            juce::Slider::SliderStyle, juce::Slider& slider)
{
    const auto numCells = names.size();
    if (numCells == 0)
        return;
    // The whole component rather than the area passed in, which getSliderLayout has shortened by
    // half a cell at each end.
    const auto bounds = slider.getLocalBounds();
    const auto frame = bounds.toFloat().reduced (0.5f);
    const auto corner = frame.getHeight() / 2.0f;
    // Counted from the slider's minimum in steps of 1, and limited so that a value beyond the
    // names still picks an existing cell.
    const auto chosen = juce::jlimit (0, numCells - 1, (int) std::lround (slider.getValue() - slider.getMinimum()));
    const auto cream = juce::Colour (0xFFF7EAD7);

    // The chosen cell is the knobs' orange, clipped to the frame's rounded ends.
    {
        // Restores the clip region at the end of this block, so the dividers, rim and names are
        // drawn unclipped by the outline.
        juce::Graphics::ScopedSaveState state (g);
        juce::Path outline;
        outline.addRoundedRectangle (frame, corner);
        g.reduceClipRegion (outline);
        g.setColour (juce::Colour (0xFFE07301));
        g.fillRect (cellBounds (bounds, chosen, numCells));
    }

    g.setColour (cream.withAlpha (0.45f));
    // Divider number cell is that cell's left edge, so the count starts at 1 to leave out the
    // frame's own end. The chosen cell's two edges are skipped because its fill marks them: with
    // cell 1 of four chosen, only divider 3 is drawn.
    for (int cell = 1; cell < numCells; ++cell)
        if (cell != chosen && cell != chosen + 1)
        {
            const auto x = (float) cellBounds (bounds, cell, numCells).getX();
            g.drawLine (x, frame.getY() + 4.0f, x, frame.getBottom() - 4.0f, 1.0f);
        }

    // Drawn after the fill, so that the rim stays whole around a chosen cell at either end.
    g.setColour (juce::Colours::white);
    g.drawRoundedRectangle (frame, corner, 1.0f);

    for (int cell = 0; cell < numCells; ++cell)
    {
        g.setColour (cell == chosen ? juce::Colours::white : cream);
        g.setFont (juce::Font (13.0f, cell == chosen ? juce::Font::bold : juce::Font::plain));
        // Squeezed a little rather than cut when a name is longer than its cell ("Sidechain").
        g.drawFittedText (names[cell], cellBounds (bounds, cell, numCells), juce::Justification::centred, 1, 0.7f);
    }
}
