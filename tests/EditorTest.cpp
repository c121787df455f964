#include "MessagePump.h"
#include "PluginEditor.h"
#include "ProcessorFixture.h"

#include <gtest/gtest.h>

// The editor on a real desktop peer (the suite runs under a virtual X server), driven by
// pointer events injected where the windowing system would deliver them.
namespace
{
struct ControlRow
{
    const char* caption;
    const juce::String& parameterID;
    juce::Rectangle<int> control;
};

const ControlRow controlTable[] = {
    { "Low Interval", loIntervalID, { 22, 132, 138, 138 } },
    { "Low Volume", loVolID, { 182, 172, 63, 63 } },
    { "High Interval", hiIntervalID, { 440, 132, 138, 138 } },
    { "High Volume", hiVolID, { 356, 172, 63, 63 } },
    { "Input", inputID, { 20, 640, 174, 17 } },
    { "Mix", mixID, { 213, 640, 174, 17 } },
    { "Output", outputID, { 406, 640, 174, 17 } },
};

const ControlRow& row (const juce::String& parameterID)
{
    for (const auto& r : controlTable)
        if (r.parameterID == parameterID)
            return r;
    throw std::logic_error ("no such control");
}

juce::Rectangle<int> readoutPlace (juce::Rectangle<int> control)
{
    return { control.getX(), control.getY() - 30, control.getWidth(), 20 };
}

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
            if (auto* l = dynamic_cast<juce::Label*> (child);
                l != nullptr && l->getBounds() == readoutPlace (row (id).control))
                return *l;
        throw std::logic_error ("no read-out");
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
        const auto place = readoutPlace (row (id).control);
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
    EXPECT_EQ (editor->getNumChildComponents(), 21);

    for (const auto& r : controlTable)
    {
        auto& s = slider (r.parameterID);
        EXPECT_EQ (s.getBounds(), r.control) << r.caption;
        EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::NoTextBox) << r.caption;
        EXPECT_FALSE (readout (r.parameterID).isVisible()) << r.caption;
        EXPECT_TRUE (s.isVisible()) << r.caption;
    }
    EXPECT_EQ (slider (loIntervalID).getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ (slider (hiVolID).getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ (slider (mixID).getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_EQ (slider (hiVolID).getTextFromValue (-6.0), "-6.00 dB");
    EXPECT_EQ (slider (mixID).getTextFromValue (50.0), "50.00 %");

    // Each read-out has a hover area of its own bounds, visible but drawing nothing.
    for (const auto& r : controlTable)
    {
        int areas = 0;
        for (auto* child : editor->getChildren())
            if (dynamic_cast<juce::Label*> (child) == nullptr && dynamic_cast<juce::Slider*> (child) == nullptr &&
                child->getBounds() == readoutPlace (r.control) && child->isVisible())
                ++areas;
        EXPECT_EQ (areas, 1) << r.caption;
    }
}

TEST_F (Editor, ControlsShowTheParametersAndMoveThem)
{
    setParameter (hiIntervalID, 8.0f);
    EXPECT_EQ (slider (hiIntervalID).getValue(), 8.0);
    slider (loVolID).setValue (-12.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (parameter (loVolID), -12.0f);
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
    const auto place = readoutPlace (control);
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
    const auto place = readoutPlace (row (mixID).control);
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
    };
    for (const auto& c : cases)
    {
        setParameter (c.id, c.value);
        move (row (c.id).control.getCentre());
        EXPECT_EQ (readout (c.id).getText(), c.text) << c.id << " " << c.value;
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
    };
    for (const auto& c : cases)
    {
        open();
        type (c.id, c.typed);
        EXPECT_FLOAT_EQ (parameter (c.id), c.expected) << c.typed;
        EXPECT_FLOAT_EQ ((float) slider (c.id).getValue(), c.expected) << c.typed;
        // The pointer is still over the read-out's place: it shows the value as
        // formatted, not as typed.
        EXPECT_TRUE (readout (c.id).isVisible()) << c.typed;
        EXPECT_EQ (readout (c.id).getText(), c.shown) << c.typed;
        EXPECT_EQ (readout (c.id).getCurrentTextEditor(), nullptr);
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
    } cases[] = { { loVolID, -20.0f, 0.0f }, { mixID, 25.0f, 100.0f }, { hiIntervalID, 2.0f, 6.0f } };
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

TEST_F (Editor, ClosesWhileAReadoutIsBeingEdited)
{
    move (row (inputID).control.getCentre());
    const auto place = readoutPlace (row (inputID).control);
    move (place.getCentre());
    click (place.getCentre());
    ASSERT_NE (readout (inputID).getCurrentTextEditor(), nullptr);
    editor.reset();
    EXPECT_FLOAT_EQ (parameter (inputID), 0.0f);
}
} // namespace
