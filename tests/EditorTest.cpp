#include "MessagePump.h"
#include "ProcessorFixture.h"
#include "TrackerSignals.h"
#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <thread>

// The editor on a real desktop peer (the suite runs under a virtual X server), driven by
// pointer events injected where the windowing system would deliver them.
namespace
{
struct ControlRow
{
    const char* caption;
    const juce::String& parameterID;
    juce::Rectangle<int> control;
    // 20 pixels high, ending 10 above the control; wider than it for the key's and the
    // scale's names.
    juce::Rectangle<int> readout;
};

const ControlRow controlTable[] = {
    { "Low Interval", loIntervalID, { 22, 132, 138, 138 }, { 22, 102, 138, 20 } },
    { "Low Volume", loVolID, { 182, 172, 63, 63 }, { 182, 142, 63, 20 } },
    { "High Interval", hiIntervalID, { 440, 132, 138, 138 }, { 440, 102, 138, 20 } },
    { "High Volume", hiVolID, { 356, 172, 63, 63 }, { 356, 142, 63, 20 } },
    { "Input", inputID, { 20, 640, 174, 17 }, { 20, 610, 174, 20 } },
    { "Mix", mixID, { 213, 640, 174, 17 }, { 213, 610, 174, 20 } },
    { "Output", outputID, { 406, 640, 174, 17 }, { 406, 610, 174, 20 } },
    { "Key", keyID, { 56, 415, 63, 63 }, { 26, 385, 123, 20 } },
    { "Scale", scaleID, { 481, 415, 63, 63 }, { 451, 385, 123, 20 } },
    { "MIDI", midiID, { 22, 552, 176, 22 }, { 22, 522, 176, 20 } },
    { "Engine", engineID, { 22, 44, 132, 22 }, { 22, 14, 132, 20 } },
};

// The voices view's controls, in each voice's column where the key and the scale stand in the
// harmony view, Humanize over the dial; and the selector that turns the view, in the top right.
const ControlRow voicesTable[] = {
    { "Low Pan", loPanID, { 56, 345, 63, 63 }, { 26, 315, 123, 20 } },
    { "High Pan", hiPanID, { 481, 345, 63, 63 }, { 451, 315, 123, 20 } },
    { "Humanize", humanizeID, { 245, 378, 110, 110 }, { 245, 348, 110, 20 } },
    { "Low Character", loCharacterID, { 56, 470, 63, 63 }, { 26, 440, 123, 20 } },
    { "High Character", hiCharacterID, { 481, 470, 63, 63 }, { 451, 440, 123, 20 } },
};
// Three cells of 52: Harmony, Voices, Ensemble.
const juce::Rectangle<int> viewSelectorPlace { 422, 44, 156, 22 };
juce::Point<int> viewCell (int cell)
{
    return { viewSelectorPlace.getX() + 26 + 52 * cell, viewSelectorPlace.getCentreY() };
}

// The ensemble view's own controls, in the third and the fourth voice's strips (120 wide from x
// 340 and 460) and the choir's row under them; the read-outs as wide as a strip allows.
const ControlRow ensembleTable[] = {
    { "Voice 3", voice3OnID, { 356, 140, 88, 22 }, { 344, 110, 112, 20 } },
    { "Voice 3 Interval", voice3IntervalID, { 368, 192, 64, 64 }, { 344, 162, 112, 20 } },
    { "Voice 3 Volume", voice3VolID, { 376, 286, 48, 48 }, { 344, 256, 112, 20 } },
    { "Voice 3 Pan", voice3PanID, { 376, 364, 48, 48 }, { 344, 334, 112, 20 } },
    { "Voice 3 Character", voice3CharacterID, { 376, 442, 48, 48 }, { 344, 412, 112, 20 } },
    { "Voice 4", voice4OnID, { 476, 140, 88, 22 }, { 464, 110, 112, 20 } },
    { "Voice 4 Interval", voice4IntervalID, { 488, 192, 64, 64 }, { 464, 162, 112, 20 } },
    { "Voice 4 Volume", voice4VolID, { 496, 286, 48, 48 }, { 464, 256, 112, 20 } },
    { "Voice 4 Pan", voice4PanID, { 496, 364, 48, 48 }, { 464, 334, 112, 20 } },
    { "Voice 4 Character", voice4CharacterID, { 496, 442, 48, 48 }, { 464, 412, 112, 20 } },
    { "Choir", choirID, { 132, 540, 176, 22 }, { 132, 510, 176, 20 } },
    { "Choir Spread", choirSpreadID, { 373, 542, 174, 17 }, { 373, 512, 174, 20 } },
};

// Where the ensemble view puts the low and the high voice's controls: in their strips, from x 100
// and 220, each row as the third and the fourth voice's.
const ControlRow stripTable[] = {
    { "Low Interval", loIntervalID, { 128, 192, 64, 64 }, { 104, 162, 112, 20 } },
    { "Low Volume", loVolID, { 136, 286, 48, 48 }, { 104, 256, 112, 20 } },
    { "Low Pan", loPanID, { 136, 364, 48, 48 }, { 104, 334, 112, 20 } },
    { "Low Character", loCharacterID, { 136, 442, 48, 48 }, { 104, 412, 112, 20 } },
    { "High Interval", hiIntervalID, { 248, 192, 64, 64 }, { 224, 162, 112, 20 } },
    { "High Volume", hiVolID, { 256, 286, 48, 48 }, { 224, 256, 112, 20 } },
    { "High Pan", hiPanID, { 256, 364, 48, 48 }, { 224, 334, 112, 20 } },
    { "High Character", hiCharacterID, { 256, 442, 48, 48 }, { 224, 412, 112, 20 } },
};

// The line of notes heard, under the dial and above the faders' read-outs.
const juce::Rectangle<int> heardNotesPlace { 200, 588, 200, 20 };

// The texts that read without hovering, by title: the key's and the scale's values under
// their captions, each selector's caption under it, and the keys held level with MIDI's.
const struct
{
    const char* title;
    juce::Rectangle<int> bounds;
} glanceTable[] = {
    { "Key chosen", { 26, 504, 123, 16 } },    { "Scale chosen", { 451, 504, 123, 16 } },
    { "MIDI caption", { 22, 584, 176, 14 } },  { "Keys held", { 437, 552, 150, 22 } },
    { "Engine caption", { 22, 76, 132, 14 } },
};

const ControlRow& row (const juce::String& parameterID)
{
    for (const auto& r : controlTable)
        if (r.parameterID == parameterID)
            return r;
    for (const auto& r : voicesTable)
        if (r.parameterID == parameterID)
            return r;
    for (const auto& r : ensembleTable)
        if (r.parameterID == parameterID)
            return r;
    throw std::logic_error ("no such control");
}

juce::Rectangle<int> readoutPlace (const juce::String& parameterID) { return row (parameterID).readout; }

// Texts with sharps, flats and arrows are written in UTF-8 here.
juce::String utf8 (const char* text) { return juce::String::fromUTF8 (text); }

// A point of the editor where no child lies (the middle of the artwork).
const juce::Point<int> nowhere { 300, 420 };

class Editor : public ::testing::Test
{
protected:
    void SetUp() override { open(); }

    // A fresh processor with its editor on the desktop, the pointer away from it all.
    void open()
    {
        editor.reset();
        processor = std::make_unique<QBMorvaneAudioProcessor>();
        editor.reset (dynamic_cast<QBMorvaneAudioProcessorEditor*> (processor->createEditor()));
        ASSERT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        move (nowhere);
    }

    void TearDown() override
    {
        // Let go of anything a test left pressed, then close as a host does: the editor
        // always goes before the processor.
        juce::ModifierKeys::currentModifiers = {};
        editor.reset();
        processor.reset();
    }

    juce::Slider& slider (const juce::String& id)
    {
        for (auto* child : editor->getChildren())
            if (auto* s = dynamic_cast<juce::Slider*> (child); s != nullptr && s->getTitle() == row (id).caption)
                return *s;
        throw std::logic_error ("no slider");
    }

    juce::Label& readout (const juce::String& id)
    {
        for (auto* child : editor->getChildren())
            if (auto* l = dynamic_cast<juce::Label*> (child); l != nullptr && l->getBounds() == readoutPlace (id))
                return *l;
        throw std::logic_error ("no read-out");
    }

    QBMorvaneAudioProcessorEditor::HeardNotesDisplay& heardNotes()
    {
        for (auto* child : editor->getChildren())
            if (auto* d = dynamic_cast<QBMorvaneAudioProcessorEditor::HeardNotesDisplay*> (child))
                return *d;
        throw std::logic_error ("no line of notes heard");
    }

    QBMorvaneAudioProcessorEditor::GlanceText& glance (const juce::String& title)
    {
        for (auto* child : editor->getChildren())
            if (auto* t = dynamic_cast<QBMorvaneAudioProcessorEditor::GlanceText*> (child);
                t != nullptr && t->getTitle() == title)
                return *t;
        throw std::logic_error ("no such text");
    }

    int visibleReadouts()
    {
        int n = 0;
        for (auto* child : editor->getChildren())
            if (dynamic_cast<juce::Label*> (child) != nullptr && child->isVisible())
                ++n;
        return n;
    }

    void setParameter (const juce::String& id, float plain) { testhost::setParameter (*processor, id, plain); }
    float parameter (const juce::String& id) { return processor->parameterState.getRawParameterValue (id)->load(); }

    // Pointer events as the windowing system delivers them to the editor's peer. The
    // server's pointer goes there too: JUCE asks the server where the mouse is when it
    // decides whether a component is under it.
    void send (juce::Point<int> where, juce::ModifierKeys mods)
    {
        juce::Desktop::setMousePosition (editor->localPointToGlobal (where));
        juce::ModifierKeys::currentModifiers = mods;
        time += 20;
        editor->getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, where.toFloat(), mods,
                                             juce::MouseInputSource::defaultPressure,
                                             juce::MouseInputSource::defaultOrientation, time);
    }
    void move (juce::Point<int> where) { send (where, {}); }
    void press (juce::Point<int> where) { send (where, juce::ModifierKeys::leftButtonModifier); }
    void drag (juce::Point<int> where) { send (where, juce::ModifierKeys::leftButtonModifier); }
    void release (juce::Point<int> where) { send (where, {}); }
    void click (juce::Point<int> where) { press (where), release (where); }

