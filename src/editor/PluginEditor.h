#pragma once

#include "editor/LookAndFeels.h"
#include "harmony/ScaleHarmony.h"
#include "plugin/Parameters.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <optional>

// The plug-in's fixed 600 x 700 window: the engine selector in the top left corner, two
// interval knobs, two volume knobs, three faders, the key and scale knobs either side of the
// dial with their values written under them, and the MIDI selector below the key, each bound
// to its parameter, each with a read-out that shows above it while the pointer is over it and
// takes typed values; below the dial, the note heard and the voices' notes, and opposite the
// MIDI selector the MIDI keys held. A selector in the top right corner turns the middle of the
// window to a second view, of the voices as other singers: each voice's pan and character in
// its own column, Humanize between them. It changes the processor only through the parameters
// and only reads the notes and keys it publishes.
class QBMorvaneAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public juce::Slider::Listener,
                                      private juce::Timer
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

    // Draws the background picture stretched over the area; an invalid picture (one that did
    // not decode) draws nothing.
    static void paintBackground (juce::Graphics&, juce::Rectangle<float> area, const juce::Image& picture);

    // The read-out text for a control's value, as updateLabelText writes it.
    juce::String readoutText (const juce::Slider&) const;

    // The value a text typed into a control's read-out sets: a number for the levels and
    // the intervals (or "Unison" for the third and the fourth voice's), a name for the key, the
    // scale, the MIDI mode, the engine and On or Off, a count of singers for the choir. Nothing
    // when the text stands for no value ("nan", a name that is no key, three singers), and the
    // control keeps its own.
    std::optional<double> typedValue (const juce::Slider&, const juce::String& text) const;

    // The line under the dial: the low voice's note, the note heard and the high voice's,
    // "D3 ← A3 → C4", each voice on the side of its knobs and spelled as the key
    // writes its notes (with sharps when no key is set); a dash for a silent voice, and
    // alone while nothing is heard; nothing with neither a key nor MIDI on, when the voices
    // follow no note.
    static juce::String heardNotesText (QBMorvaneAudioProcessor::HeardNotes, int keyPitchClass, scaleharmony::Scale,
                                        keyboardharmony::Mode);

    // The line opposite the MIDI selector: "Keys: C4 E4 G4", the keys held from the lowest,
    // spelled as the key writes its notes; in Chord mode with no key held, the chord that
    // stays, "Chord: C E G", its pitch classes from C up; a dash for nothing held or no
    // chord yet; nothing with MIDI off.
    static juce::String heldKeysText (QBMorvaneAudioProcessor::HeldKeys, keyboardharmony::Mode, int keyPitchClass,
                                      scaleharmony::Scale);
    // The same line in Sidechain mode: the chord heard from the band, "Band: B♭maj7", its root
    // spelled as the key writes its notes; a dash before any chord is heard.
    static juce::String bandChordText (ChordRecognizer::Chord, int keyPitchClass, scaleharmony::Scale);

    // A pan as the read-outs write it: "C" in the middle, "L 50" to the left, "R 100" fully right.
    static juce::String panText (double position);
    // The pan a text stands for: "L 50", "50 L" or "-50" to the left, "R 50", "50 R" or "50" to
    // the right, "C" or 0 in the middle, any case; nothing for a text that names no pan.
    static std::optional<double> typedPan (const juce::String& text);

    // A shift in semitones as the third and the fourth voice's read-outs write it: "Unison" for
    // none, "+4 st" up, "-5 st" down.
    static juce::String semitonesText (double shift);

    // Which view the middle of the window shows: harmony (the key, the scale, MIDI), the voices
    // (pans, characters, Humanize), or the ensemble (the four voices' strips and the choir). In
    // the view selector's order.
    enum class View
    {
        harmony,
        voices,
        ensemble
    };
    void showView (View);
    View getView() const noexcept { return view; }

    // Reads the processor's notes into the line under the dial, and its keys held into the
    // line beside it; the timer calls them 25 times a second.
    void refreshHeardNotes();
    void refreshHeldKeys();

    // The line itself: text only, on the background, taking no pointer events.
    class HeardNotesDisplay : public juce::Component
    {
    public:
        HeardNotesDisplay();
        ~HeardNotesDisplay() override;

        void paint (juce::Graphics&) override;
        // Repaints only when the text changes.
        void setText (const juce::String&);
        const juce::String& getText() const noexcept { return text; }

    private:
        juce::String text;
    };

    // A line of text written on the background that follows what it shows (a knob's value,
    // the keys held), so that it reads without hovering; it takes no pointer events.
    class GlanceText : public juce::Component
    {
    public:
        GlanceText (float fontHeight, bool bold, juce::Justification = juce::Justification::centred);
        ~GlanceText() override;

        void paint (juce::Graphics&) override;
        // Repaints only when something changes. Faint text stands for a value that does
        // nothing as things are (the scale with the key off).
        void setText (const juce::String&, bool faint = false);
        const juce::String& getText() const noexcept { return text; }
        bool isFaint() const noexcept { return faint; }

    private:
        juce::String text;
        bool faint = false;
        juce::Font font;
        juce::Justification justification;
    };

