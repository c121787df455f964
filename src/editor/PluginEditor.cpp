#include "editor/PluginEditor.h"

#include "BinaryData.h"
#include "editor/MappedPicture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr int editorWidth = 600;
constexpr int editorHeight = 700;

// What a read-out writes after a level: a space and the parameter's unit.
juce::String unitSuffix (const juce::String& parameterID)
{
    const juce::String unit (parameterInfo (parameterID).unit);
    return unit.isEmpty() ? unit : " " + unit;
}

// Read-outs are 20 pixels high and end 10 pixels above their control, centred over it
// and as wide as it unless they need more room for their names.
juce::Rectangle<int> readoutBoundsFor (juce::Rectangle<int> control, int minimumWidth)
{
    const auto width = juce::jmax (control.getWidth(), minimumWidth);
    return { control.getCentreX() - width / 2, control.getY() - 30, width, 20 };
}

// The name for a choice control's value, the nearest index within the list.
juce::String nameAt (const juce::StringArray& names, double value)
{
    return names[juce::jlimit (0, names.size() - 1, (int) std::lround (value))];
}

juce::StringArray choiceNamesOf (const juce::String& parameterID) { return choiceNames (parameterInfo (parameterID)); }

// Where the line of notes heard sits: under the dial, above the faders' read-outs.
const juce::Rectangle<int> heardNotesBounds { 200, 588, 200, 20 };

// The key's and the scale's values just under their captions, as wide as their read-outs;
// each selector's caption 10 under it, as the knobs' are; the keys held level with the MIDI
// selector on the other side, wider since notes with sharps take room.
const juce::Rectangle<int> keyValueBounds { 26, 504, 123, 16 };
const juce::Rectangle<int> scaleValueBounds { 451, 504, 123, 16 };
const juce::Rectangle<int> midiCaptionBounds { 22, 584, 176, 14 };
const juce::Rectangle<int> heldKeysBounds { 437, 552, 150, 22 };
const juce::Rectangle<int> engineCaptionBounds { 22, 76, 132, 14 };

// The view selector mirrors the engine's in the top right corner, its caption likewise; its
// cells are 52 wide, where the engine's are 44, for "Harmony" and "Ensemble", and it reaches
// further left for them.
const juce::Rectangle<int> viewSelectorBounds { 422, 44, 156, 22 };
const juce::Rectangle<int> viewCaptionBounds { 422, 76, 156, 14 };

// The voices view covers the dial and the columns beside it, down to the line of notes heard,
// which stays in sight.
const juce::Rectangle<int> voicesPanelBounds { 20, 306, 560, 281 };

// Each voice's column in the voices view, where the key and the scale stand in the other: its
// pan above its character, each knob's name and value under it; Humanize between the columns.
// In the order of the voices view's controls.
const juce::Rectangle<int> voiceNameBounds[] = {
    { 26, 414, 123, 16 }, { 451, 414, 123, 16 }, { 225, 496, 150, 18 }, { 26, 539, 123, 16 }, { 451, 539, 123, 16 },
};
const juce::Rectangle<int> voiceValueBounds[] = {
    { 26, 431, 123, 16 }, { 451, 431, 123, 16 }, { 225, 516, 150, 16 }, { 26, 556, 123, 16 }, { 451, 556, 123, 16 },
};

// The ensemble view covers everything between the motto and the line of notes heard: the
// interval and volume knobs give way to it, since each voice's stand in its strip. The rows'
// names take a column on the left, the four strips share the rest, and the choir's row runs
// along the bottom. Each row's knobs sit 30 under the values above, so that a read-out
// showing over them covers only values (which give way to it), never a control; the choir's
// and the spread's read-outs clear the characters' values.
const juce::Rectangle<int> ensemblePanelBounds { 20, 116, 560, 471 };
constexpr int stripsX = 100;
constexpr int stripWidth = 120;
constexpr int stripNameY = 121, switchY = 140, intervalY = 192, volumeY = 286, panY = 364, characterY = 442;
constexpr int intervalKnobSize = 64, stripKnobSize = 48;
// As wide as a strip allows, for "Perfect Octave" and "-60.00 dB".
constexpr int stripReadoutWidth = 112;

// Centred in strip `strip` (0 for the low voice ... 3 for the fourth voice).
juce::Rectangle<int> inStrip (int strip, int y, int width, int height)
{
    return { stripsX + strip * stripWidth + (stripWidth - width) / 2, y, width, height };
}
juce::Rectangle<int> stripKnob (int strip, int y, int size) { return inStrip (strip, y, size, size); }

// The strips' backgrounds, from their names to their characters' values.
juce::Rectangle<int> stripBounds (int strip) { return inStrip (strip, 118, stripWidth - 8, 395); }

// The choir's size under the low and the high voice's strips, its spread under the others',
// their captions under them.
const juce::Rectangle<int> choirBounds { 132, 540, 176, 22 };
const juce::Rectangle<int> choirSpreadBounds { 373, 542, 174, 17 };

// Which views show a control.
constexpr unsigned viewBit (QBMorvaneAudioProcessorEditor::View v) { return 1u << (unsigned) v; }
constexpr unsigned inHarmony = viewBit (QBMorvaneAudioProcessorEditor::View::harmony);
constexpr unsigned inVoices = viewBit (QBMorvaneAudioProcessorEditor::View::voices);
constexpr unsigned inEnsemble = viewBit (QBMorvaneAudioProcessorEditor::View::ensemble);
constexpr unsigned inEveryView = inHarmony | inVoices | inEnsemble;

bool isPan (const juce::String& parameterID)
{
    for (const auto& voice : kVoiceParameters)
        if (voice.pan == parameterID)
            return true;
    return false;
}
} // namespace

// One row of the control table: a parameter's control, attachment, read-out and hover
// area, and how the control is set up.
struct QBMorvaneAudioProcessorEditor::ControlGroup
{
    HoverableSlider& slider;
    std::unique_ptr<Attachment>& attachment;
    HoverableLabel& label;
    LabelHoverArea& hoverArea;
    const juce::String& parameterID;
    juce::Slider::SliderStyle style;
    juce::LookAndFeel& lookAndFeel;
    const char* caption;
    juce::Rectangle<int> bounds;
    // The key's and the scale's names are wider than their knobs.
    int readoutWidth = 0;
    // The views that show it (viewBit).
    unsigned views = inEveryView;
    // Where the ensemble view puts a voice's control that stands elsewhere in the other views;
    // empty for one that keeps its place.
    juce::Rectangle<int> ensembleBounds {};

    juce::Rectangle<int> boundsIn (View v) const
    {
        return v == View::ensemble && ! ensembleBounds.isEmpty() ? ensembleBounds : bounds;
    }
    int readoutWidthIn (View v) const
    {
        return v == View::ensemble && ! ensembleBounds.isEmpty() ? stripReadoutWidth : readoutWidth;
    }
};