    // Opens the read-out for typing with a click, types, and ends with the given key.
    void type (const juce::String& id, const juce::String& text, int endKey = juce::KeyPress::returnKey)
    {
        const auto place = readoutPlace (id);
        move (row (id).control.getCentre());
        move ({ place.getCentreX(), place.getY() - 5 });
        move (place.getCentre());
        ASSERT_TRUE (readout (id).isVisible());
        click (place.getCentre());
        auto* field = readout (id).getCurrentTextEditor();
        ASSERT_NE (field, nullptr) << "a click opens the read-out for typing";
        field->insertTextAtCaret (text);
        field->keyPressed (juce::KeyPress (endKey));
        // The text field acts on the key from the message queue, as it would in a host.
        messagepump::deliverPending();
    }

    std::unique_ptr<QBMorvaneAudioProcessor> processor;
    std::unique_ptr<QBMorvaneAudioProcessorEditor> editor;
    juce::int64 time = juce::Time::currentTimeMillis();
};

TEST_F (Editor, OpensAtAFixedSizeWithEveryControlAtItsPlace)
{
    EXPECT_EQ (editor->getWidth(), 600);
    EXPECT_EQ (editor->getHeight(), 700);
    EXPECT_FALSE (editor->isResizable());
    // A control, a read-out and its hover area for each parameter, the notes heard, the texts
    // that read without hovering, the view selector, the voices view's names and values, and the
    // ensemble view's: four strips' names, five rows' names and the choir's two captions, each
    // strip's four values and the spread's.
    EXPECT_EQ (editor->getNumChildComponents(), 3 * numParameters + 1 + 6 + 1 + 2 * 5 + (4 + 5 + 2) + (4 * 4 + 1));

    for (const auto& r : controlTable)
    {
        auto& s = slider (r.parameterID);
        EXPECT_EQ (s.getBounds(), r.control) << r.caption;
        EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::NoTextBox) << r.caption;
        EXPECT_FALSE (readout (r.parameterID).isVisible()) << r.caption;
        EXPECT_TRUE (s.isVisible()) << r.caption;
    }
    for (const auto* id : { &loIntervalID, &hiVolID, &keyID, &scaleID })
        EXPECT_EQ (slider (*id).getSliderStyle(), juce::Slider::RotaryVerticalDrag) << *id;
    for (const auto* id : { &mixID, &midiID, &engineID })
        EXPECT_EQ (slider (*id).getSliderStyle(), juce::Slider::LinearHorizontal) << *id;
    // The key, the scale, the MIDI mode and the engine step through their choices, one per
    // position.
    EXPECT_EQ (slider (keyID).getRange(), juce::Range<double> (0.0, 12.0));
    EXPECT_EQ (slider (scaleID).getRange(), juce::Range<double> (0.0, 8.0));
    EXPECT_EQ (slider (midiID).getRange(), juce::Range<double> (0.0, 3.0));
    EXPECT_EQ (slider (engineID).getRange(), juce::Range<double> (0.0, 2.0));
    for (const auto* id : { &keyID, &scaleID, &midiID, &engineID })
        EXPECT_EQ (slider (*id).getInterval(), 1.0) << *id;
    for (const auto& g : glanceTable)
    {
        EXPECT_EQ (glance (g.title).getBounds(), g.bounds) << g.title;
        EXPECT_TRUE (glance (g.title).isVisible()) << g.title;
        bool clicks = true, childClicks = true;
        glance (g.title).getInterceptsMouseClicks (clicks, childClicks);
        EXPECT_FALSE (clicks) << g.title;
    }
    EXPECT_EQ (glance ("MIDI caption").getText(), "Follow");
    EXPECT_EQ (glance ("Engine caption").getText(), "Engine");
    EXPECT_EQ (heardNotes().getBounds(), heardNotesPlace);
    EXPECT_TRUE (heardNotes().isVisible());
    bool clicks = true, childClicks = true;
    heardNotes().getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks) << "the pointer passes through the notes heard";
    EXPECT_EQ (slider (hiVolID).getTextFromValue (-6.0), "-6.00 dB");
    EXPECT_EQ (slider (mixID).getTextFromValue (50.0), "50.00 %");

    // Each read-out has a hover area of its own bounds, visible but drawing nothing.
    for (const auto& r : controlTable)
    {
        int areas = 0;
        for (auto* child : editor->getChildren())
            if (dynamic_cast<juce::Label*> (child) == nullptr && dynamic_cast<juce::Slider*> (child) == nullptr &&
                child->getBounds() == readoutPlace (r.parameterID) && child->isVisible())
                ++areas;
        EXPECT_EQ (areas, 1) << r.caption;
    }
}