private:
    struct ControlGroup;
    // The controls in the parameters' order: loInterval, loVol, hiInterval, hiVol, input, mix,
    // output, key, scale, midi, engine, loPan, hiPan, humanize, loCharacter, hiCharacter, then
    // the third and the fourth voice's On, interval, volume, pan and character, choir and
    // choirSpread.
    static constexpr int numControls = numParameters;
    std::array<ControlGroup, numControls> controlGroups();
    // Sets each control, read-out and hover area where the view shown puts it.
    void layOut();
    // Whether a control changes nothing as things are: a voice that is off, a character on
    // Studio, a pan with one output channel, the spread of a choir of one.
    bool changesNothing (const juce::Slider&) const;

    void initializeControls();
    void reveal (HoverableLabel&);
    void revealFromHoverArea (HoverableLabel&);
    void conceal (HoverableLabel&);
    // Shows the ensemble view's texts, but for those a read-out showing covers.
    void showUncoveredTexts();
    void timerCallback() override;
    // Writes the key's and the scale's values under their knobs, and the voices' under theirs,
    // fading those that change nothing as things are.
    void updateValueCaptions();

    // Declaration order is construction order and the reverse of destruction order: the
    // attachments go before their controls, and the look-and-feels, declared after the
    // controls, go before them (the destructor takes them off the controls first).
    // The background picture, decoded as the editor opens into pages of its own that go back to
    // the system as it closes (MappedPicture.h).
    const juce::Image background;
    HoverableSlider loIntervalSlider, loVolSlider, hiIntervalSlider, hiVolSlider, inputSlider, mixSlider, outputSlider,
        keySlider, scaleSlider, midiSlider, engineSlider, loPanSlider, hiPanSlider, humanizeSlider, loCharacterSlider,
        hiCharacterSlider, voice3OnSlider, voice3IntervalSlider, voice3VolSlider, voice3PanSlider,
        voice3CharacterSlider, voice4OnSlider, voice4IntervalSlider, voice4VolSlider, voice4PanSlider,
        voice4CharacterSlider, choirSlider, choirSpreadSlider;

    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    std::unique_ptr<Attachment> loIntervalAttachment, loVolAttachment, hiIntervalAttachment, hiVolAttachment,
        inputAttachment, mixAttachment, outputAttachment, keyAttachment, scaleAttachment, midiAttachment,
        engineAttachment, loPanAttachment, hiPanAttachment, humanizeAttachment, loCharacterAttachment,
        hiCharacterAttachment, voice3OnAttachment, voice3IntervalAttachment, voice3VolAttachment, voice3PanAttachment,
        voice3CharacterAttachment, voice4OnAttachment, voice4IntervalAttachment, voice4VolAttachment,
        voice4PanAttachment, voice4CharacterAttachment, choirAttachment, choirSpreadAttachment;

    HoverableLabel loIntervalLabel, loVolLabel, hiIntervalLabel, hiVolLabel, inputLabel, mixLabel, outputLabel,
        keyLabel, scaleLabel, midiLabel, engineLabel, loPanLabel, hiPanLabel, humanizeLabel, loCharacterLabel,
        hiCharacterLabel, voice3OnLabel, voice3IntervalLabel, voice3VolLabel, voice3PanLabel, voice3CharacterLabel,
        voice4OnLabel, voice4IntervalLabel, voice4VolLabel, voice4PanLabel, voice4CharacterLabel, choirLabel,
        choirSpreadLabel;

    LabelHoverArea loIntervalHoverArea, loVolHoverArea, hiIntervalHoverArea, hiVolHoverArea, inputHoverArea,
        mixHoverArea, outputHoverArea, keyHoverArea, scaleHoverArea, midiHoverArea, engineHoverArea, loPanHoverArea,
        hiPanHoverArea, humanizeHoverArea, loCharacterHoverArea, hiCharacterHoverArea, voice3OnHoverArea,
        voice3IntervalHoverArea, voice3VolHoverArea, voice3PanHoverArea, voice3CharacterHoverArea, voice4OnHoverArea,
        voice4IntervalHoverArea, voice4VolHoverArea, voice4PanHoverArea, voice4CharacterHoverArea, choirHoverArea,
        choirSpreadHoverArea;

    // The view selector, which is the editor's own and no parameter, and its caption.
    juce::Slider viewSelector;
    View view = View::harmony;

    HeardNotesDisplay heardNotesDisplay;
    // The key's and the scale's values under their knobs, the selectors' captions, and the
    // keys held opposite the MIDI selector.
    GlanceText keyValueCaption, scaleValueCaption, midiCaption, heldKeysDisplay, engineCaption, viewCaption;
    // The voices view's captions, which the picture does not carry, and their values, in the
    // order of its controls: low pan, high pan, humanize, low character, high character.
    static constexpr int numVoiceControls = 5;
    std::array<std::unique_ptr<GlanceText>, numVoiceControls> voiceNames, voiceValues;
    // The ensemble view's captions: the strips' names (Low, High, Voice 3, Voice 4), the rows'
    // names, the choir selector's and the spread's; and the values of its knobs, strip by strip,
    // then the spread's, each beside its control.
    static constexpr int numVoiceStrips = 4;
    static constexpr int numEnsembleCaptions = numVoiceStrips + 5 + 2;
    static constexpr int numEnsembleValues = 4 * numVoiceStrips + 1;
    std::array<std::unique_ptr<GlanceText>, numEnsembleCaptions> ensembleCaptions;
    std::array<std::unique_ptr<GlanceText>, numEnsembleValues> ensembleValues;
    std::array<juce::Slider*, numEnsembleValues> ensembleValueControls();

    LargeKnobLookAndFeel largeKnobLookAndFeel;
    SmallKnobLookAndFeel smallKnobLookAndFeel;
    HorizontalSliderLookAndFeel horizontalSliderLookAndFeel;
    SelectorLookAndFeel midiSelectorLookAndFeel, engineSelectorLookAndFeel, viewSelectorLookAndFeel,
        onOffSelectorLookAndFeel, choirSelectorLookAndFeel;

    QBMorvaneAudioProcessor& audioProcessor;
    juce::AudioProcessorValueTreeState& valueTreeState;
    juce::StringArray intervalNames, keyNames, scaleNames, midiNames, engineNames, onOffNames;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QBMorvaneAudioProcessorEditor)
};
