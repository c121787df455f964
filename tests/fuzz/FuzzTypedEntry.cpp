// Arbitrary text typed into a read-out, through the label's own editing path: the first
// byte picks the control. The parameter ends in its range and the editor keeps going.
#include "FuzzSupport.h"
#include "editor/PluginEditor.h"

#include <cmath>

namespace
{
struct Session
{
    juce::ScopedJuceInitialiser_GUI juce;
    QBMorvaneAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor { processor.createEditor() };
    std::vector<juce::Label*> readouts;
    std::vector<juce::Slider*> controls;

    Session()
    {
        for (auto* child : editor->getChildren())
        {
            if (auto* label = dynamic_cast<juce::Label*> (child))
                readouts.push_back (label);
            if (auto* slider = dynamic_cast<juce::Slider*> (child))
                controls.push_back (slider);
        }
    }
};

Session* session = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Never destroyed: libFuzzer leaves through exit(), after JUCE's own statics are gone.
    session = new Session();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const auto* text = reinterpret_cast<const char*> (data + 1);
    // A text field only ever holds valid text.
    if (! juce::CharPointer_UTF8::isValidString (text, (int) size - 1))
        return 0;

    const auto which = (std::size_t) data[0] % session->readouts.size();
    auto& label = *session->readouts[which];
    label.setVisible (true);
    label.showEditor();
    if (auto* field = label.getCurrentTextEditor())
        field->setText (juce::String::fromUTF8 (text, (int) size - 1), false);
    label.hideEditor (false);

    for (auto* slider : session->controls)
    {
        const auto value = slider->getValue();
        if (! std::isfinite (value) || value < slider->getMinimum() || value > slider->getMaximum())
            fuzzsupport::check (false);
    }
    return 0;
}