TEST_F (Editor, ControlsShowTheParametersAndMoveThem)
{
    const struct
    {
        const juce::String& id;
        float fromHost, fromControl;
    } cases[] = {
        { hiIntervalID, 8.0f, 3.0f }, { loVolID, -30.0f, -12.0f }, { keyID, 3.0f, 11.0f },
        { scaleID, 8.0f, 4.0f },      { midiID, 2.0f, 1.0f },      { engineID, 1.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        setParameter (c.id, c.fromHost);
        EXPECT_EQ (slider (c.id).getValue(), c.fromHost) << c.id;
        slider (c.id).setValue (c.fromControl, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (parameter (c.id), c.fromControl) << c.id;
    }
}

TEST_F (Editor, NoControlReadoutOrLineOfNotesCoversAnother)
{
    // Every place something is drawn or can show: each control, each read-out and the
    // notes heard, as the editor lays them out.
    struct Place
    {
        juce::String name;
        juce::Rectangle<int> bounds;
    };
    std::vector<Place> places { { "notes heard", heardNotes().getBounds() } };
    for (const auto& r : controlTable)
    {
        places.push_back ({ r.caption, slider (r.parameterID).getBounds() });
        places.push_back ({ juce::String (r.caption) + " read-out", readout (r.parameterID).getBounds() });
    }
    for (const auto& g : glanceTable)
        places.push_back ({ g.title, glance (g.title).getBounds() });
    ASSERT_EQ (places.size(), 28u);

    for (size_t i = 0; i < places.size(); ++i)
    {
        EXPECT_TRUE (editor->getLocalBounds().contains (places[i].bounds)) << places[i].name;
        for (size_t j = i + 1; j < places.size(); ++j)
            EXPECT_FALSE (places[i].bounds.intersects (places[j].bounds)) << places[i].name << " / " << places[j].name;
    }
}

TEST_F (Editor, ReadoutShowsWhileThePointerIsOverItsControl)
{
    EXPECT_EQ (visibleReadouts(), 0);
    move (row (loVolID).control.getCentre());
    EXPECT_TRUE (readout (loVolID).isVisible());
    EXPECT_EQ (readout (loVolID).getText(), "0.00 dB");
    EXPECT_EQ (visibleReadouts(), 1);
    // It lies above the control's hover area, so the pointer can reach it.
    EXPECT_EQ (editor->getChildren().getLast(), &readout (loVolID));

    move (nowhere);
    EXPECT_EQ (visibleReadouts(), 0);
}

TEST_F (Editor, DraggingKeepsTheReadoutUntilReleasedOutside)
{
    const auto knob = row (loVolID).control.getCentre();
    move (knob);
    press (knob);
    drag (knob.translated (0, 150));
    EXPECT_TRUE (readout (loVolID).isVisible()) << "the drag left the control but goes on";
    EXPECT_LT (parameter (loVolID), -1.0f);
    EXPECT_EQ (readout (loVolID).getText(), editor->readoutText (slider (loVolID))) << "it follows the value";
    release (knob.translated (0, 150));
    EXPECT_FALSE (readout (loVolID).isVisible());

    move (knob);
    press (knob);
    drag (knob.translated (0, 5));
    release (knob.translated (0, 5));
    EXPECT_TRUE (readout (loVolID).isVisible()) << "released over the control";
    move (nowhere);
    EXPECT_FALSE (readout (loVolID).isVisible());
}

TEST_F (Editor, PointerCanClimbFromTheControlIntoItsReadout)
{
    const auto control = row (hiIntervalID).control;
    const auto place = readoutPlace (hiIntervalID);
    move (control.getCentre());
    move ({ control.getCentreX(), control.getY() + 2 });
    EXPECT_TRUE (readout (hiIntervalID).isVisible());
    move ({ control.getCentreX(), control.getY() - 5 });
    EXPECT_FALSE (readout (hiIntervalID).isVisible()) << "hidden in the gap";
    move (place.getCentre());
    EXPECT_TRUE (readout (hiIntervalID).isVisible());
    EXPECT_EQ (readout (hiIntervalID).getText(), "Perfect 5th");
    move (nowhere);
    EXPECT_FALSE (readout (hiIntervalID).isVisible());
}

TEST_F (Editor, ReadoutFoundFromAboveShowsAValueChangedWhileItWasHidden)
{
    const auto place = readoutPlace (mixID);
    move (row (mixID).control.getCentre());
    move (nowhere);
    setParameter (mixID, 37.5f);
    EXPECT_NE (readout (mixID).getText(), "37.50 %") << "a hidden read-out is not touched";

    move ({ place.getCentreX(), place.getY() - 20 });
    move (place.getCentre());
    EXPECT_TRUE (readout (mixID).isVisible());
    EXPECT_EQ (readout (mixID).getText(), "37.50 %");
}

TEST_F (Editor, AutomationUpdatesAVisibleReadoutLive)
{
    move (row (outputID).control.getCentre());
    setParameter (outputID, -12.0f);
    EXPECT_EQ (readout (outputID).getText(), "-12.00 dB");
    setParameter (outputID, 3.5f);
    EXPECT_EQ (readout (outputID).getText(), "3.50 dB");
}

TEST_F (Editor, ReadoutTextsFollowTheValueRules)
{
    const struct
    {
        const juce::String& id;
        float value;
        const char* text;
    } cases[] = {
        { loVolID, -6.0f, "-6.00 dB" },
        { loVolID, 0.0f, "0.00 dB" },
        { loVolID, -0.004f, "0.00 dB" },
        { hiVolID, 12.0f, "12.00 dB" },
        { hiVolID, -60.0f, "-60.00 dB" },
        { inputID, 3.5f, "3.50 dB" },
        { outputID, -24.0f, "-24.00 dB" },
        { mixID, 100.0f, "100.00 %" },
        { mixID, 50.0f, "50.00 %" },
        { mixID, 0.0f, "0.00 %" },
        { loIntervalID, 11.0f, "Perfect Octave" },
        { loIntervalID, 0.0f, "minor 2nd" },
        { hiIntervalID, 6.0f, "Perfect 5th" },
        { hiIntervalID, 5.0f, "Tri-tone" },
        { keyID, 0.0f, "Off" },
        { keyID, 1.0f, "C" },
        { keyID, 2.0f, "C♯" },
        { keyID, 4.0f, "E♭" },
        { keyID, 11.0f, "B♭" },
        { keyID, 12.0f, "B" },
        { scaleID, 0.0f, "Major" },
        { scaleID, 1.0f, "Natural Minor" },
        { scaleID, 2.0f, "Harmonic Minor" },
        { scaleID, 4.0f, "Dorian" },
        { scaleID, 8.0f, "Locrian" },
        { midiID, 0.0f, "Off" },
        { midiID, 1.0f, "Notes" },
        { midiID, 2.0f, "Chord" },
        { midiID, 3.0f, "Sidechain" },
        { engineID, 0.0f, "Studio" },
        { engineID, 1.0f, "Live" },
        { engineID, 2.0f, "Voice" },
    };
    for (const auto& c : cases)
    {
        setParameter (c.id, c.value);
        move (row (c.id).control.getCentre());
        EXPECT_EQ (readout (c.id).getText(), utf8 (c.text)) << c.id << " " << c.value;
        move (nowhere);
    }
}

TEST_F (Editor, TypedTextSetsTheParameter)
{
    const struct
    {
        const juce::String& id;
        const char* typed;
        float expected;
        const char* shown;
    } cases[] = {
        { hiIntervalID, "5", 5.0f, "Tri-tone" },
        { hiIntervalID, "2.6", 3.0f, "Major 3rd" },
        { loIntervalID, "Perfect 5th", 0.0f, "minor 2nd" },
        { loVolID, "100", 12.0f, "12.00 dB" },
        { loVolID, "-100", -60.0f, "-60.00 dB" },
        { loVolID, "-6", -6.0f, "-6.00 dB" },
        { hiVolID, "-6dB", -6.0f, "-6.00 dB" },
        { hiVolID, "-7.5 dB", -7.5f, "-7.50 dB" },
        { inputID, "  4 ", 4.0f, "4.00 dB" },
        { mixID, "50 %", 50.0f, "50.00 %" },
        { mixID, "abc", 0.0f, "0.00 %" },
        { mixID, "1e1", 10.0f, "10.00 %" },
        // Not a number: nothing changes, the read-out shows the value again.
        { outputID, "nan", 0.0f, "0.00 dB" },
        { hiVolID, "inf", 12.0f, "12.00 dB" },
        // Found by fuzzing: an exponent this long overflowed JUCE's number reader.
        { inputID, "1e5999989992", 24.0f, "24.00 dB" },
        { inputID, "-25e-0000000000001", -2.5f, "-2.50 dB" },
        // The interval it already has: nothing moves, the name comes back.
        { hiIntervalID, "6", 6.0f, "Perfect 5th" },
        // Keys by name, in any case, with either accidental; Off by default.
        { keyID, "C#", 2.0f, "C♯" },
        { keyID, "c♯", 2.0f, "C♯" },
        { keyID, "Db", 2.0f, "C♯" },
        { keyID, " e♭ ", 4.0f, "E♭" },
        { keyID, "bb", 11.0f, "B♭" },
        { keyID, "B", 12.0f, "B" },
        { keyID, "off", 0.0f, "Off" },
        // Names of no key, and numbers, change nothing.
        { keyID, "H", 0.0f, "Off" },
        { keyID, "C##", 0.0f, "Off" },
        { keyID, "3", 0.0f, "Off" },
        { keyID, "nan", 0.0f, "Off" },
        // Scales by display name or short name, in any case; Major by default.
        { scaleID, "dorian", 4.0f, "Dorian" },
        { scaleID, "Natural Minor", 1.0f, "Natural Minor" },
        { scaleID, "minor", 1.0f, "Natural Minor" },
        { scaleID, "HARMONIC-MINOR", 2.0f, "Harmonic Minor" },
        { scaleID, "locrian", 8.0f, "Locrian" },
        { scaleID, "major", 0.0f, "Major" },
        { scaleID, "blues", 0.0f, "Major" },
        { scaleID, "4", 0.0f, "Major" },
        { scaleID, "Dorian mode", 0.0f, "Major" },
        // The MIDI modes by name, in any case; Off by default.
        { midiID, "chord", 2.0f, "Chord" },
        { midiID, "NOTES", 1.0f, "Notes" },
        { midiID, " Chord ", 2.0f, "Chord" },
        { midiID, "nOtEs", 1.0f, "Notes" },
        { midiID, "SideChain", 3.0f, "Sidechain" },
        { midiID, "off", 0.0f, "Off" },
        // Names of no mode, and numbers, change nothing.
        { midiID, "chords", 0.0f, "Off" },
        { midiID, "note", 0.0f, "Off" },
        { midiID, "2", 0.0f, "Off" },
        { midiID, "on", 0.0f, "Off" },
        // The engines by name, in any case; Studio by default.
        { engineID, "live", 1.0f, "Live" },
        { engineID, " LIVE ", 1.0f, "Live" },
        { engineID, "Studio", 0.0f, "Studio" },
        { engineID, "VOICE", 2.0f, "Voice" },
        // Names of no engine, and numbers, change nothing.
        { engineID, "stage", 0.0f, "Studio" },
        { engineID, "1", 0.0f, "Studio" },
        { engineID, "lives", 0.0f, "Studio" },
    };
    for (const auto& c : cases)
    {
        open();
        type (c.id, utf8 (c.typed));
        EXPECT_FLOAT_EQ (parameter (c.id), c.expected) << c.typed;
        EXPECT_FLOAT_EQ ((float) slider (c.id).getValue(), c.expected) << c.typed;
        // The pointer is still over the read-out's place: it shows the value as
        // formatted, not as typed.
        EXPECT_TRUE (readout (c.id).isVisible()) << c.typed;
        EXPECT_EQ (readout (c.id).getText(), utf8 (c.shown)) << c.typed;
        EXPECT_EQ (readout (c.id).getCurrentTextEditor(), nullptr);
    }
}

TEST_F (Editor, AnUnknownNameLeavesAChosenKeyScaleModeAndEngineAsTheyAre)
{
    setParameter (keyID, 8.0f);    // G
    setParameter (scaleID, 5.0f);  // Mixolydian
    setParameter (midiID, 1.0f);   // Notes
    setParameter (engineID, 1.0f); // Live
    type (keyID, "X#");
    type (scaleID, "bebop");
    type (midiID, "poly");
    type (engineID, "studios");
    EXPECT_FLOAT_EQ (parameter (keyID), 8.0f);
    EXPECT_FLOAT_EQ (parameter (scaleID), 5.0f);
    EXPECT_FLOAT_EQ (parameter (midiID), 1.0f);
    EXPECT_FLOAT_EQ (parameter (engineID), 1.0f);
    EXPECT_EQ (readout (keyID).getText(), "G");
    EXPECT_EQ (readout (scaleID).getText(), "Mixolydian");
    EXPECT_EQ (readout (midiID).getText(), "Notes");
    EXPECT_EQ (readout (engineID).getText(), "Live");
}

TEST_F (Editor, AClickOnASelectorCellPicksItsChoice)
{
    // MIDI's four cells are 44 wide from x 22: Off, Notes, Chord, Sidechain; so are the engine's
    // three: Studio, Live, Voice. Each click starts from another choice than the one it should
    // pick.
    const struct
    {
        const juce::String& id;
        int x;
        float from, picked;
    } cases[] = {
        { midiID, 24, 2.0f, 0.0f },    { midiID, 44, 1.0f, 0.0f },    { midiID, 64, 2.0f, 0.0f },
        { midiID, 67, 0.0f, 1.0f },    { midiID, 88, 2.0f, 1.0f },    { midiID, 108, 0.0f, 1.0f },
        { midiID, 111, 0.0f, 2.0f },   { midiID, 132, 1.0f, 2.0f },   { midiID, 152, 0.0f, 2.0f },
        { midiID, 155, 0.0f, 3.0f },   { midiID, 176, 2.0f, 3.0f },   { midiID, 196, 1.0f, 3.0f },
        { engineID, 24, 1.0f, 0.0f },  { engineID, 44, 2.0f, 0.0f },  { engineID, 64, 1.0f, 0.0f },
        { engineID, 67, 0.0f, 1.0f },  { engineID, 88, 2.0f, 1.0f },  { engineID, 108, 0.0f, 1.0f },
        { engineID, 111, 0.0f, 2.0f }, { engineID, 132, 1.0f, 2.0f }, { engineID, 152, 0.0f, 2.0f },
    };
    for (const auto& c : cases)
    {
        open();
        setParameter (c.id, c.from);
        const auto y = row (c.id).control.getCentreY();
        move ({ c.x, y });
        click ({ c.x, y });
        EXPECT_FLOAT_EQ (parameter (c.id), c.picked) << c.id << " x " << c.x;
    }

    // A drag steps from cell to cell.
    const struct
    {
        const juce::String& id;
        std::vector<std::pair<int, float>> path; // x, the choice there
    } drags[] = {
        { midiID, { { 30, 0.0f }, { 90, 1.0f }, { 140, 2.0f }, { 185, 3.0f } } },
        { engineID, { { 30, 0.0f }, { 90, 1.0f }, { 140, 2.0f }, { 40, 0.0f } } },
    };
    for (const auto& d : drags)
    {
        open();
        const auto y = row (d.id).control.getCentreY();
        move ({ d.path.front().first, y });
        press ({ d.path.front().first, y });
        for (const auto& [x, choice] : d.path)
        {
            drag ({ x, y });
            EXPECT_FLOAT_EQ (parameter (d.id), choice) << d.id << " x " << x;
        }
        release ({ d.path.back().first, y });
    }
}

TEST_F (Editor, KeyAndScaleValuesReadWithoutHovering)
{
    const struct
    {
        float key, scale;
        const char* keyText;
        const char* scaleText;
        bool scaleFaint;
    } cases[] = {
        // With the key off the scale does nothing, and its value fades.
        { 0.0f, 0.0f, "Off", "Major", true },   { 0.0f, 4.0f, "Off", "Dorian", true },
        { 4.0f, 4.0f, "E♭", "Dorian", false },  { 2.0f, 1.0f, "C♯", "Natural Minor", false },
        { 12.0f, 8.0f, "B", "Locrian", false },
    };
    for (const auto& c : cases)
    {
        setParameter (keyID, c.key);
        setParameter (scaleID, c.scale);
        EXPECT_EQ (visibleReadouts(), 0);
        EXPECT_EQ (glance ("Key chosen").getText(), utf8 (c.keyText)) << c.key;
        EXPECT_EQ (glance ("Scale chosen").getText(), utf8 (c.scaleText)) << c.scale;
        EXPECT_EQ (glance ("Scale chosen").isFaint(), c.scaleFaint) << c.key;
        EXPECT_FALSE (glance ("Key chosen").isFaint()) << c.key;
    }
}

TEST_F (Editor, EscapeOrTheSameTextChangesNothing)
{
    setParameter (loVolID, -3.0f);
    type (loVolID, "-20", juce::KeyPress::escapeKey);
    EXPECT_FLOAT_EQ (parameter (loVolID), -3.0f);
    EXPECT_EQ (readout (loVolID).getText(), "-3.00 dB");

    // The high interval reads "Perfect 5th"; typed again it is not read as a number.
    type (hiIntervalID, "Perfect 5th");
    EXPECT_FLOAT_EQ (parameter (hiIntervalID), 6.0f);
    EXPECT_EQ (readout (hiIntervalID).getText(), "Perfect 5th");
}

TEST_F (Editor, DoubleClickReturnsAControlToItsDefault)
{
    const struct
    {
        const juce::String& id;
        float changed, defaultValue;
    } cases[] = { { loVolID, -20.0f, 0.0f },
                  { mixID, 25.0f, 100.0f },
                  { hiIntervalID, 2.0f, 6.0f },
                  { keyID, 5.0f, 0.0f },
                  { scaleID, 4.0f, 0.0f },
                  // The first click picks the middle cell, the second returns to Off.
                  { midiID, 2.0f, 0.0f },
                  // The first click picks a cell, the second returns to Studio.
                  { engineID, 1.0f, 0.0f } };
    for (const auto& c : cases)
    {
        setParameter (c.id, c.changed);
        const auto where = row (c.id).control.getCentre();
        move (where);
        click (where);
        click (where);
        EXPECT_FLOAT_EQ (parameter (c.id), c.defaultValue) << c.id;
        move (nowhere);
    }
}

TEST_F (Editor, ControlsCarryTheirCaptionsForScreenReaders)
{
    for (const auto& r : controlTable)
        EXPECT_EQ (slider (r.parameterID).getTitle(), r.caption);
    EXPECT_EQ (slider (loVolID).getAccessibilityHandler()->getTitle(), "Low Volume");
}

namespace
{
QBMorvaneAudioProcessor::HeardNotes heardNotes (int heard, int low, int high, int third = -1, int fourth = -1)
{
    return { heard, { low, high, third, fourth } };
}
} // namespace

TEST (HeardNotesText, NamesTheVoicesEitherSideOfTheNoteHeardAsTheKeySpells)
{
    using scaleharmony::Scale;
    using Mode = keyboardharmony::Mode;
    constexpr int off = scaleharmony::noKey;
    const struct
    {
        QBMorvaneAudioProcessor::HeardNotes notes;
        int key;
        Scale scale;
        const char* text;
        Mode midi = Mode::off;
    } cases[] = {
        // Neither a key nor MIDI: the voices follow no note, whatever the numbers say.
        { heardNotes (-1, -1, -1), off, Scale::major, "" },
        { heardNotes (57, 45, 64), off, Scale::major, "" },
        { heardNotes (57, 45, 64), off, Scale::naturalMinor, "" },
        // MIDI with the key off: sharps, whatever the scale; a dash for a silent voice, or
        // alone for nothing heard yet.
        { heardNotes (-1, -1, -1), off, Scale::major, "–", Mode::notes },
        { heardNotes (57, 43, 64), off, Scale::major, "G2 ← A3 → E4", Mode::chord },
        { heardNotes (58, 51, 70), off, Scale::naturalMinor, "D♯3 ← A♯3 → A♯4", Mode::chord },
        { heardNotes (57, -1, 64), off, Scale::major, "– ← A3 → E4", Mode::notes },
        { heardNotes (57, -1, -1), off, Scale::major, "– ← A3 → –", Mode::notes },
        // MIDI in a key spells as the key does.
        { heardNotes (58, 51, 70), 5, Scale::major, "E♭3 ← B♭3 → B♭4", Mode::notes },
        // A key and nothing heard yet.
        { heardNotes (-1, -1, -1), 0, Scale::major, "–" },
        { heardNotes (57, 45, 64), 0, Scale::major, "A2 ← A3 → E4" },
        // Middle C is C4; B below it is B3.
        { heardNotes (60, 48, 72), 0, Scale::major, "C3 ← C4 → C5" },
        { heardNotes (59, 47, 65), 0, Scale::major, "B2 ← B3 → F4" },
        // Sharp keys spell with sharps, flat keys with flats.
        { heardNotes (61, 49, 69), 2, Scale::major, "C♯3 ← C♯4 → A4" },
        { heardNotes (66, 54, 71), 4, Scale::naturalMinor, "F♯3 ← F♯4 → B4" },
        { heardNotes (70, 58, 77), 5, Scale::major, "B♭3 ← B♭4 → F5" },
        // The scale decides too: D minor and C dorian have flats, D major and C major not.
        { heardNotes (58, 46, 65), 2, Scale::naturalMinor, "B♭2 ← B♭3 → F4" },
        { heardNotes (58, 46, 65), 2, Scale::major, "A♯2 ← A♯3 → F4" },
        { heardNotes (51, 39, 58), 0, Scale::dorian, "E♭2 ← E♭3 → B♭3" },
        { heardNotes (51, 39, 58), 0, Scale::major, "D♯2 ← D♯3 → A♯3" },
        // The third and the fourth voice, when they sing, on the side of the note heard they are
        // on, each side from the lowest; silent, they take no place.
        { heardNotes (57, 45, 64, 60, 52), 0, Scale::major, "A2 E3 ← A3 → C4 E4" },
        { heardNotes (57, 45, 64, 57, -1), 0, Scale::major, "A2 ← A3 → A3 E4" },
        { heardNotes (57, -1, 64, 76, 33), off, Scale::major, "– A1 ← A3 → E4 E5", Mode::notes },
        // The harmonic minor keeps the natural minor's flats.
        { heardNotes (63, 51, 70), 0, Scale::harmonicMinor, "E♭3 ← E♭4 → B♭4" },
        // A voice that sings no note shows a dash in its place.
        { heardNotes (60, -1, 67), 0, Scale::major, "– ← C4 → G4" },
        { heardNotes (60, 48, -1), 0, Scale::major, "C3 ← C4 → –" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (QBMorvaneAudioProcessorEditor::heardNotesText (c.notes, c.key, c.scale, c.midi), utf8 (c.text))
            << c.notes.heard << " in key " << c.key << ", scale " << (int) c.scale << ", MIDI " << (int) c.midi;
}

TEST (HeldKeysText, NamesTheKeysHeldOrTheChordThatStays)
{
    using scaleharmony::Scale;
    using Mode = keyboardharmony::Mode;
    constexpr int off = scaleharmony::noKey;
    const auto held = [] (std::initializer_list<int> notes)
    {
        QBMorvaneAudioProcessor::HeldKeys keys {};
        for (auto n : notes)
        {
            keys.bits[(size_t) (n / 32)] |= 1u << (n % 32);
            keys.chord |= keyboardharmony::pitchClassBit (n);
        }
        return keys;
    };
    const auto chordOnly = [] (std::initializer_list<int> pitchClasses)
    {
        QBMorvaneAudioProcessor::HeldKeys keys {};
        for (auto pc : pitchClasses)
            keys.chord |= keyboardharmony::pitchClassBit (pc);
        return keys;
    };
    const struct
    {
        QBMorvaneAudioProcessor::HeldKeys keys;
        Mode midi;
        int key;
        Scale scale;
        const char* text;
    } cases[] = {
        // MIDI off: nothing, whatever is held.
        { held ({ 60, 64, 67 }), Mode::off, off, Scale::major, "" },
        { chordOnly ({ 0, 4, 7 }), Mode::off, 0, Scale::major, "" },
        // The keys held from the lowest, with octaves; sharps with no key.
        { held ({ 67, 60, 64 }), Mode::notes, off, Scale::major, "Keys: C4 E4 G4" },
        { held ({ 61, 70 }), Mode::notes, off, Scale::naturalMinor, "Keys: C♯4 A♯4" },
        { held ({ 61, 70 }), Mode::notes, 5, Scale::major, "Keys: D♭4 B♭4" },
        // The whole keyboard's ends, and keys in other words of the bits.
        { held ({ 0, 31, 32, 127 }), Mode::notes, off, Scale::major, "Keys: C-1 G1 G♯1 G9" },
        // Keys held in Chord mode are shown as keys.
        { held ({ 57, 60, 64 }), Mode::chord, 9, Scale::naturalMinor, "Keys: A3 C4 E4" },
        // None held: a dash in Notes mode, the chord that stays in Chord mode, from C up,
        // spelled as the key does.
        { chordOnly ({ 0, 4, 7 }), Mode::notes, off, Scale::major, "Keys: –" },
        { chordOnly ({ 9, 0, 4 }), Mode::chord, off, Scale::major, "Chord: C E A" },
        { chordOnly ({ 3, 7, 10 }), Mode::chord, 3, Scale::major, "Chord: E♭ G B♭" },
        { chordOnly ({ 3, 7, 10 }), Mode::chord, 1, Scale::major, "Chord: D♯ G A♯" },
        { chordOnly ({}), Mode::chord, off, Scale::major, "Chord: –" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (QBMorvaneAudioProcessorEditor::heldKeysText (c.keys, c.midi, c.key, c.scale), utf8 (c.text))
            << c.text;
}

TEST_F (Editor, LinesOfNotesAndKeysFollowWhatTheProcessorHearsAndHolds)
{
    // A held note played through the processor in a key or with MIDI keys pressed at its
    // start; the default voices are an octave below and a fifth above, which in a key is
    // the fifth scale step.
    const struct
    {
        float key, scale, midi;
        std::vector<int> keys;
        bool releasedAtTheEnd;
        int note;
        const char* heard;
        const char* held;
    } cases[] = {
        { keyParameterValue (0), 0.0f, 0.0f, {}, false, 57, "A2 ← A3 → E4", "" },    // C major
        { keyParameterValue (0), 4.0f, 0.0f, {}, false, 51, "E♭2 ← E♭3 → B♭3", "" }, // C dorian spells with flats
        { keyParameterValue (10), 0.0f, 0.0f, {}, false, 58, "B♭2 ← B♭3 → F4", "" }, // B flat major
        { 0.0f, 0.0f, 0.0f, { 60, 64, 67 }, false, 57, "", "" },                     // neither a key nor MIDI: no notes
        // MIDI with the key off: the chord's tones nearest an octave below (within an
        // octave of the note heard) and a fifth above.
        { 0.0f, 0.0f, 2.0f, { 60, 64, 67 }, false, 57, "C3 ← A3 → E4", "Keys: C4 E4 G4" },
        { 0.0f, 0.0f, 2.0f, { 60, 64, 67 }, true, 57, "C3 ← A3 → E4", "Chord: C E G" },
        // The lowest and the highest key; let go, the voices fall silent.
        { 0.0f, 0.0f, 1.0f, { 52, 64 }, false, 57, "E3 ← A3 → E4", "Keys: E3 E4" },
        { 0.0f, 0.0f, 1.0f, { 52, 64 }, true, 57, "– ← A3 → –", "Keys: –" },
    };
    for (const auto& c : cases)
    {
        // Closed as a host does, the editor first, and opened on a prepared processor.
        editor.reset();
        processor = testhost::makePrepared (48000.0, 512, 1);
        editor.reset (dynamic_cast<QBMorvaneAudioProcessorEditor*> (processor->createEditor()));
        ASSERT_NE (editor, nullptr);
        editor->refreshHeardNotes();
        EXPECT_EQ (heardNotes().getText(), "") << "nothing heard yet";

        setParameter (keyID, c.key);
        setParameter (scaleID, c.scale);
        setParameter (midiID, c.midi);
        editor->refreshHeardNotes();
        const auto follows = c.key > 0.0f || c.midi > 0.0f;
        EXPECT_EQ (heardNotes().getText(), follows ? utf8 ("–") : juce::String()) << c.heard;

        const auto tone = trackersignals::render ({ { c.note, 1.0 } }, 48000.0);
        juce::AudioBuffer<float> input (1, (int) tone.audio.size());
        input.copyFrom (0, 0, tone.audio.data(), (int) tone.audio.size());
        const auto blockEnd = [&] (int pos) { return std::min (pos + 512, input.getNumSamples()); };
        for (int pos = 0; pos < input.getNumSamples(); pos += 512)
        {
            juce::MidiBuffer midi;
            for (auto key : c.keys)
            {
                if (pos == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, key, 0.8f), 0);
                if (c.releasedAtTheEnd && blockEnd (pos) == input.getNumSamples())
                    midi.addEvent (juce::MidiMessage::noteOff (1, key), 0);
            }
            juce::AudioBuffer<float> view (input.getArrayOfWritePointers(), 1, pos, blockEnd (pos) - pos);
            processor->processBlock (view, midi);
        }
        editor->refreshHeardNotes();
        editor->refreshHeldKeys();
        EXPECT_EQ (heardNotes().getText(), utf8 (c.heard));
        EXPECT_EQ (glance ("Keys held").getText(), utf8 (c.held)) << c.heard;
        const auto key = keyPitchClassOf ((int) c.key);
        const auto scale = scaleharmony::kScales[(size_t) c.scale].scale;
        const auto mode = (keyboardharmony::Mode) (int) c.midi;
        EXPECT_EQ (heardNotes().getText(),
                   QBMorvaneAudioProcessorEditor::heardNotesText (processor->getHeardNotes(), key, scale, mode));
        EXPECT_EQ (glance ("Keys held").getText(),
                   QBMorvaneAudioProcessorEditor::heldKeysText (processor->getHeldKeys(), mode, key, scale));
    }
}

TEST_F (Editor, SwitchingMidiOffClearsTheKeysHeldAtOnce)
{
    editor.reset();
    processor = testhost::makePrepared (48000.0, 512, 1);
    editor.reset (dynamic_cast<QBMorvaneAudioProcessorEditor*> (processor->createEditor()));
    ASSERT_NE (editor, nullptr);
    setParameter (midiID, 1.0f);
    juce::AudioBuffer<float> block (1, 512);
    block.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, 0.8f), 0);
    processor->processBlock (block, midi);
    editor->refreshHeldKeys();
    EXPECT_EQ (glance ("Keys held").getText(), "Keys: D4");

    // Through the control, as a player would, with no block played since.
    slider (midiID).setValue (0.0, juce::sendNotificationSync);
    EXPECT_EQ (glance ("Keys held").getText(), "");
    EXPECT_EQ (heardNotes().getText(), "");
}

TEST_F (Editor, ClosesWhileAReadoutIsBeingEdited)
{
    move (row (inputID).control.getCentre());
    const auto place = readoutPlace (inputID);
    move (place.getCentre());
    click (place.getCentre());
    ASSERT_NE (readout (inputID).getCurrentTextEditor(), nullptr);
    editor.reset();
    EXPECT_FLOAT_EQ (parameter (inputID), 0.0f);
}
} // namespace

TEST_F (Editor, TheVoicesViewShowsEachVoicesPanAndCharacterAndHumanize)
{
    auto& selector = [this]() -> juce::Slider&
    {
        for (auto* child : editor->getChildren())
            if (auto* v = dynamic_cast<juce::Slider*> (child); v != nullptr && v->getTitle() == "View")
                return *v;
        throw std::logic_error ("no view selector");
    }();
    EXPECT_EQ (selector.getBounds(), viewSelectorPlace);
    EXPECT_EQ (glance ("View caption").getText(), "View");
    for (const auto& r : voicesTable)
        EXPECT_FALSE (slider (r.parameterID).isVisible()) << r.caption;

    // Its middle cell turns the middle of the window to the voices.
    const auto voicesCell = viewCell (1);
    move (voicesCell);
    click (voicesCell);
    EXPECT_EQ (editor->getView(), QBMorvaneAudioProcessorEditor::View::voices);
    for (const auto& r : voicesTable)
    {
        EXPECT_TRUE (slider (r.parameterID).isVisible()) << r.caption;
        EXPECT_EQ (slider (r.parameterID).getBounds(), r.control) << r.caption;
        EXPECT_TRUE (glance (juce::String (r.caption) + " caption").isVisible()) << r.caption;
        EXPECT_EQ (glance (juce::String (r.caption) + " caption").getText(), r.caption);
    }
    // The harmony view's own controls and texts give way; the rest stay.
    for (const auto* id : { &keyID, &scaleID, &midiID })
        EXPECT_FALSE (slider (*id).isVisible()) << *id;
    for (const auto* title : { "Key chosen", "Scale chosen", "MIDI caption", "Keys held" })
        EXPECT_FALSE (glance (title).isVisible()) << title;
    for (const auto* id : { &loIntervalID, &hiVolID, &mixID, &engineID })
        EXPECT_TRUE (slider (*id).isVisible()) << *id;
    EXPECT_TRUE (heardNotes().isVisible());

    // The values read without hovering; the characters faintly on Studio, which moves no formant.
    setParameter (loPanID, -50.0f);
    setParameter (hiPanID, 100.0f);
    setParameter (humanizeID, 40.0f);
    setParameter (loCharacterID, -4.0f);
    messagepump::deliverPending();
    const struct
    {
        const char* title;
        const char* text;
        bool faint;
    } values[] = {
        { "Low Pan chosen", "L 50", false },          { "High Pan chosen", "R 100", false },
        { "Humanize chosen", "40.00 %", false },      { "Low Character chosen", "-4.00 st", true },
        { "High Character chosen", "0.00 st", true },
    };
    for (const auto& v : values)
    {
        EXPECT_EQ (glance (v.title).getText(), v.text) << v.title;
        EXPECT_EQ (glance (v.title).isFaint(), v.faint) << v.title;
    }
    EXPECT_LT (slider (loCharacterID).getAlpha(), 1.0f);
    setParameter (engineID, (float) Engine::voice);
    messagepump::deliverPending();
    EXPECT_FALSE (glance ("Low Character chosen").isFaint());
    EXPECT_EQ (slider (loCharacterID).getAlpha(), 1.0f);

    // Typed pans read left and right either way round; a text that names no side and no number
    // leaves the pan as it was.
    const struct
    {
        const char* typed;
        float pan;
    } pans[] = { { "R 30", 30.0f }, { "25 L", -25.0f }, { "l40", -40.0f }, { "-60", -60.0f },
                 { "70", 70.0f },   { "L R", 70.0f },   { "R", 70.0f },    { "c", 0.0f } };
    for (const auto& p : pans)
    {
        type (loPanID, p.typed);
        EXPECT_FLOAT_EQ (parameter (loPanID), p.pan) << p.typed;
        move (nowhere);
    }
    type (hiCharacterID, "+3 st");
    EXPECT_FLOAT_EQ (parameter (hiCharacterID), 3.0f);
    move (nowhere);
    type (humanizeID, "75 %");
    EXPECT_FLOAT_EQ (parameter (humanizeID), 75.0f);
    move (nowhere);

    // The left cell turns it back.
    const auto harmonyCell = viewCell (0);
    move (harmonyCell);
    click (harmonyCell);
    EXPECT_EQ (editor->getView(), QBMorvaneAudioProcessorEditor::View::harmony);
    for (const auto& r : voicesTable)
        EXPECT_FALSE (slider (r.parameterID).isVisible()) << r.caption;
    EXPECT_TRUE (slider (keyID).isVisible());
    EXPECT_TRUE (glance ("Key chosen").isVisible());
}

TEST_F (Editor, PansFadeWithOneOutputChannel)
{
    editor.reset();
    processor = std::make_unique<QBMorvaneAudioProcessor>();
    testhost::setChannels (*processor, 1);
    editor.reset (dynamic_cast<QBMorvaneAudioProcessorEditor*> (processor->createEditor()));
    editor->showView (QBMorvaneAudioProcessorEditor::View::voices);
    EXPECT_TRUE (glance ("Low Pan chosen").isFaint());
    EXPECT_LT (slider (hiPanID).getAlpha(), 1.0f);

    editor.reset();
    testhost::setChannels (*processor, 1, 2);
    editor.reset (dynamic_cast<QBMorvaneAudioProcessorEditor*> (processor->createEditor()));
    editor->showView (QBMorvaneAudioProcessorEditor::View::voices);
    EXPECT_FALSE (glance ("Low Pan chosen").isFaint());
    EXPECT_EQ (slider (hiPanID).getAlpha(), 1.0f);
}

// In Sidechain mode the line beside the selector names the chord heard from the band, its root
// spelled as the key writes its notes, and a dash before any; a chord played into the sidechain
// shows there.
TEST_F (Editor, TheChordHeardFromTheBandReadsBesideTheSelector)
{
    using Chord = ChordRecognizer::Chord;
    const auto chord = [] (int root, ChordRecognizer::Quality quality)
    {
        Chord c;
        c.root = root;
        c.quality = quality;
        return c;
    };
    const struct
    {
        Chord chord;
        int key;
        scaleharmony::Scale scale;
        const char* text;
    } cases[] = {
        { Chord {}, scaleharmony::noKey, scaleharmony::Scale::major, "Band: –" },
        { chord (10, ChordRecognizer::major7), 5, scaleharmony::Scale::major, "Band: B♭maj7" },
        { chord (10, ChordRecognizer::major7), scaleharmony::noKey, scaleharmony::Scale::major, "Band: A♯maj7" },
        { chord (1, ChordRecognizer::minor), 9, scaleharmony::Scale::major, "Band: C♯m" },
        { chord (7, ChordRecognizer::dominant7), 0, scaleharmony::Scale::major, "Band: G7" },
        { chord (11, ChordRecognizer::diminished), 0, scaleharmony::Scale::major, "Band: Bdim" },
        { chord (2, ChordRecognizer::sus4), 0, scaleharmony::Scale::major, "Band: Dsus4" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (QBMorvaneAudioProcessorEditor::bandChordText (c.chord, c.key, c.scale), utf8 (c.text)) << c.text;

    editor.reset();
    processor = std::make_unique<QBMorvaneAudioProcessor>();
    testhost::setChannels (*processor, 1, 1, 2);
    processor->prepareToPlay (48000.0, 512);
    editor.reset (dynamic_cast<QBMorvaneAudioProcessorEditor*> (processor->createEditor()));
    setParameter (midiID, (float) keyboardharmony::Mode::sidechain);
    messagepump::deliverPending();
    EXPECT_EQ (glance ("Keys held").getText(), utf8 ("Band: –"));

    // A major triad on D played into the sidechain for a second.
    juce::AudioBuffer<float> block (3, 512);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < 48000; pos += 512)
    {
        block.clear();
        for (const auto hz : { 146.83, 185.0, 220.0 })
            for (int ch = 1; ch < 3; ++ch)
                for (int i = 0; i < 512; ++i)
                    for (int h = 1; h <= 4; ++h)
                        block.addSample (
                            ch, i,
                            (float) (0.05 / h *
                                     std::sin (2.0 * juce::MathConstants<double>::pi * hz * h * (pos + i) / 48000.0)));
        processor->processBlock (block, midi);
    }
    editor->refreshHeldKeys();
    EXPECT_EQ (glance ("Keys held").getText(), "Band: D");
}

namespace
{
// The editor on its ensemble view, and what the tests look at there.
class EnsembleView : public Editor
{
protected:
    void SetUp() override { openOnTheEnsemble(); }

    // A point of the card where no control and no read-out's place lies (the strips have the
    // middle of the window): left of the strips, over the Interval row's name.
    static constexpr juce::Point<int> aside { 60, 180 };

    void openOnTheEnsemble()
    {
        open();
        // As a person turns it: a click on the selector's third cell.
        move (viewCell (2));
        click (viewCell (2));
        move (aside);
        ASSERT_EQ (editor->getView(), QBMorvaneAudioProcessorEditor::View::ensemble);
    }

    // The read-out that belongs to a control, wherever the view has put it.
    juce::Label& readoutOf (const juce::String& id)
    {
        auto& control = slider (id);
        for (auto* child : editor->getChildren())
            if (auto* l = dynamic_cast<QBMorvaneAudioProcessorEditor::HoverableLabel*> (child);
                l != nullptr && l->getControl() == &control)
                return *l;
        throw std::logic_error ("no read-out of this control");
    }

    // The value written under a control in its strip.
    QBMorvaneAudioProcessorEditor::GlanceText& stripValue (const juce::String& id)
    {
        return glance (slider (id).getTitle() + " in its strip");
    }
};

// Every control the ensemble view places: its own, and the low and the high voice's in their strips.
std::vector<const ControlRow*> ensembleRows()
{
    std::vector<const ControlRow*> rows;
    for (const auto& r : ensembleTable)
        rows.push_back (&r);
    for (const auto& r : stripTable)
        rows.push_back (&r);
    return rows;
}

// Each voice's strip: the low and the high voice's own, the third and the fourth voice's.
struct Strip
{
    const juce::String* on;
    const juce::String& interval;
    const juce::String& volume;
    const juce::String& pan;
    const juce::String& character;
    const char* name;
};
const Strip strips[] = {
    { nullptr, loIntervalID, loVolID, loPanID, loCharacterID, "Low" },
    { nullptr, hiIntervalID, hiVolID, hiPanID, hiCharacterID, "High" },
    { &voice3OnID, voice3IntervalID, voice3VolID, voice3PanID, voice3CharacterID, "Voice 3" },
    { &voice4OnID, voice4IntervalID, voice4VolID, voice4PanID, voice4CharacterID, "Voice 4" },
};
} // namespace

TEST_F (EnsembleView, ShowsEveryVoiceInItsStripAndTheChoirAndGivesThemBackOnLeaving)
{
    for (const auto* r : ensembleRows())
    {
        EXPECT_TRUE (slider (r->parameterID).isVisible()) << r->caption;
        EXPECT_EQ (slider (r->parameterID).getBounds(), r->control) << r->caption;
        EXPECT_EQ (readoutOf (r->parameterID).getBounds(), r->readout) << r->caption;
    }
    for (const auto* id : { &voice3OnID, &voice4OnID, &choirID, &choirSpreadID })
        EXPECT_EQ (slider (*id).getSliderStyle(), juce::Slider::LinearHorizontal) << *id;
    // The third and the fourth voice's intervals step in whole semitones over two octaves either way.
    for (const auto* id : { &voice3IntervalID, &voice4IntervalID })
    {
        EXPECT_EQ (slider (*id).getSliderStyle(), juce::Slider::RotaryVerticalDrag) << *id;
        EXPECT_EQ (slider (*id).getRange(), juce::Range<double> (-24.0, 24.0)) << *id;
        EXPECT_EQ (slider (*id).getInterval(), 1.0) << *id;
    }
    EXPECT_EQ (slider (choirID).getRange(), juce::Range<double> (0.0, 3.0));

    // The controls of the other views give way; the engine and the levels along the bottom stay.
    for (const auto* id : { &keyID, &scaleID, &midiID, &humanizeID })
        EXPECT_FALSE (slider (*id).isVisible()) << *id;
    for (const auto* id : { &engineID, &inputID, &mixID, &outputID })
        EXPECT_TRUE (slider (*id).isVisible()) << *id;
    for (const auto* title : { "Key chosen", "Scale chosen", "Keys held", "Low Pan chosen", "Humanize caption" })
        EXPECT_FALSE (glance (title).isVisible()) << title;
    EXPECT_TRUE (heardNotes().isVisible());

    // The strips' names over them, the rows' on the left; every knob's value under it.
    for (int s = 0; s < 4; ++s)
    {
        auto& name = glance (juce::String (strips[s].name) + " caption");
        EXPECT_TRUE (name.isVisible()) << strips[s].name;
        EXPECT_EQ (name.getText(), strips[s].name);
        EXPECT_EQ (name.getBounds().getCentreX(), 160 + 120 * s) << strips[s].name;
        for (const auto* id : { &strips[s].interval, &strips[s].volume, &strips[s].pan, &strips[s].character })
        {
            auto& value = stripValue (*id);
            EXPECT_TRUE (value.isVisible()) << *id;
            EXPECT_EQ (value.getBounds().getCentreX(), slider (*id).getBounds().getCentreX()) << *id;
            EXPECT_EQ (value.getY(), slider (*id).getBottom() + 3) << *id;
        }
    }
    for (const auto* row : { "Interval", "Volume", "Pan", "Character", "Choir", "Singers per voice", "Spread" })
        EXPECT_TRUE (glance (juce::String (row) + " caption").isVisible()) << row;

    // Back to the harmony view, and then to the voices view: the low and the high voice's
    // controls are where those views have them, and nothing of the ensemble shows.
    click (viewCell (0));
    EXPECT_EQ (editor->getView(), QBMorvaneAudioProcessorEditor::View::harmony);
    for (const auto& r : controlTable)
    {
        EXPECT_EQ (slider (r.parameterID).getBounds(), r.control) << r.caption;
        EXPECT_EQ (readoutOf (r.parameterID).getBounds(), r.readout) << r.caption;
        EXPECT_TRUE (slider (r.parameterID).isVisible()) << r.caption;
    }
    click (viewCell (1));
    EXPECT_EQ (editor->getView(), QBMorvaneAudioProcessorEditor::View::voices);
    for (const auto& r : voicesTable)
        EXPECT_EQ (slider (r.parameterID).getBounds(), r.control) << r.caption;
    for (const auto& r : ensembleTable)
        EXPECT_FALSE (slider (r.parameterID).isVisible()) << r.caption;
    for (const auto* title : { "Voice 3 caption", "Interval caption", "Voice 3 Interval in its strip" })
        EXPECT_FALSE (glance (title).isVisible()) << title;
}

TEST_F (EnsembleView, NoReadoutOrTextCoversAControlAndAllStaysOnTheCard)
{
    // The card between the motto and the line of notes heard.
    const juce::Rectangle<int> card { 20, 116, 560, 471 };
    std::vector<juce::Slider*> shown;
    std::vector<QBMorvaneAudioProcessorEditor::GlanceText*> texts;
    for (auto* child : editor->getChildren())
    {
        if (! child->isVisible())
            continue;
        if (auto* s = dynamic_cast<juce::Slider*> (child))
            shown.push_back (s);
        if (auto* t = dynamic_cast<QBMorvaneAudioProcessorEditor::GlanceText*> (child))
            texts.push_back (t);
    }
    // Every parameter's control but the harmony view's three and Humanize, and the view selector.
    ASSERT_EQ (shown.size(), (size_t) numParameters - 4 + 1);

    for (const auto* r : ensembleRows())
    {
        EXPECT_TRUE (card.contains (r->control)) << r->caption;
        EXPECT_TRUE (editor->getLocalBounds().contains (readoutOf (r->parameterID).getBounds())) << r->caption;
    }
    for (auto* s : shown)
    {
        // A read-out's hover area lies where the read-out shows: over another control, it would
        // take that control's pointer. The view selector has none.
        const auto place =
            s->getTitle() == "View" ? juce::Rectangle<int>() : readoutOf (s->getComponentID()).getBounds();
        for (auto* other : shown)
        {
            if (other == s)
                continue;
            EXPECT_FALSE (s->getBounds().intersects (other->getBounds()))
                << s->getTitle() << " / " << other->getTitle();
            EXPECT_FALSE (place.intersects (other->getBounds()))
                << s->getTitle() << "'s read-out / " << other->getTitle();
        }
        for (auto* t : texts)
            EXPECT_FALSE (t->getBounds().intersects (s->getBounds())) << t->getTitle() << " / " << s->getTitle();
    }
    // The engine's and the view's captions, the ensemble's eleven and its seventeen values.
    ASSERT_EQ (texts.size(), 2u + 11u + 17u);
    for (size_t i = 0; i < texts.size(); ++i)
    {
        const auto title = texts[i]->getTitle();
        if (title != "Engine caption" && title != "View caption")
        {
            EXPECT_TRUE (card.contains (texts[i]->getBounds())) << title;
        }
        for (size_t j = i + 1; j < texts.size(); ++j)
            EXPECT_FALSE (texts[i]->getBounds().intersects (texts[j]->getBounds()))
                << texts[i]->getTitle() << " / " << texts[j]->getTitle();
    }
}

TEST_F (EnsembleView, EachControlFollowsItsParameterAndMovesIt)
{
    // From the host, from the control, and from the host again, each time to another value
    // than the control shows.
    const struct
    {
        const juce::String& id;
        float fromHost, fromControl, again;
    } cases[] = {
        { voice3OnID, 1.0f, 0.0f, 1.0f },
        { voice3IntervalID, -7.0f, 12.0f, 0.0f },
        { voice3VolID, -20.0f, 6.0f, -60.0f },
        { voice3PanID, 30.0f, -80.0f, 0.0f },
        { voice3CharacterID, 5.0f, -2.5f, 12.0f },
        { voice4OnID, 1.0f, 0.0f, 1.0f },
        { voice4IntervalID, 24.0f, -24.0f, 3.0f },
        { voice4VolID, 12.0f, -33.0f, 0.0f },
        { voice4PanID, -100.0f, 100.0f, 25.0f },
        { voice4CharacterID, -12.0f, 4.0f, 0.0f },
        { choirID, 2.0f, 3.0f, 0.0f },
        { choirSpreadID, 20.0f, 80.0f, 100.0f },
        // The low and the high voice's, moved into their strips.
        { loIntervalID, 4.0f, 9.0f, 11.0f },
        { hiVolID, -12.0f, 3.0f, 0.0f },
        { loPanID, -40.0f, 60.0f, 0.0f },
        { hiCharacterID, 7.0f, -7.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        setParameter (c.id, c.fromHost);
        EXPECT_FLOAT_EQ ((float) slider (c.id).getValue(), c.fromHost) << c.id;
        slider (c.id).setValue (c.fromControl, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (parameter (c.id), c.fromControl) << c.id;
        setParameter (c.id, c.again);
        EXPECT_FLOAT_EQ ((float) slider (c.id).getValue(), c.again) << c.id;
        EXPECT_FLOAT_EQ (parameter (c.id), c.again) << c.id;
    }
    // Each control moves its own parameter only: every other one is where the table left it.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (parameter (c.id), c.again) << c.id;
}

TEST_F (EnsembleView, ReadoutsAndValuesWriteTheVoicesAndTheChoir)
{
    const struct
    {
        const juce::String& id;
        float value;
        const char* text;
    } cases[] = {
        { voice3IntervalID, 0.0f, "Unison" },
        { voice3IntervalID, 4.0f, "+4 st" },
        { voice3IntervalID, 1.0f, "+1 st" },
        { voice3IntervalID, -5.0f, "-5 st" },
        { voice3IntervalID, 24.0f, "+24 st" },
        { voice4IntervalID, -24.0f, "-24 st" },
        { voice4IntervalID, -12.0f, "-12 st" },
        { voice3VolID, -6.0f, "-6.00 dB" },
        { voice4VolID, -60.0f, "-60.00 dB" },
        { voice3PanID, -50.0f, "L 50" },
        { voice4PanID, 0.0f, "C" },
        { voice4PanID, 100.0f, "R 100" },
        { voice3CharacterID, -3.0f, "-3.00 st" },
        { voice4CharacterID, 2.5f, "2.50 st" },
        { choirSpreadID, 50.0f, "50.00 %" },
        { choirSpreadID, 0.0f, "0.00 %" },
        // The low and the high voice's, as the other views write them.
        { loIntervalID, 11.0f, "Perfect Octave" },
        { hiIntervalID, 6.0f, "Perfect 5th" },
        { loPanID, 30.0f, "R 30" },
        { hiVolID, -1.5f, "-1.50 dB" },
    };
    for (const auto& c : cases)
    {
        setParameter (c.id, c.value);
        // Written under the knob at once, and in the read-out over it on hovering.
        EXPECT_EQ (stripValue (c.id).getText(), c.text) << c.id << " " << c.value;
        move (slider (c.id).getBounds().getCentre());
        EXPECT_TRUE (readoutOf (c.id).isVisible()) << c.id;
        EXPECT_EQ (readoutOf (c.id).getText(), c.text) << c.id << " " << c.value;
        move (aside);
    }

    // The switches and the choir write their choices in their read-outs only: their cells
    // show them.
    const struct
    {
        const juce::String& id;
        float value;
        const char* text;
    } choices[] = {
        { voice3OnID, 0.0f, "Off" },    { voice3OnID, 1.0f, "On" },     { voice4OnID, 1.0f, "On" },
        { choirID, 0.0f, "1 singer" },  { choirID, 1.0f, "2 singers" }, { choirID, 2.0f, "4 singers" },
        { choirID, 3.0f, "8 singers" },
    };
    for (const auto& c : choices)
    {
        setParameter (c.id, c.value);
        move (slider (c.id).getBounds().getCentre());
        EXPECT_EQ (readoutOf (c.id).getText(), c.text) << c.id << " " << c.value;
        move (aside);
    }
}

TEST_F (EnsembleView, TypedTextSetsTheParameter)
{
    const struct
    {
        const juce::String& id;
        const char* typed;
        float expected;
        const char* shown;
    } cases[] = {
        // Semitones, signed, with or without their unit; "Unison" in any case.
        { voice3IntervalID, "-7", -7.0f, "-7 st" },
        { voice3IntervalID, "Unison", 0.0f, "Unison" },
        { voice3IntervalID, " unison ", 0.0f, "Unison" },
        { voice3IntervalID, "0", 0.0f, "Unison" },
        { voice3IntervalID, "+12 st", 12.0f, "+12 st" },
        { voice3IntervalID, "12st", 12.0f, "+12 st" },
        { voice3IntervalID, "2.6", 3.0f, "+3 st" },
        { voice4IntervalID, "7", 7.0f, "+7 st" },
        { voice4IntervalID, "-3 st", -3.0f, "-3 st" },
        // Past two octaves: held at the ends.
        { voice3IntervalID, "30", 24.0f, "+24 st" },
        { voice4IntervalID, "-100", -24.0f, "-24 st" },
        // Neither a number nor "Unison": the interval stays at its default, a third or a fourth.
        { voice3IntervalID, "fifth", 4.0f, "+4 st" },
        { voice3IntervalID, "nan", 4.0f, "+4 st" },
        { voice4IntervalID, "st", -5.0f, "-5 st" },
        // On and Off by name, in any case; nothing else.
        { voice3OnID, "on", 1.0f, "On" },
        { voice4OnID, " ON ", 1.0f, "On" },
        { voice3OnID, "Off", 0.0f, "Off" },
        { voice3OnID, "1", 0.0f, "Off" },
        { voice4OnID, "yes", 0.0f, "Off" },
        // A count of singers, with or without the word; a count the choir has no size for is none.
        { choirID, "4", 2.0f, "4 singers" },
        { choirID, "8 singers", 3.0f, "8 singers" },
        { choirID, "2 Singers", 1.0f, "2 singers" },
        { choirID, "2singers", 1.0f, "2 singers" },
        { choirID, "1 singer", 0.0f, "1 singer" },
        { choirID, "3", 0.0f, "1 singer" },
        { choirID, "16", 0.0f, "1 singer" },
        { choirID, "four", 0.0f, "1 singer" },
        // Levels and pans as everywhere.
        { choirSpreadID, "75 %", 75.0f, "75.00 %" },
        { voice3VolID, "-6 dB", -6.0f, "-6.00 dB" },
        { voice4PanID, "L 30", -30.0f, "L 30" },
        { voice3PanID, "R", -50.0f, "L 50" },
        { voice3CharacterID, "+3 st", 3.0f, "3.00 st" },
        // The low voice's, moved into its strip, as in the harmony view.
        { loIntervalID, "6", 6.0f, "Perfect 5th" },
    };
    for (const auto& c : cases)
    {
        openOnTheEnsemble();
        const auto place = readoutOf (c.id).getBounds();
        move (slider (c.id).getBounds().getCentre());
        move (place.getCentre());
        ASSERT_TRUE (readoutOf (c.id).isVisible()) << c.id;
        click (place.getCentre());
        auto* field = readoutOf (c.id).getCurrentTextEditor();
        ASSERT_NE (field, nullptr) << c.id;
        field->insertTextAtCaret (utf8 (c.typed));
        field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        messagepump::deliverPending();
        EXPECT_FLOAT_EQ (parameter (c.id), c.expected) << c.id << " '" << c.typed << "'";
        EXPECT_EQ (readoutOf (c.id).getText(), c.shown) << c.id << " '" << c.typed << "'";
    }
}

TEST_F (EnsembleView, AnOffVoiceIsFaintUntilItIsSwitchedOn)
{
    // On Voice, where the characters do something, so that only a voice's switch fades them.
    setParameter (engineID, (float) Engine::voice);
    const auto faint = [this] (const Strip& strip)
    {
        int faintControls = 0, faintValues = 0;
        for (const auto* id : { &strip.interval, &strip.volume, &strip.pan, &strip.character })
        {
            faintControls += slider (*id).getAlpha() < 1.0f ? 1 : 0;
            faintValues += stripValue (*id).isFaint() ? 1 : 0;
        }
        EXPECT_EQ (faintControls, faintValues) << strip.name << ": its controls and values fade together";
        EXPECT_EQ (glance (juce::String (strip.name) + " caption").isFaint(), faintControls == 4) << strip.name;
        // The switch stays as it is, to be found and turned on.
        if (strip.on != nullptr)
        {
            EXPECT_EQ (slider (*strip.on).getAlpha(), 1.0f) << strip.name;
        }
        EXPECT_TRUE (faintControls == 0 || faintControls == 4) << strip.name << ": the whole strip or nothing";
        return faintControls == 4;
    };
    const auto faintStrips = [&]
    {
        std::vector<bool> f;
        for (const auto& strip : strips)
            f.push_back (faint (strip));
        return f;
    };
    // Both off by default; the low and the high voice always sing.
    EXPECT_EQ (faintStrips(), (std::vector<bool> { false, false, true, true }));

    // From the host, then from a host's audio thread as automation comes, then by a click on the
    // switch's cells.
    setParameter (voice3OnID, 1.0f);
    EXPECT_EQ (faintStrips(), (std::vector<bool> { false, false, false, true }));
    std::thread automation ([this] { setParameter (voice4OnID, 1.0f); });
    automation.join();
    messagepump::deliverPending();
    EXPECT_EQ (faintStrips(), (std::vector<bool> { false, false, false, false }));
    std::thread automationOff ([this] { setParameter (voice3OnID, 0.0f); });
    automationOff.join();
    messagepump::deliverPending();
    EXPECT_EQ (faintStrips(), (std::vector<bool> { false, false, true, false }));
    const auto offCell = ensembleTable[5].control.withWidth (44).getCentre();
    move (offCell);
    click (offCell);
    EXPECT_FLOAT_EQ (parameter (voice4OnID), 0.0f);
    EXPECT_EQ (faintStrips(), (std::vector<bool> { false, false, true, true }));
    const auto onCell = ensembleTable[0].control.withTrimmedLeft (44).getCentre();
    move (onCell);
    click (onCell);
    EXPECT_FLOAT_EQ (parameter (voice3OnID), 1.0f);
    EXPECT_EQ (faintStrips(), (std::vector<bool> { false, false, false, true }));

    // Switched while another view is shown, the strip is as it should be when the ensemble comes back.
    click (viewCell (0));
    setParameter (voice3OnID, 0.0f);
    setParameter (voice4OnID, 1.0f);
    click (viewCell (2));
    EXPECT_EQ (faintStrips(), (std::vector<bool> { false, false, true, false }));

    // A voice's character on Studio does nothing, whether the voice is on or off; its pan with
    // one output channel neither. Off, everything of the voice is faint all the same.
    setParameter (engineID, (float) Engine::studio);
    messagepump::deliverPending();
    for (const auto& strip : strips)
        EXPECT_LT (slider (strip.character).getAlpha(), 1.0f) << strip.name;
    EXPECT_EQ (slider (voice4IntervalID).getAlpha(), 1.0f);
    EXPECT_LT (slider (voice3IntervalID).getAlpha(), 1.0f);
}

TEST_F (EnsembleView, TheSpreadIsFaintForAChoirOfOne)
{
    const struct
    {
        float choir;
        bool faint;
    } cases[] = { { 0.0f, true }, { 1.0f, false }, { 3.0f, false }, { 0.0f, true }, { 2.0f, false } };
    for (const auto& c : cases)
    {
        setParameter (choirID, c.choir);
        EXPECT_EQ (slider (choirSpreadID).getAlpha() < 1.0f, c.faint) << c.choir;
        EXPECT_EQ (glance ("Choir Spread in its strip").isFaint(), c.faint) << c.choir;
        EXPECT_EQ (glance ("Choir Spread in its strip").getText(), "50.00 %");
    }
}

TEST_F (EnsembleView, AClickPicksACellAndADoubleClickTheDefault)
{
    // The switches' two cells are 44 wide, the choir's four; each click starts from another
    // choice than the one it should pick.
    const struct
    {
        const juce::String& id;
        int x;
        float from, picked;
    } cases[] = {
        { voice3OnID, 358, 1.0f, 0.0f }, { voice3OnID, 398, 1.0f, 0.0f }, { voice3OnID, 402, 0.0f, 1.0f },
        { voice3OnID, 442, 0.0f, 1.0f }, { voice4OnID, 478, 1.0f, 0.0f }, { voice4OnID, 540, 0.0f, 1.0f },
        { choirID, 134, 3.0f, 0.0f },    { choirID, 174, 2.0f, 0.0f },    { choirID, 178, 0.0f, 1.0f },
        { choirID, 218, 3.0f, 1.0f },    { choirID, 222, 0.0f, 2.0f },    { choirID, 262, 1.0f, 2.0f },
        { choirID, 266, 0.0f, 3.0f },    { choirID, 306, 2.0f, 3.0f },
    };
    for (const auto& c : cases)
    {
        openOnTheEnsemble();
        setParameter (c.id, c.from);
        const juce::Point<int> at { c.x, row (c.id).control.getCentreY() };
        move (at);
        click (at);
        EXPECT_FLOAT_EQ (parameter (c.id), c.picked) << c.id << " x " << c.x;
    }

    const struct
    {
        const juce::String& id;
        float changed, defaultValue;
    } defaults[] = {
        { voice3IntervalID, -9.0f, 4.0f }, { voice4IntervalID, 9.0f, -5.0f }, { voice3PanID, 20.0f, -50.0f },
        { voice4PanID, -20.0f, 50.0f },    { voice4VolID, -30.0f, 0.0f },     { choirSpreadID, 10.0f, 50.0f },
        { loIntervalID, 2.0f, 11.0f },
    };
    for (const auto& d : defaults)
    {
        openOnTheEnsemble();
        setParameter (d.id, d.changed);
        // Off the middle, where a click on the spread's fader sets it near the default itself.
        const auto bounds = slider (d.id).getBounds();
        const juce::Point<int> where { bounds.getX() + bounds.getWidth() / 5, bounds.getCentreY() };
        move (where);
        click (where);
        click (where);
        EXPECT_FLOAT_EQ (parameter (d.id), d.defaultValue) << d.id;
    }
}

TEST_F (EnsembleView, ControlsCarryTheirCaptionsForScreenReaders)
{
    for (const auto& r : ensembleTable)
        EXPECT_EQ (slider (r.parameterID).getAccessibilityHandler()->getTitle(), r.caption);
}

TEST_F (EnsembleView, AReadoutHidesTheTextsUnderItUntilItGoes)
{
    const auto textsShown = [this]
    {
        std::vector<QBMorvaneAudioProcessorEditor::GlanceText*> shown;
        for (auto* child : editor->getChildren())
            if (auto* t = dynamic_cast<QBMorvaneAudioProcessorEditor::GlanceText*> (child);
                t != nullptr && t->isVisible())
                shown.push_back (t);
        return shown;
    };
    const auto atRest = textsShown();
    // The engine's and the view's captions, the ensemble's eleven and its seventeen values.
    ASSERT_EQ (atRest.size(), 2u + 11u + 17u);
    int covering = 0;
    for (const auto* r : ensembleRows())
    {
        move (r->control.getCentre());
        const auto& shown = readoutOf (r->parameterID);
        ASSERT_TRUE (shown.isVisible()) << r->caption;
        bool coversSomething = false;
        for (auto* t : atRest)
        {
            const auto under = t->getBounds().intersects (shown.getBounds());
            EXPECT_EQ (t->isVisible(), ! under) << r->caption << " / " << t->getTitle();
            coversSomething = coversSomething || under;
        }
        covering += coversSomething ? 1 : 0;
        move (aside);
        EXPECT_FALSE (shown.isVisible()) << r->caption;
        EXPECT_EQ (textsShown(), atRest) << r->caption << ": everything back";
    }
    // Each strip's volume, pan and character read-out lies over the value above it, the switches'
    // over the third and the fourth voice's names; the intervals', the choir's and the spread's
    // over nothing.
    EXPECT_EQ (covering, 4 * 3 + 2);
}
