#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's controls are drawn over a picture that carries their captions, so these
// draw only the control itself: no ticks or shadows, and no text but the selector's
// choices, which are the control.

// An orange disc with a white rim and a white dot that travels along a circle inside
// the rim. The arcs are drawn too, in colours that are transparent unless a slider sets
// its own.
class LargeKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    LargeKnobLookAndFeel();
    ~LargeKnobLookAndFeel() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;
};

// The same knob for the volume controls, with its arc further out and a smaller dot.
class SmallKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    SmallKnobLookAndFeel();
    ~SmallKnobLookAndFeel() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;
};

// A 4-pixel grey bar with rounded ends, white up to a round white thumb.
class HorizontalSliderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    HorizontalSliderLookAndFeel();
    ~HorizontalSliderLookAndFeel() override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
};

// A row of named cells with the chosen one filled in the knobs' orange, for a choice of a
// few: a horizontal slider whose travel runs from the first cell's centre to the last's, so
// that a click anywhere in a cell picks it and a drag steps from cell to cell.
class SelectorLookAndFeel : public juce::LookAndFeel_V4
{
public:
    explicit SelectorLookAndFeel (juce::StringArray cellNames);
    ~SelectorLookAndFeel() override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

    // Where cell `cell` of `numCells` lies in a slider's bounds: they share its width equally.
    static juce::Rectangle<int> cellBounds (juce::Rectangle<int> slider, int cell, int numCells);

private:
    juce::StringArray names;
};