std::array<QBMorvaneAudioProcessorEditor::ControlGroup, QBMorvaneAudioProcessorEditor::numControls>
QBMorvaneAudioProcessorEditor::controlGroups()
{
    constexpr auto knob = juce::Slider::RotaryVerticalDrag;
    constexpr auto fader = juce::Slider::LinearHorizontal;
    // The low and the high voice's knobs, at the top in the harmony and the voices views, go
    // down into their strips in the ensemble view; the pans and the characters leave the voices
    // view's columns for them too.
    constexpr auto topKnobs = inHarmony | inVoices | inEnsemble;
    constexpr auto voiceKnobs = inVoices | inEnsemble;
    // The strips' On switches have two cells of 44, as the other selectors' cells are wide.
    const auto onSwitch = [] (int strip) { return inStrip (strip, switchY, 88, 22); };
    return { {
        { loIntervalSlider,
          loIntervalAttachment,
          loIntervalLabel,
          loIntervalHoverArea,
          loIntervalID,
          knob,
          largeKnobLookAndFeel,
          "Low Interval",
          { 22, 132, 138, 138 },
          0,
          topKnobs,
          stripKnob (0, intervalY, intervalKnobSize) },
        { loVolSlider,
          loVolAttachment,
          loVolLabel,
          loVolHoverArea,
          loVolID,
          knob,
          smallKnobLookAndFeel,
          "Low Volume",
          { 182, 172, 63, 63 },
          0,
          topKnobs,
          stripKnob (0, volumeY, stripKnobSize) },
        { hiIntervalSlider,
          hiIntervalAttachment,
          hiIntervalLabel,
          hiIntervalHoverArea,
          hiIntervalID,
          knob,
          largeKnobLookAndFeel,
          "High Interval",
          { 440, 132, 138, 138 },
          0,
          topKnobs,
          stripKnob (1, intervalY, intervalKnobSize) },
        { hiVolSlider,
          hiVolAttachment,
          hiVolLabel,
          hiVolHoverArea,
          hiVolID,
          knob,
          smallKnobLookAndFeel,
          "High Volume",
          { 356, 172, 63, 63 },
          0,
          topKnobs,
          stripKnob (1, volumeY, stripKnobSize) },
        // The faders are 193 pixels apart.
        { inputSlider,
          inputAttachment,
          inputLabel,
          inputHoverArea,
          inputID,
          fader,
          horizontalSliderLookAndFeel,
          "Input",
          { 20, 640, 174, 17 } },
        { mixSlider,
          mixAttachment,
          mixLabel,
          mixHoverArea,
          mixID,
          fader,
          horizontalSliderLookAndFeel,
          "Mix",
          { 213, 640, 174, 17 } },
        { outputSlider,
          outputAttachment,
          outputLabel,
          outputHoverArea,
          outputID,
          fader,
          horizontalSliderLookAndFeel,
          "Output",
          { 406, 640, 174, 17 } },
        // Either side of the dial, level with its centre, mirrored about the middle.
        { keySlider,
          keyAttachment,
          keyLabel,
          keyHoverArea,
          keyID,
          knob,
          smallKnobLookAndFeel,
          "Key",
          { 56, 415, 63, 63 },
          123,
          inHarmony },
        { scaleSlider,
          scaleAttachment,
          scaleLabel,
          scaleHoverArea,
          scaleID,
          knob,
          smallKnobLookAndFeel,
          "Scale",
          { 481, 415, 63, 63 },
          123,
          inHarmony },
        // Under the key's value, in the left column, clear of the dial and the faders'
        // read-outs; four cells of 44.
        { midiSlider,
          midiAttachment,
          midiLabel,
          midiHoverArea,
          midiID,
          fader,
          midiSelectorLookAndFeel,
          "MIDI",
          { 22, 552, 176, 22 },
          0,
          inHarmony },
        // In the top left corner, left of the title, in the MIDI selector's column and as wide;
        // three cells of 44, as its. Its read-out shows above it, its caption under it, clear of the Low
        // Interval knob's read-out.
        { engineSlider,
          engineAttachment,
          engineLabel,
          engineHoverArea,
          engineID,
          fader,
          engineSelectorLookAndFeel,
          "Engine",
          { 22, 44, 132, 22 } },
        // The voices view: each voice's pan where the key and the scale stand in the other, its
        // character under it where the MIDI selector and the keys held are; Humanize, larger,
        // in the middle, where the dial is.
        { loPanSlider,
          loPanAttachment,
          loPanLabel,
          loPanHoverArea,
          loPanID,
          knob,
          smallKnobLookAndFeel,
          "Low Pan",
          { 56, 345, 63, 63 },
          123,
          voiceKnobs,
          stripKnob (0, panY, stripKnobSize) },
        { hiPanSlider,
          hiPanAttachment,
          hiPanLabel,
          hiPanHoverArea,
          hiPanID,
          knob,
          smallKnobLookAndFeel,
          "High Pan",
          { 481, 345, 63, 63 },
          123,
          voiceKnobs,
          stripKnob (1, panY, stripKnobSize) },
        { humanizeSlider,
          humanizeAttachment,
          humanizeLabel,
          humanizeHoverArea,
          humanizeID,
          knob,
          largeKnobLookAndFeel,
          "Humanize",
          { 245, 378, 110, 110 },
          0,
          inVoices },
        { loCharacterSlider,
          loCharacterAttachment,
          loCharacterLabel,
          loCharacterHoverArea,
          loCharacterID,
          knob,
          smallKnobLookAndFeel,
          "Low Character",
          { 56, 470, 63, 63 },
          123,
          voiceKnobs,
          stripKnob (0, characterY, stripKnobSize) },
        { hiCharacterSlider,
          hiCharacterAttachment,
          hiCharacterLabel,
          hiCharacterHoverArea,
          hiCharacterID,
          knob,
          smallKnobLookAndFeel,
          "High Character",
          { 481, 470, 63, 63 },
          123,
          voiceKnobs,
          stripKnob (1, characterY, stripKnobSize) },
        // The ensemble view's own: the third and the fourth voice's strips, as the first two's,
        // with their On switches over them; their interval knobs are the large ones, as the
        // first two voices' are.
        { voice3OnSlider, voice3OnAttachment, voice3OnLabel, voice3OnHoverArea, voice3OnID, fader,
          onOffSelectorLookAndFeel, "Voice 3", onSwitch (2), stripReadoutWidth, inEnsemble },
        { voice3IntervalSlider, voice3IntervalAttachment, voice3IntervalLabel, voice3IntervalHoverArea,
          voice3IntervalID, knob, largeKnobLookAndFeel, "Voice 3 Interval", stripKnob (2, intervalY, intervalKnobSize),
          stripReadoutWidth, inEnsemble },
        { voice3VolSlider, voice3VolAttachment, voice3VolLabel, voice3VolHoverArea, voice3VolID, knob,
          smallKnobLookAndFeel, "Voice 3 Volume", stripKnob (2, volumeY, stripKnobSize), stripReadoutWidth,
          inEnsemble },
        { voice3PanSlider, voice3PanAttachment, voice3PanLabel, voice3PanHoverArea, voice3PanID, knob,
          smallKnobLookAndFeel, "Voice 3 Pan", stripKnob (2, panY, stripKnobSize), stripReadoutWidth, inEnsemble },
        { voice3CharacterSlider, voice3CharacterAttachment, voice3CharacterLabel, voice3CharacterHoverArea,
          voice3CharacterID, knob, smallKnobLookAndFeel, "Voice 3 Character", stripKnob (2, characterY, stripKnobSize),
          stripReadoutWidth, inEnsemble },
        { voice4OnSlider, voice4OnAttachment, voice4OnLabel, voice4OnHoverArea, voice4OnID, fader,
          onOffSelectorLookAndFeel, "Voice 4", onSwitch (3), stripReadoutWidth, inEnsemble },
        { voice4IntervalSlider, voice4IntervalAttachment, voice4IntervalLabel, voice4IntervalHoverArea,
          voice4IntervalID, knob, largeKnobLookAndFeel, "Voice 4 Interval", stripKnob (3, intervalY, intervalKnobSize),
          stripReadoutWidth, inEnsemble },
        { voice4VolSlider, voice4VolAttachment, voice4VolLabel, voice4VolHoverArea, voice4VolID, knob,
          smallKnobLookAndFeel, "Voice 4 Volume", stripKnob (3, volumeY, stripKnobSize), stripReadoutWidth,
          inEnsemble },
        { voice4PanSlider, voice4PanAttachment, voice4PanLabel, voice4PanHoverArea, voice4PanID, knob,
          smallKnobLookAndFeel, "Voice 4 Pan", stripKnob (3, panY, stripKnobSize), stripReadoutWidth, inEnsemble },
        { voice4CharacterSlider, voice4CharacterAttachment, voice4CharacterLabel, voice4CharacterHoverArea,
          voice4CharacterID, knob, smallKnobLookAndFeel, "Voice 4 Character", stripKnob (3, characterY, stripKnobSize),
          stripReadoutWidth, inEnsemble },
        // The choir's size, four cells of 44 as MIDI's, and its spread, a fader as the levels
        // along the bottom are.
        { choirSlider, choirAttachment, choirLabel, choirHoverArea, choirID, fader, choirSelectorLookAndFeel, "Choir",
          choirBounds, 0, inEnsemble },
        { choirSpreadSlider, choirSpreadAttachment, choirSpreadLabel, choirSpreadHoverArea, choirSpreadID, fader,
          horizontalSliderLookAndFeel, "Choir Spread", choirSpreadBounds, 0, inEnsemble },
    } };
}

