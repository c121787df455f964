#include "editor/PluginEditor.h"

#include "BinaryData.h"
#include "editor/MappedPicture.h"

#include <algorithm>
#include <cmath>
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

// The view selector mirrors the engine's in the top right corner, its caption likewise.
const juce::Rectangle<int> viewSelectorBounds { 446, 44, 132, 22 };
const juce::Rectangle<int> viewCaptionBounds { 446, 76, 132, 14 };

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
    // Shown in the voices view only; the key, the scale and MIDI in the harmony view only, and
    // the rest in both.
    bool inVoicesView = false;
};

std::array<QBMorvaneAudioProcessorEditor::ControlGroup, QBMorvaneAudioProcessorEditor::numControls>
QBMorvaneAudioProcessorEditor::controlGroups()
{
    constexpr auto knob = juce::Slider::RotaryVerticalDrag;
    constexpr auto fader = juce::Slider::LinearHorizontal;
    return { {
        { loIntervalSlider,
          loIntervalAttachment,
          loIntervalLabel,
          loIntervalHoverArea,
          loIntervalID,
          knob,
          largeKnobLookAndFeel,
          "Low Interval",
          { 22, 132, 138, 138 } },
        { loVolSlider,
          loVolAttachment,
          loVolLabel,
          loVolHoverArea,
          loVolID,
          knob,
          smallKnobLookAndFeel,
          "Low Volume",
          { 182, 172, 63, 63 } },
        { hiIntervalSlider,
          hiIntervalAttachment,
          hiIntervalLabel,
          hiIntervalHoverArea,
          hiIntervalID,
          knob,
          largeKnobLookAndFeel,
          "High Interval",
          { 440, 132, 138, 138 } },
        { hiVolSlider,
          hiVolAttachment,
          hiVolLabel,
          hiVolHoverArea,
          hiVolID,
          knob,
          smallKnobLookAndFeel,
          "High Volume",
          { 356, 172, 63, 63 } },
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
          123 },
        { scaleSlider,
          scaleAttachment,
          scaleLabel,
          scaleHoverArea,
          scaleID,
          knob,
          smallKnobLookAndFeel,
          "Scale",
          { 481, 415, 63, 63 },
          123 },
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
          { 22, 552, 176, 22 } },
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
          true },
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
          true },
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
          true },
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
          true },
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
          true },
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
    , keyValueCaption (15.0f, true)
    , scaleValueCaption (15.0f, true)
    , midiCaption (14.0f, false)
    , heldKeysDisplay (14.0f, false)
    , engineCaption (14.0f, false)
    , viewCaption (14.0f, false)
    , midiSelectorLookAndFeel (choiceNamesOf (midiID))
    , engineSelectorLookAndFeel (choiceNamesOf (engineID))
    , viewSelectorLookAndFeel ({ "Harmony", "Voices" })
    , audioProcessor (owningProcessor)
    , valueTreeState (state)
    , intervalNames (kIntervalLongNames, numIntervals)
    , keyNames (choiceNamesOf (keyID))
    , scaleNames (choiceNamesOf (scaleID))
    , midiNames (choiceNamesOf (midiID))
    , engineNames (choiceNamesOf (engineID))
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

    viewSelector.setSliderStyle (juce::Slider::LinearHorizontal);
    viewSelector.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    viewSelector.setRange (0.0, 1.0, 1.0);
    viewSelector.setLookAndFeel (&viewSelectorLookAndFeel);
    viewSelector.setTitle ("View");
    viewSelector.onValueChange = [this] { showView (viewSelector.getValue() >= 0.5 ? View::voices : View::harmony); };
    addAndMakeVisible (viewSelector);

    showView (View::harmony);
    updateLabelText();
}

void QBMorvaneAudioProcessorEditor::showView (View shown)
{
    view = shown;
    const auto voices = shown == View::voices;
    viewSelector.setValue (voices ? 1.0 : 0.0, juce::dontSendNotification);
    for (auto& group : controlGroups())
    {
        const auto harmonyOnly =
            &group.slider == &keySlider || &group.slider == &scaleSlider || &group.slider == &midiSlider;
        const auto shows = group.inVoicesView ? voices : ! (harmonyOnly && voices);
        group.slider.setVisible (shows);
        group.hoverArea.setVisible (shows);
        if (! shows)
            group.label.setVisible (false);
    }
    for (auto* glance : { &keyValueCaption, &scaleValueCaption, &midiCaption, &heldKeysDisplay })
        glance->setVisible (! voices);
    for (int c = 0; c < numVoiceControls; ++c)
    {
        voiceNames[(std::size_t) c]->setVisible (voices);
        voiceValues[(std::size_t) c]->setVisible (voices);
    }
    updateValueCaptions();
    repaint();
}

