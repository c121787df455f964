#pragma once

#include "LookAndFeels.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

// The plug-in's fixed 600 x 700 window: two interval knobs, two volume knobs and three
// faders, each bound to its parameter, each with a read-out that shows above it while
// the pointer is over it and takes typed values. It reaches the engine only through the
// parameters.
class QBMorvaneAudioProcessorEditor : public juce::AudioProcessorEditor, public juce::Slider::Listener
{
public:
    QBMorvaneAudioProcessorEditor (QBMorvaneAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~QBMorvaneAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void sliderValueChanged (juce::Slider*) override;

    // Refreshes the read-outs that are visible or whose control is under the pointer or
    // held; the others are brought up to date when they are revealed.
    void updateLabelText();

    class HoverableLabel;

    // A control that shows its read-out while the pointer is over it or while it is
    // being dragged.
    class HoverableSlider : public juce::Slider
    {
    public:
        HoverableSlider (QBMorvaneAudioProcessorEditor* owner, HoverableLabel* label);
        ~HoverableSlider() override;

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;

    private:
        QBMorvaneAudioProcessorEditor* owner = nullptr;
        HoverableLabel* label = nullptr;
    };

    // The read-out: the control's value as text; a click opens it for typing.
    class HoverableLabel : public juce::Label
    {
    public:
        HoverableLabel (QBMorvaneAudioProcessorEditor* owner, juce::Slider* slider);
        ~HoverableLabel() override;

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;

        // The number a typed text stands for: units dropped, the leading number read,
        // anything else read as 0.
        static double readTypedValue (const juce::String& text);

        juce::Slider* getControl() const noexcept { return slider; }

    protected:
        void textWasEdited() override;
        void editorShown (juce::TextEditor*) override;
        void editorAboutToBeHidden (juce::TextEditor*) override;

    private:
        QBMorvaneAudioProcessorEditor* owner = nullptr;
        juce::Slider* slider = nullptr;
    };

    // Invisible, over the read-out's place, so that the pointer can find a hidden
    // read-out: leaving a control upwards hides it in the gap, entering here shows it.
    class LabelHoverArea : public juce::Component
    {
    public:
        LabelHoverArea (QBMorvaneAudioProcessorEditor* owner, HoverableLabel* label);
        ~LabelHoverArea() override;

        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;

    private:
        QBMorvaneAudioProcessorEditor* owner = nullptr;
        HoverableLabel* label = nullptr;
    };

    // Draws the background picture stretched over the area; a picture that does not
    // decode draws nothing.
    static void paintBackground (juce::Graphics&, juce::Rectangle<float> area, const void* picture, int pictureSize);

    // The read-out text for a control's value, as updateLabelText writes it.
    juce::String readoutText (const juce::Slider&) const;

private:
    struct ControlGroup;
    // The controls in table order: loInterval, loVol, hiInterval, hiVol, input, mix, output.
    std::array<ControlGroup, 7> controlGroups();

    void initializeControls();
    void reveal (HoverableLabel&);
    void revealFromHoverArea (HoverableLabel&);
    void conceal (HoverableLabel&);

    // Declaration order is construction order and the reverse of destruction order: the
    // attachments go before their controls, and the look-and-feels, declared after the
    // controls, go before them (the destructor takes them off the controls first).
    HoverableSlider loIntervalSlider, loVolSlider, hiIntervalSlider, hiVolSlider, inputSlider, mixSlider, outputSlider;

    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    std::unique_ptr<Attachment> loIntervalAttachment, loVolAttachment, hiIntervalAttachment, hiVolAttachment,
        inputAttachment, mixAttachment, outputAttachment;

    HoverableLabel loIntervalLabel, loVolLabel, hiIntervalLabel, hiVolLabel, inputLabel, mixLabel, outputLabel;

    LabelHoverArea loIntervalHoverArea, loVolHoverArea, hiIntervalHoverArea, hiVolHoverArea, inputHoverArea,
        mixHoverArea, outputHoverArea;

    LargeKnobLookAndFeel largeKnobLookAndFeel;
    SmallKnobLookAndFeel smallKnobLookAndFeel;
    HorizontalSliderLookAndFeel horizontalSliderLookAndFeel;

    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::StringArray intervalNames;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QBMorvaneAudioProcessorEditor)
};