QBMorvaneAudioProcessorEditor::QBMorvaneAudioProcessorEditor (QBMorvaneAudioProcessor& owningProcessor,
                                                              juce::AudioProcessorValueTreeState& state)
    : juce::AudioProcessorEditor (owningProcessor)
    , background (
          mappedpicture::decode (BinaryData::temp_binary_data_1, (std::size_t) BinaryData::temp_binary_data_1Size))
    , loIntervalSlider (this, &loIntervalLabel)
    , loVolSlider (this, &loVolLabel)
    , hiIntervalSlider (this, &hiIntervalLabel)
    , hiVolSlider (this, &hiVolLabel)
    , inputSlider (this, &inputLabel)
    , mixSlider (this, &mixLabel)
    , outputSlider (this, &outputLabel)
    , keySlider (this, &keyLabel)
    , scaleSlider (this, &scaleLabel)
    , midiSlider (this, &midiLabel)
    , engineSlider (this, &engineLabel)
    , loPanSlider (this, &loPanLabel)
    , hiPanSlider (this, &hiPanLabel)
    , humanizeSlider (this, &humanizeLabel)
    , loCharacterSlider (this, &loCharacterLabel)
    , hiCharacterSlider (this, &hiCharacterLabel)
    , voice3OnSlider (this, &voice3OnLabel)
    , voice3IntervalSlider (this, &voice3IntervalLabel)
    , voice3VolSlider (this, &voice3VolLabel)
    , voice3PanSlider (this, &voice3PanLabel)
    , voice3CharacterSlider (this, &voice3CharacterLabel)
    , voice4OnSlider (this, &voice4OnLabel)
    , voice4IntervalSlider (this, &voice4IntervalLabel)
    , voice4VolSlider (this, &voice4VolLabel)
    , voice4PanSlider (this, &voice4PanLabel)
    , voice4CharacterSlider (this, &voice4CharacterLabel)
    , choirSlider (this, &choirLabel)
    , choirSpreadSlider (this, &choirSpreadLabel)
    , loIntervalLabel (this, &loIntervalSlider)
    , loVolLabel (this, &loVolSlider)
    , hiIntervalLabel (this, &hiIntervalSlider)
    , hiVolLabel (this, &hiVolSlider)
    , inputLabel (this, &inputSlider)
    , mixLabel (this, &mixSlider)
    , outputLabel (this, &outputSlider)
    , keyLabel (this, &keySlider)
    , scaleLabel (this, &scaleSlider)
    , midiLabel (this, &midiSlider)
    , engineLabel (this, &engineSlider)
    , loPanLabel (this, &loPanSlider)
    , hiPanLabel (this, &hiPanSlider)
    , humanizeLabel (this, &humanizeSlider)
    , loCharacterLabel (this, &loCharacterSlider)
    , hiCharacterLabel (this, &hiCharacterSlider)
    , voice3OnLabel (this, &voice3OnSlider)
    , voice3IntervalLabel (this, &voice3IntervalSlider)
    , voice3VolLabel (this, &voice3VolSlider)
    , voice3PanLabel (this, &voice3PanSlider)
    , voice3CharacterLabel (this, &voice3CharacterSlider)
    , voice4OnLabel (this, &voice4OnSlider)
    , voice4IntervalLabel (this, &voice4IntervalSlider)
    , voice4VolLabel (this, &voice4VolSlider)
    , voice4PanLabel (this, &voice4PanSlider)
    , voice4CharacterLabel (this, &voice4CharacterSlider)
    , choirLabel (this, &choirSlider)
    , choirSpreadLabel (this, &choirSpreadSlider)
    , loIntervalHoverArea (this, &loIntervalLabel)
    , loVolHoverArea (this, &loVolLabel)
    , hiIntervalHoverArea (this, &hiIntervalLabel)
    , hiVolHoverArea (this, &hiVolLabel)
    , inputHoverArea (this, &inputLabel)
    , mixHoverArea (this, &mixLabel)
    , outputHoverArea (this, &outputLabel)
    , keyHoverArea (this, &keyLabel)
    , scaleHoverArea (this, &scaleLabel)
    , midiHoverArea (this, &midiLabel)
    , engineHoverArea (this, &engineLabel)
    , loPanHoverArea (this, &loPanLabel)
    , hiPanHoverArea (this, &hiPanLabel)
    , humanizeHoverArea (this, &humanizeLabel)
    , loCharacterHoverArea (this, &loCharacterLabel)
    , hiCharacterHoverArea (this, &hiCharacterLabel)
    , voice3OnHoverArea (this, &voice3OnLabel)
    , voice3IntervalHoverArea (this, &voice3IntervalLabel)
    , voice3VolHoverArea (this, &voice3VolLabel)
    , voice3PanHoverArea (this, &voice3PanLabel)
    , voice3CharacterHoverArea (this, &voice3CharacterLabel)
    , voice4OnHoverArea (this, &voice4OnLabel)
    , voice4IntervalHoverArea (this, &voice4IntervalLabel)
    , voice4VolHoverArea (this, &voice4VolLabel)
    , voice4PanHoverArea (this, &voice4PanLabel)
    , voice4CharacterHoverArea (this, &voice4CharacterLabel)
    , choirHoverArea (this, &choirLabel)
    , choirSpreadHoverArea (this, &choirSpreadLabel)
    , keyValueCaption (15.0f, true)
    , scaleValueCaption (15.0f, true)
    , midiCaption (14.0f, false)
    , heldKeysDisplay (14.0f, false)
    , engineCaption (14.0f, false)
    , viewCaption (14.0f, false)
    , midiSelectorLookAndFeel (choiceNamesOf (midiID))
    , engineSelectorLookAndFeel (choiceNamesOf (engineID))
    , viewSelectorLookAndFeel ({ "Harmony", "Voices", "Ensemble" })
    , onOffSelectorLookAndFeel (choiceNamesOf (voice3OnID))
    , choirSelectorLookAndFeel (choiceNamesOf (choirID))
    , audioProcessor (owningProcessor)
    , valueTreeState (state)
    , intervalNames (kIntervalLongNames, numIntervals)
    , keyNames (choiceNamesOf (keyID))
    , scaleNames (choiceNamesOf (scaleID))
    , midiNames (choiceNamesOf (midiID))
    , engineNames (choiceNamesOf (engineID))
    , onOffNames (choiceNamesOf (voice3OnID))
{
    initializeControls();
    setSize (editorWidth, editorHeight);
    refreshHeardNotes();
    refreshHeldKeys();
    startTimerHz (25);
}