void QBMorvaneAudioProcessorEditor::paint (juce::Graphics& g)
{
    paintBackground (g, getLocalBounds().toFloat(), background);
    if (view != View::voices)
        return;
    // A card of the dial's deep red over the middle, rimmed as the dial is.
    const auto panel = voicesPanelBounds.toFloat();
    g.setColour (juce::Colour (0xFFA31A12));
    g.fillRoundedRectangle (panel, 14.0f);
    g.setColour (juce::Colour (0xFFF7EAD7).withAlpha (0.45f));
    g.drawRoundedRectangle (panel.reduced (0.5f), 14.0f, 1.0f);
}

void QBMorvaneAudioProcessorEditor::paintBackground (juce::Graphics& g, juce::Rectangle<float> area,
                                                     const juce::Image& picture)
{
    if (picture.isValid())
        g.drawImage (picture, area);
}

void QBMorvaneAudioProcessorEditor::resized()
{
    for (auto& group : controlGroups())
    {
        group.slider.setBounds (group.bounds);
        group.label.setBounds (readoutBoundsFor (group.bounds, group.readoutWidth));
        group.hoverArea.setBounds (group.label.getBounds());
    }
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
    if (&slider == &loIntervalSlider || &slider == &hiIntervalSlider)
        return nameAt (intervalNames, value);
    if (&slider == &keySlider)
        return nameAt (keyNames, value);
    if (&slider == &scaleSlider)
        return nameAt (scaleNames, value);
    if (&slider == &midiSlider)
        return nameAt (midiNames, value);
    if (&slider == &engineSlider)
        return nameAt (engineNames, value);
    if (&slider == &loPanSlider || &slider == &hiPanSlider)
        return panText (value);

    // A level a hair below zero reads "0.00", not "-0.00".
    const auto f = (float) value;
    const auto hundredths = f * 100.0f;
    const auto number = (hundredths > -0.5f && hundredths < 0.5f) ? juce::String ("0.00") : juce::String (f, 2);
    return number + slider.getTextValueSuffix();
}

std::optional<double> QBMorvaneAudioProcessorEditor::typedValue (const juce::Slider& slider,
                                                                 const juce::String& text) const
{
    // Names are read as written, with or without a space around them.
    const auto name = text.trim().toStdString();
    if (&slider == &keySlider)
    {
        if (const auto key = scaleharmony::parseKey (name))
            return (double) keyParameterValue (*key);
        return std::nullopt;
    }
    if (&slider == &scaleSlider)
    {
        // The Scale parameter lists the scales in their enum's order.
        if (const auto scale = scaleharmony::parseScale (name))
            return (double) *scale;
        return std::nullopt;
    }
    if (&slider == &midiSlider)
    {
        // The MIDI parameter lists the modes in their enum's order too.
        if (const auto mode = keyboardharmony::parseMode (name))
            return (double) *mode;
        return std::nullopt;
    }
    if (&slider == &engineSlider)
    {
        if (const auto engine = parseEngine (text))
            return (double) *engine;
        return std::nullopt;
    }
    if (&slider == &loPanSlider || &slider == &hiPanSlider)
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

    // The characters do nothing on Studio, whose voices' formants move with their pitch; the
    // pans nothing with one output channel. Such a control and its value are drawn faint.
    const auto studio = choiceOf<Engine> (engineSlider, numEngines) == Engine::studio;
    const auto oneOutput = audioProcessor.getMainBusNumOutputChannels() < 2;
    juce::Slider* const controls[] = { &loPanSlider, &hiPanSlider, &humanizeSlider, &loCharacterSlider,
                                       &hiCharacterSlider };
    const bool inactive[] = { oneOutput, oneOutput, false, studio, studio };
    for (int c = 0; c < numVoiceControls; ++c)
    {
        controls[c]->setAlpha (inactive[c] ? 0.45f : 1.0f);
        if (auto& value = voiceValues[(std::size_t) c])
            value->setText (readoutText (*controls[c]), inactive[c]);
    }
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
}

void QBMorvaneAudioProcessorEditor::revealFromHoverArea (HoverableLabel& label)
{
    // A read-out found from above may have missed changes while it was hidden.
    if (auto* slider = label.getControl())
        label.setText (readoutText (*slider), juce::dontSendNotification);
    reveal (label);
}

void QBMorvaneAudioProcessorEditor::conceal (HoverableLabel& label) { label.setVisible (false); }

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
QBMorvaneAudioProcessorEditor::GlanceText::GlanceText (float fontHeight, bool bold)
    : font (fontHeight, bold ? juce::Font::bold : juce::Font::plain)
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
    g.drawFittedText (text, getLocalBounds(), juce::Justification::centred, 1, 0.6f);
}