QBMorvaneAudioProcessorEditor::~QBMorvaneAudioProcessorEditor()
{
    stopTimer();
    const auto groups = controlGroups();
    for (auto& group : groups)
        group.slider.removeListener (this);
    // The look-and-feels are destroyed before the controls that use them.
    for (auto& group : groups)
        group.slider.setLookAndFeel (nullptr);
    viewSelector.setLookAndFeel (nullptr);
}

void QBMorvaneAudioProcessorEditor::initializeControls()
{
    const auto groups = controlGroups();
    for (auto& group : groups)
    {
        auto& slider = group.slider;
        slider.setSliderStyle (group.style);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, slider.getTextBoxWidth(), slider.getTextBoxHeight());
        if (const auto suffix = unitSuffix (group.parameterID); suffix.isNotEmpty())
            slider.setTextValueSuffix (suffix);
        slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentWhite);
        slider.setLookAndFeel (&group.lookAndFeel);
        // The captions are printed on the background; screen readers get them here.
        slider.setTitle (group.caption);
        // What the read-outs go by to write and read its values.
        slider.setComponentID (group.parameterID);
        addAndMakeVisible (slider);

        group.attachment = std::make_unique<Attachment> (valueTreeState, group.parameterID, slider);

        auto& label = group.label;
        label.setText (group.caption, juce::dontSendNotification);
        label.setJustificationType (juce::Justification::centred);
        label.setEditable (true, true, false);
        label.setColour (juce::Label::backgroundColourId, juce::Colour (0xB2000000));
        label.setColour (juce::Label::textColourId, juce::Colour (0xFFFFFFFF));
        addChildComponent (label);

        // It only catches the pointer; the read-out above it is what a screen reader reads.
        group.hoverArea.setAccessible (false);
        addAndMakeVisible (group.hoverArea);
    }

    for (auto& group : groups)
        group.slider.addListener (this);

    heardNotesDisplay.setInterceptsMouseClicks (false, false);
    heardNotesDisplay.setTitle ("Notes heard");
    addAndMakeVisible (heardNotesDisplay);

    keyValueCaption.setTitle ("Key chosen");
    scaleValueCaption.setTitle ("Scale chosen");
    heldKeysDisplay.setTitle ("Keys held");
    // The selectors carry their captions as their titles already.
    // It chooses what the voices follow: a MIDI keyboard's keys or chord, or the band's chord.
    midiCaption.setText ("Follow");
    midiCaption.setTitle ("MIDI caption");
    midiCaption.setAccessible (false);
    engineCaption.setText ("Engine");
    engineCaption.setTitle ("Engine caption");
    engineCaption.setAccessible (false);
    viewCaption.setText ("View");
    viewCaption.setTitle ("View caption");
    viewCaption.setAccessible (false);
    for (auto* glance :
         { &keyValueCaption, &scaleValueCaption, &midiCaption, &heldKeysDisplay, &engineCaption, &viewCaption })
    {
        glance->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (glance);
    }

    // The voices view's captions: the knobs' names, and Humanize's in bold as the large knobs'
    // are; their values under them, as the key's.
    const juce::String voiceCaptions[] = { "Low Pan", "High Pan", "Humanize", "Low Character", "High Character" };
    for (int c = 0; c < numVoiceControls; ++c)
    {
        auto& name = voiceNames[(std::size_t) c];
        auto& value = voiceValues[(std::size_t) c];
        name = std::make_unique<GlanceText> (c == 2 ? 17.0f : 14.0f, c == 2);
        value = std::make_unique<GlanceText> (15.0f, true);
        name->setText (voiceCaptions[c]);
        name->setTitle (voiceCaptions[c] + " caption");
        name->setAccessible (false);
        value->setTitle (voiceCaptions[c] + " chosen");
        for (auto* glance : { name.get(), value.get() })
        {
            glance->setInterceptsMouseClicks (false, false);
            addChildComponent (glance);
        }
    }

    // The ensemble view's captions: the strips' names in bold as the large knobs' are, the
    // rows' names at the left, the choir's under its controls; each knob's value under it and
    // the spread's beside its name.
    const juce::String stripNames[numVoiceStrips] = { "Low", "High", "Voice 3", "Voice 4" };
    const juce::String rowNames[] = { "Interval", "Volume", "Pan", "Character", "Choir" };
    for (int c = 0; c < numEnsembleCaptions; ++c)
    {
        auto& caption = ensembleCaptions[(std::size_t) c];
        const auto strip = c < numVoiceStrips;
        const auto row = c - numVoiceStrips;
        const auto spread = c == numEnsembleCaptions - 1;
        caption = std::make_unique<GlanceText> (strip ? 16.0f : 14.0f, strip,
                                                strip     ? juce::Justification::centred
                                                : spread  ? juce::Justification::centredRight
                                                : row < 5 ? juce::Justification::centredLeft
                                                          : juce::Justification::centred);
        const auto text = strip ? stripNames[c] : row < 5 ? rowNames[row] : spread ? "Spread" : "Singers per voice";
        caption->setText (text);
        caption->setTitle (text + " caption");
        caption->setAccessible (false);
    }
    const auto controls = ensembleValueControls();
    for (int c = 0; c < numEnsembleValues; ++c)
    {
        auto& value = ensembleValues[(std::size_t) c];
        value = std::make_unique<GlanceText> (
            15.0f, true, c == numEnsembleValues - 1 ? juce::Justification::centredLeft : juce::Justification::centred);
        value->setTitle (controls[(std::size_t) c]->getTitle() + " in its strip");
    }
    const auto addGlance = [this] (GlanceText& glance)
    {
        glance.setInterceptsMouseClicks (false, false);
        addChildComponent (glance);
    };
    for (auto& caption : ensembleCaptions)
        addGlance (*caption);
    for (auto& value : ensembleValues)
        addGlance (*value);

    viewSelector.setSliderStyle (juce::Slider::LinearHorizontal);
    viewSelector.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    viewSelector.setRange (0.0, 2.0, 1.0);
    viewSelector.setLookAndFeel (&viewSelectorLookAndFeel);
    viewSelector.setTitle ("View");
    viewSelector.onValueChange = [this]
    { showView ((View) juce::jlimit (0, 2, (int) std::lround (viewSelector.getValue()))); };
    addAndMakeVisible (viewSelector);

    showView (View::harmony);
    updateLabelText();
}

void QBMorvaneAudioProcessorEditor::showView (View shown)
{
    view = shown;
    viewSelector.setValue ((double) (int) shown, juce::dontSendNotification);
    for (auto& group : controlGroups())
    {
        const auto shows = (group.views & viewBit (shown)) != 0;
        group.slider.setVisible (shows);
        group.hoverArea.setVisible (shows);
        if (! shows)
            group.label.setVisible (false);
    }
    layOut();
    for (auto* glance : { &keyValueCaption, &scaleValueCaption, &midiCaption, &heldKeysDisplay })
        glance->setVisible (shown == View::harmony);
    for (int c = 0; c < numVoiceControls; ++c)
    {
        voiceNames[(std::size_t) c]->setVisible (shown == View::voices);
        voiceValues[(std::size_t) c]->setVisible (shown == View::voices);
    }
    showUncoveredTexts();
    updateValueCaptions();
    repaint();
}

std::array<juce::Slider*, QBMorvaneAudioProcessorEditor::numEnsembleValues>
QBMorvaneAudioProcessorEditor::ensembleValueControls()
{
    return { &loIntervalSlider,     &loVolSlider,     &loPanSlider,     &loCharacterSlider,
             &hiIntervalSlider,     &hiVolSlider,     &hiPanSlider,     &hiCharacterSlider,
             &voice3IntervalSlider, &voice3VolSlider, &voice3PanSlider, &voice3CharacterSlider,
             &voice4IntervalSlider, &voice4VolSlider, &voice4PanSlider, &voice4CharacterSlider,
             &choirSpreadSlider };
}

void QBMorvaneAudioProcessorEditor::paint (juce::Graphics& g)
{
    paintBackground (g, getLocalBounds().toFloat(), background);
    if (view == View::harmony)
        return;
    // A card of the dial's deep red over the middle, rimmed as the dial is.
    const auto panel = (view == View::voices ? voicesPanelBounds : ensemblePanelBounds).toFloat();
    const auto cream = juce::Colour (0xFFF7EAD7);
    g.setColour (juce::Colour (0xFFA31A12));
    g.fillRoundedRectangle (panel, 14.0f);
    g.setColour (cream.withAlpha (0.45f));
    g.drawRoundedRectangle (panel.reduced (0.5f), 14.0f, 1.0f);
    if (view != View::ensemble)
        return;
    // Each voice's strip a shade darker, so that its knobs read as one singer's; rimmed more
    // faintly than the card.
    for (int strip = 0; strip < numVoiceStrips; ++strip)
    {
        const auto area = stripBounds (strip).toFloat();
        g.setColour (juce::Colours::black.withAlpha (0.12f));
        g.fillRoundedRectangle (area, 10.0f);
        g.setColour (cream.withAlpha (0.2f));
        g.drawRoundedRectangle (area.reduced (0.5f), 10.0f, 1.0f);
    }
}

void QBMorvaneAudioProcessorEditor::paintBackground (juce::Graphics& g, juce::Rectangle<float> area,
                                                     const juce::Image& picture)
{
    if (picture.isValid())
        g.drawImage (picture, area);
}

void QBMorvaneAudioProcessorEditor::layOut()
{
    for (auto& group : controlGroups())
    {
        const auto bounds = group.boundsIn (view);
        group.slider.setBounds (bounds);
        group.label.setBounds (readoutBoundsFor (bounds, group.readoutWidthIn (view)));
        group.hoverArea.setBounds (group.label.getBounds());
    }
}

void QBMorvaneAudioProcessorEditor::resized()
{
    layOut();
    heardNotesDisplay.setBounds (heardNotesBounds);
    keyValueCaption.setBounds (keyValueBounds);
    scaleValueCaption.setBounds (scaleValueBounds);
    midiCaption.setBounds (midiCaptionBounds);
    heldKeysDisplay.setBounds (heldKeysBounds);
    engineCaption.setBounds (engineCaptionBounds);
    viewSelector.setBounds (viewSelectorBounds);
    viewCaption.setBounds (viewCaptionBounds);
    for (int c = 0; c < numVoiceControls; ++c)
    {
        voiceNames[(std::size_t) c]->setBounds (voiceNameBounds[c]);
        voiceValues[(std::size_t) c]->setBounds (voiceValueBounds[c]);
    }
    for (int strip = 0; strip < numVoiceStrips; ++strip)
        ensembleCaptions[(std::size_t) strip]->setBounds (inStrip (strip, stripNameY, stripWidth - 4, 18));
    // The rows' names level with their knobs' centres, the choir's with its selector's.
    const int rowCentres[] = { intervalY + intervalKnobSize / 2, volumeY + stripKnobSize / 2, panY + stripKnobSize / 2,
                               characterY + stripKnobSize / 2, choirBounds.getCentreY() };
    for (int row = 0; row < 5; ++row)
        ensembleCaptions[(std::size_t) (numVoiceStrips + row)]->setBounds (28, rowCentres[row] - 8, 70, 16);
    // Ten under the choir selector, as the MIDI selector's caption is; the spread's name and
    // value either side of the fader's middle.
    ensembleCaptions[numVoiceStrips + 5]->setBounds (choirBounds.getX(), choirBounds.getBottom() + 10,
                                                     choirBounds.getWidth(), 14);
    const auto spreadLine = choirSpreadBounds.getBottom() + 10;
    ensembleCaptions[numVoiceStrips + 6]->setBounds (choirSpreadBounds.getX(), spreadLine - 1,
                                                     choirSpreadBounds.getWidth() / 2 - 4, 16);
    ensembleValues[numEnsembleValues - 1]->setBounds (choirSpreadBounds.getCentreX() + 4, spreadLine - 1,
                                                      choirSpreadBounds.getWidth() / 2 - 4, 16);
    // Each knob's value 3 under it, as wide as a read-out in its strip.
    const auto controls = ensembleValueControls();
    for (const auto& group : controlGroups())
        for (int c = 0; c + 1 < numEnsembleValues; ++c)
            if (&group.slider == controls[(std::size_t) c])
            {
                const auto knob = group.boundsIn (View::ensemble);
                ensembleValues[(std::size_t) c]->setBounds (knob.getCentreX() - stripReadoutWidth / 2,
                                                            knob.getBottom() + 3, stripReadoutWidth, 16);
            }
}

void QBMorvaneAudioProcessorEditor::sliderValueChanged (juce::Slider* slider)
{
    updateLabelText();
    // The lines of notes and keys spell as the key does and go blank with MIDI off at once,
    // not at the timer's next tick.
    if (slider == &keySlider || slider == &scaleSlider || slider == &midiSlider)
    {
        refreshHeardNotes();
        refreshHeldKeys();
    }
}

juce::String QBMorvaneAudioProcessorEditor::readoutText (const juce::Slider& slider) const
{
    const auto value = slider.getValue();
    const auto& info = parameterInfo (slider.getComponentID());
    switch (info.kind)
    {
    case ParameterKind::interval:
        return nameAt (intervalNames, value);
    case ParameterKind::key:
        return nameAt (keyNames, value);
    case ParameterKind::scale:
        return nameAt (scaleNames, value);
    case ParameterKind::midi:
        return nameAt (midiNames, value);
    case ParameterKind::engine:
        return nameAt (engineNames, value);
    case ParameterKind::onOff:
        return nameAt (onOffNames, value);
    case ParameterKind::choir:
    {
        const auto singers = singersInChoir ((int) std::lround (value));
        return juce::String (singers) + (singers == 1 ? " singer" : " singers");
    }
    case ParameterKind::semitones:
        return semitonesText (value);
    case ParameterKind::level:
        break;
    }
    if (isPan (info.id))
        return panText (value);

    // A level a hair below zero reads "0.00", not "-0.00".
    const auto f = (float) value;
    const auto hundredths = f * 100.0f;
    const auto number = (hundredths > -0.5f && hundredths < 0.5f) ? juce::String ("0.00") : juce::String (f, 2);
    return number + slider.getTextValueSuffix();
}

juce::String QBMorvaneAudioProcessorEditor::semitonesText (double shift)
{
    const auto steps = (int) std::lround (shift);
    if (steps == 0)
        return "Unison";
    return (steps > 0 ? "+" : "") + juce::String (steps) + " st";
}

namespace
{
// Whether a text starts with a number, as the read-outs read one: a sign, then a digit or a
// decimal point.
bool startsWithNumber (const juce::String& text)
{
    auto t = text.trimStart();
    if (t.startsWithChar ('-') || t.startsWithChar ('+'))
        t = t.substring (1);
    return juce::CharacterFunctions::isDigit (t[0]) || t[0] == '.';
}
} // namespace

std::optional<double> QBMorvaneAudioProcessorEditor::typedValue (const juce::Slider& slider,
                                                                 const juce::String& text) const
{
    // Names are read as written, with or without a space around them.
    const auto name = text.trim().toStdString();
    const auto& info = parameterInfo (slider.getComponentID());
    switch (info.kind)
    {
    case ParameterKind::key:
        if (const auto key = scaleharmony::parseKey (name))
            return (double) keyParameterValue (*key);
        return std::nullopt;
    case ParameterKind::scale:
        // The Scale parameter lists the scales in their enum's order.
        if (const auto scale = scaleharmony::parseScale (name))
            return (double) *scale;
        return std::nullopt;
    case ParameterKind::midi:
        // The MIDI parameter lists the modes in their enum's order too.
        if (const auto mode = keyboardharmony::parseMode (name))
            return (double) *mode;
        return std::nullopt;
    case ParameterKind::engine:
        if (const auto engine = parseEngine (text))
            return (double) *engine;
        return std::nullopt;
    case ParameterKind::onOff:
    {
        const auto index = onOffNames.indexOf (text.trim(), true);
        return index < 0 ? std::nullopt : std::optional<double> { (double) index };
    }
    case ParameterKind::choir:
    {
        // A count of singers, "4" or "4 singers" as the read-out writes it; a count the choir
        // does not come in is no choice.
        auto count = text.trim();
        for (const auto* word : { " singers", " singer", "singers", "singer" })
            if (count.endsWithIgnoreCase (word))
            {
                count = count.dropLastCharacters ((int) std::strlen (word)).trim();
                break;
            }
        for (int c = 0; c < numChoirSizes; ++c)
            if (count == juce::String (singersInChoir (c)))
                return (double) c;
        return std::nullopt;
    }
    case ParameterKind::semitones:
    {
        // "Unison" as the read-out writes it, or a number of semitones; a word that is neither
        // is no shift, where a level would read it as 0.
        if (text.trim().equalsIgnoreCase ("unison"))
            return 0.0;
        if (! startsWithNumber (text))
            return std::nullopt;
        break;
    }
    case ParameterKind::interval:
    case ParameterKind::level:
        break;
    }
    if (isPan (info.id))
        return typedPan (text);

    // "nan" reads as a number but stands for no value.
    const auto value = HoverableLabel::readTypedValue (text);
    if (std::isnan (value))
        return std::nullopt;
    return value;
}

namespace
{
// A note as the key writes it, with the Key parameter's sharp and flat signs.
juce::String spelledNote (int midiNote, bool flats)
{
    auto name = juce::String (scaleharmony::noteName (midiNote, flats));
    if (name[1] == '#')
        name = name.replaceSection (1, 1, juce::String::fromUTF8 ("♯"));
    else if (name[1] == 'b')
        name = name.replaceSection (1, 1, juce::String::fromUTF8 ("♭"));
    return name;
}
} // namespace

juce::String QBMorvaneAudioProcessorEditor::heardNotesText (QBMorvaneAudioProcessor::HeardNotes notes,
                                                            int keyPitchClass, scaleharmony::Scale scale,
                                                            keyboardharmony::Mode midiMode)
{
    if (keyPitchClass == scaleharmony::noKey && midiMode == keyboardharmony::Mode::off)
        return {};
    const auto dash = juce::String::fromUTF8 ("–");
    if (notes.heard < 0)
        return dash;

    const auto flats = scaleharmony::prefersFlats (keyPitchClass, scale);
    const auto name = [&] (int note) { return note < 0 ? dash : spelledNote (note, flats); };
    // The low voice's note, then any other voice's below the note heard; the high voice's and any
    // other's at or above it. A voice of the two always has its place, a dash when silent; the
    // others show only when they sing.
    std::vector<int> below { notes.voices[0] }, above { notes.voices[1] };
    for (std::size_t v = 2; v < notes.voices.size(); ++v)
        if (notes.voices[v] >= 0)
            (notes.voices[v] < notes.heard ? below : above).push_back (notes.voices[v]);
    const auto side = [&name] (std::vector<int> sideNotes)
    {
        std::sort (sideNotes.begin(), sideNotes.end());
        juce::StringArray names;
        for (const auto note : sideNotes)
            names.add (name (note));
        return names.joinIntoString (" ");
    };
    return side (below) + juce::String::fromUTF8 (" ← ") + name (notes.heard) + juce::String::fromUTF8 (" → ") +
           side (above);
}

juce::String QBMorvaneAudioProcessorEditor::heldKeysText (QBMorvaneAudioProcessor::HeldKeys keys,
                                                          keyboardharmony::Mode midiMode, int keyPitchClass,
                                                          scaleharmony::Scale scale)
{
    if (midiMode == keyboardharmony::Mode::off)
        return {};
    const auto flats = scaleharmony::prefersFlats (keyPitchClass, scale);

    juce::StringArray held;
    for (int note = 0; note < keyboardharmony::Keyboard::numNotes; ++note)
        if (keys.isHeld (note))
            held.add (spelledNote (note, flats));
    if (! held.isEmpty())
        return "Keys: " + held.joinIntoString (" ");

    const auto dash = juce::String::fromUTF8 ("–");
    if (midiMode == keyboardharmony::Mode::notes)
        return "Keys: " + dash;

    // The chord's tones without their octaves: the octave of middle C, its digit dropped.
    juce::StringArray tones;
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
        if (keys.chord & keyboardharmony::pitchClassBit (pitchClass))
            tones.add (spelledNote (60 + pitchClass, flats).dropLastCharacters (1));
    return "Chord: " + (tones.isEmpty() ? dash : tones.joinIntoString (" "));
}

namespace
{
// The controls rather than the parameters: a control's listeners hear of a change before
// its attachment passes it on, and the controls follow the parameters anyway.
template <typename Enum>
Enum choiceOf (const juce::Slider& slider, int numChoices)
{
    return (Enum) juce::jlimit (0, numChoices - 1, (int) std::lround (slider.getValue()));
}
} // namespace

void QBMorvaneAudioProcessorEditor::refreshHeardNotes()
{
    heardNotesDisplay.setText (
        heardNotesText (audioProcessor.getHeardNotes(), keyPitchClassOf ((int) std::lround (keySlider.getValue())),
                        choiceOf<scaleharmony::Scale> (scaleSlider, scaleharmony::numScales),
                        choiceOf<keyboardharmony::Mode> (midiSlider, keyboardharmony::numModes)));
}

void QBMorvaneAudioProcessorEditor::refreshHeldKeys()
{
    const auto mode = choiceOf<keyboardharmony::Mode> (midiSlider, keyboardharmony::numModes);
    const auto key = keyPitchClassOf ((int) std::lround (keySlider.getValue()));
    const auto scale = choiceOf<scaleharmony::Scale> (scaleSlider, scaleharmony::numScales);
    heldKeysDisplay.setText (mode == keyboardharmony::Mode::sidechain
                                 ? bandChordText (audioProcessor.getBandChord(), key, scale)
                                 : heldKeysText (audioProcessor.getHeldKeys(), mode, key, scale));
}

juce::String QBMorvaneAudioProcessorEditor::bandChordText (ChordRecognizer::Chord chord, int keyPitchClass,
                                                           scaleharmony::Scale scale)
{
    if (chord.root < 0)
        return "Band: " + juce::String::fromUTF8 ("–");
    static constexpr const char* suffixes[ChordRecognizer::numQualities] = { "",    "m",   "7",    "maj7", "m7",
                                                                             "dim", "aug", "sus2", "sus4" };
    const auto flats = scaleharmony::prefersFlats (keyPitchClass, scale);
    const auto root = spelledNote (60 + chord.root, flats).dropLastCharacters (1);
    const auto quality = juce::jlimit (0, ChordRecognizer::numQualities - 1, (int) chord.quality);
    return "Band: " + root + suffixes[quality];
}

void QBMorvaneAudioProcessorEditor::timerCallback()
{
    refreshHeardNotes();
    refreshHeldKeys();
}

juce::String QBMorvaneAudioProcessorEditor::panText (double position)
{
    const auto steps = (int) std::lround (position);
    if (steps == 0)
        return "C";
    return (steps < 0 ? "L " : "R ") + juce::String (std::abs (steps));
}

std::optional<double> QBMorvaneAudioProcessorEditor::typedPan (const juce::String& text)
{
    const auto t = text.trim().toUpperCase();
    if (t == "C" || t == "CENTRE" || t == "CENTER")
        return 0.0;
    const auto left = t.startsWithChar ('L') || t.endsWithChar ('L');
    const auto right = t.startsWithChar ('R') || t.endsWithChar ('R');
    const auto number = t.trimCharactersAtStart ("LR ").trimCharactersAtEnd ("LR ");
    if (number.isEmpty() || (left && right))
        return std::nullopt;
    const auto magnitude = HoverableLabel::readTypedValue (number);
    if (std::isnan (magnitude))
        return std::nullopt;
    if (left)
        return -std::abs (magnitude);
    return right ? std::abs (magnitude) : magnitude;
}

void QBMorvaneAudioProcessorEditor::updateValueCaptions()
{
    keyValueCaption.setText (readoutText (keySlider));
    // With the key off the scale changes nothing, and its value says so by fading.
    scaleValueCaption.setText (readoutText (scaleSlider),
                               keyPitchClassOf ((int) std::lround (keySlider.getValue())) == scaleharmony::noKey);

    // A control that changes nothing as things are is drawn faint, its value too: the Off voice's
    // whole strip, for one.
    constexpr float faintAlpha = 0.45f;
    for (auto& group : controlGroups())
        group.slider.setAlpha (changesNothing (group.slider) ? faintAlpha : 1.0f);
    juce::Slider* const voiceControls[] = { &loPanSlider, &hiPanSlider, &humanizeSlider, &loCharacterSlider,
                                            &hiCharacterSlider };
    for (int c = 0; c < numVoiceControls; ++c)
        if (auto& value = voiceValues[(std::size_t) c])
            value->setText (readoutText (*voiceControls[c]), changesNothing (*voiceControls[c]));

    const auto ensembleControls = ensembleValueControls();
    for (int c = 0; c < numEnsembleValues; ++c)
        if (auto& value = ensembleValues[(std::size_t) c])
            value->setText (readoutText (*ensembleControls[(std::size_t) c]),
                            changesNothing (*ensembleControls[(std::size_t) c]));
    // An Off voice's name fades with its strip; its On switch stays as it is, to be found.
    for (int strip = 0; strip < numVoiceStrips; ++strip)
        if (auto& caption = ensembleCaptions[(std::size_t) strip])
            caption->setText (caption->getText(), changesNothing (*ensembleControls[(std::size_t) (4 * strip)]));
}

bool QBMorvaneAudioProcessorEditor::changesNothing (const juce::Slider& slider) const
{
    const auto& id = slider.getComponentID();
    // A control's listeners hear of a change before its attachment passes it on, so the
    // switches are read from their controls, not from the parameters.
    const auto isOn = [&] (const juce::String& onID)
    {
        const auto* control = onID == voice3OnID ? &voice3OnSlider : &voice4OnSlider;
        return control->getValue() >= 0.5;
    };
    for (const auto& voice : kVoiceParameters)
    {
        if (id != voice.interval && id != voice.volume && id != voice.pan && id != voice.character)
            continue;
        if (voice.on != nullptr && ! isOn (*voice.on))
            return true;
        // The characters do nothing on Studio, whose voices' formants move with their pitch;
        // the pans nothing with one output channel.
        if (id == voice.character)
            return choiceOf<Engine> (engineSlider, numEngines) == Engine::studio;
        if (id == voice.pan)
            return audioProcessor.getMainBusNumOutputChannels() < 2;
        return false;
    }
    // One singer a voice has nothing to spread.
    if (id == choirSpreadID)
        return singersInChoir ((int) std::lround (choirSlider.getValue())) == 1;
    return false;
}

void QBMorvaneAudioProcessorEditor::updateLabelText()
{
    for (auto& group : controlGroups())
    {
        auto& slider = group.slider;
        if (group.label.isVisible() || slider.isMouseOver (false) || slider.isMouseButtonDown())
            group.label.setText (readoutText (slider), juce::dontSendNotification);
    }
    updateValueCaptions();
}

void QBMorvaneAudioProcessorEditor::reveal (HoverableLabel& label)
{
    updateLabelText();
    label.setVisible (true);
    label.toFront (false);
    showUncoveredTexts();
}

void QBMorvaneAudioProcessorEditor::revealFromHoverArea (HoverableLabel& label)
{
    // A read-out found from above may have missed changes while it was hidden.
    if (auto* slider = label.getControl())
        label.setText (readoutText (*slider), juce::dontSendNotification);
    reveal (label);
}

void QBMorvaneAudioProcessorEditor::conceal (HoverableLabel& label)
{
    label.setVisible (false);
    showUncoveredTexts();
}

void QBMorvaneAudioProcessorEditor::showUncoveredTexts()
{
    // The read-out's translucent black would let the value under it show through its own.
    const auto ensemble = view == View::ensemble;
    const auto groups = controlGroups();
    const auto covered = [&] (const GlanceText& text)
    {
        for (const auto& group : groups)
            if (group.label.isVisible() && group.label.getBounds().intersects (text.getBounds()))
                return true;
        return false;
    };
    for (auto& caption : ensembleCaptions)
        caption->setVisible (ensemble && ! covered (*caption));
    for (auto& value : ensembleValues)
        value->setVisible (ensemble && ! covered (*value));
}

//==============================================================================
QBMorvaneAudioProcessorEditor::HoverableSlider::HoverableSlider (QBMorvaneAudioProcessorEditor* ownerEditor,
                                                                 HoverableLabel* readout)
    : owner (ownerEditor)
    , label (readout)
{
}

QBMorvaneAudioProcessorEditor::HoverableSlider::~HoverableSlider() = default;

void QBMorvaneAudioProcessorEditor::HoverableSlider::mouseEnter (const juce::MouseEvent&)
{
    if (owner != nullptr && label != nullptr && ! label->isVisible())
        owner->reveal (*label);
}

void QBMorvaneAudioProcessorEditor::HoverableSlider::mouseExit (const juce::MouseEvent&)
{
    // A drag that wanders off the control keeps its read-out.
    if (owner != nullptr && label != nullptr && ! isMouseButtonDown() && label->isVisible())
        owner->conceal (*label);
}

void QBMorvaneAudioProcessorEditor::HoverableSlider::mouseDown (const juce::MouseEvent& event)
{
    juce::Slider::mouseDown (event);
    if (owner != nullptr && label != nullptr && ! label->isVisible())
        owner->reveal (*label);
}

void QBMorvaneAudioProcessorEditor::HoverableSlider::mouseUp (const juce::MouseEvent& event)
{
    juce::Slider::mouseUp (event);
    if (owner != nullptr && label != nullptr && ! isMouseOver (false) && label->isVisible())
        owner->conceal (*label);
}

//==============================================================================
QBMorvaneAudioProcessorEditor::HoverableLabel::HoverableLabel (QBMorvaneAudioProcessorEditor* ownerEditor,
                                                               juce::Slider* control)
    : juce::Label ({}, {})
    , owner (ownerEditor)
    , slider (control)
{
}

QBMorvaneAudioProcessorEditor::HoverableLabel::~HoverableLabel() = default;

void QBMorvaneAudioProcessorEditor::HoverableLabel::mouseEnter (const juce::MouseEvent&)
{
    if (owner != nullptr && ! isVisible())
        owner->reveal (*this);
}

void QBMorvaneAudioProcessorEditor::HoverableLabel::mouseExit (const juce::MouseEvent&)
{
    // The pointer moving onto the open text field counts as leaving the label.
    if (owner != nullptr && ! isBeingEdited() && isVisible())
        owner->conceal (*this);
}

namespace
{
// JUCE's number reader overflows an int on an exponent of ten digits or more. Any exponent
// past four significant digits means infinity or zero anyway, so it is cut to four.
juce::String withBoundedExponent (const juce::String& text)
{
    int i = 0;
    const auto length = text.length();
    const auto isDigit = [&] (int at) { return at < length && juce::CharacterFunctions::isDigit (text[at]); };
    while (i < length && juce::CharacterFunctions::isWhitespace (text[i]))
        ++i;
    if (i < length && (text[i] == '-' || text[i] == '+'))
        ++i;
    while (isDigit (i))
        ++i;
    if (i < length && text[i] == '.')
        ++i;
    while (isDigit (i))
        ++i;
    if (i >= length || (text[i] != 'e' && text[i] != 'E'))
        return text;
    ++i;
    if (i < length && (text[i] == '-' || text[i] == '+'))
        ++i;
    while (i < length && text[i] == '0')
        ++i;
    int end = i;
    while (isDigit (end))
        ++end;
    return end - i > 4 ? text.substring (0, i) + "9999" + text.substring (end) : text;
}
} // namespace

double QBMorvaneAudioProcessorEditor::HoverableLabel::readTypedValue (const juce::String& text)
{
    // Any unit a read-out writes is dropped, whichever control the text was typed into,
    // each unit once and in the order the parameters first name it.
    juce::StringArray suffixes;
    for (const auto& parameter : kParameters)
        if (const auto suffix = unitSuffix (parameter.id); suffix.isNotEmpty())
            suffixes.addIfNotAlreadyThere (suffix);
    auto number = text;
    for (const auto& suffix : suffixes)
        number = number.replace (suffix, {});
    return withBoundedExponent (number.trim()).getDoubleValue();
}

void QBMorvaneAudioProcessorEditor::HoverableLabel::textWasEdited()
{
    if (owner == nullptr || slider == nullptr)
        return;

    // A text that stands for no value leaves the control as it is, and one that names
    // the value it already has ("off" for Off) does not move it either: in both cases the
    // read-out must be set here to show the value instead of the typed word.
    if (const auto value = owner->typedValue (*slider, getText()))
        slider->setValue (*value, juce::sendNotificationSync);
    setText (owner->readoutText (*slider), juce::dontSendNotification);
}

void QBMorvaneAudioProcessorEditor::HoverableLabel::editorShown (juce::TextEditor* field)
{
    juce::Label::editorShown (field);
    if (owner != nullptr && ! isVisible())
        owner->reveal (*this);
}

void QBMorvaneAudioProcessorEditor::HoverableLabel::editorAboutToBeHidden (juce::TextEditor* field)
{
    juce::Label::editorAboutToBeHidden (field);
    // With the pointer still here the hover area below takes over and shows the value
    // as formatted, not as typed.
    if (owner != nullptr && ! isMouseOver (false) && isVisible())
        owner->conceal (*this);
}

//==============================================================================
QBMorvaneAudioProcessorEditor::LabelHoverArea::LabelHoverArea (QBMorvaneAudioProcessorEditor* ownerEditor,
                                                               HoverableLabel* readout)
    : owner (ownerEditor)
    , label (readout)
{
}

QBMorvaneAudioProcessorEditor::LabelHoverArea::~LabelHoverArea() = default;

void QBMorvaneAudioProcessorEditor::LabelHoverArea::mouseEnter (const juce::MouseEvent&)
{
    if (owner != nullptr && label != nullptr && ! label->isVisible())
        owner->revealFromHoverArea (*label);
}

void QBMorvaneAudioProcessorEditor::LabelHoverArea::mouseExit (const juce::MouseEvent&)
{
    if (owner != nullptr && label != nullptr && ! label->isBeingEdited() && ! label->isMouseOver (false) &&
        label->isVisible())
        owner->conceal (*label);
}

//==============================================================================
QBMorvaneAudioProcessorEditor::HeardNotesDisplay::HeardNotesDisplay() = default;

QBMorvaneAudioProcessorEditor::HeardNotesDisplay::~HeardNotesDisplay() = default;

void QBMorvaneAudioProcessorEditor::HeardNotesDisplay::setText (const juce::String& newText)
{
    if (newText == text)
        return;
    text = newText;
    repaint();
}

void QBMorvaneAudioProcessorEditor::HeardNotesDisplay::paint (juce::Graphics& g)
{
    if (text.isEmpty())
        return;
    // The cream of the motto under the title; the dash of a key waiting for a note is
    // fainter than notes.
    const auto cream = juce::Colour (0xFFF7EAD7);
    const auto waiting = text == juce::String::fromUTF8 ("–");
    g.setColour (waiting ? cream.withAlpha (0.5f) : cream);
    g.setFont (juce::Font (16.0f));
    g.drawText (text, getLocalBounds(), juce::Justification::centred, false);
}

//==============================================================================
QBMorvaneAudioProcessorEditor::GlanceText::GlanceText (float fontHeight, bool bold, juce::Justification placed)
    : font (fontHeight, bold ? juce::Font::bold : juce::Font::plain)
    , justification (placed)
{
}

QBMorvaneAudioProcessorEditor::GlanceText::~GlanceText() = default;

void QBMorvaneAudioProcessorEditor::GlanceText::setText (const juce::String& newText, bool isFaintText)
{
    if (newText == text && isFaintText == faint)
        return;
    text = newText;
    faint = isFaintText;
    repaint();
}

void QBMorvaneAudioProcessorEditor::GlanceText::paint (juce::Graphics& g)
{
    if (text.isEmpty())
        return;
    // The cream of the line of notes heard; squeezed rather than cut when many keys are held.
    const auto cream = juce::Colour (0xFFF7EAD7);
    // Faint, yet still legible on the red.
    g.setColour (faint ? cream.withAlpha (0.65f) : cream);
    g.setFont (font);
    g.drawFittedText (text, getLocalBounds(), justification, 1, 0.6f);
}
