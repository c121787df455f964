// Arbitrary bytes as a saved state. Whatever the processor makes of them, every
// parameter stays in its range, and what it then saves is accepted again and restores
// the same values. (The text itself may differ: a hand-made tree comes back in the
// processor's own form, with a child for every parameter.)
#include "FuzzSupport.h"

#include <cmath>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzsupport::startJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    QBMorvaneAudioProcessor processor;
    processor.setStateInformation (data, (int) size);
    for (const auto& parameter : kParameters)
    {
        const auto value = processor.parameterState.getParameter (parameter.id)->getValue();
        fuzzsupport::check (std::isfinite (value) && value >= 0.0f && value <= 1.0f);
    }

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    QBMorvaneAudioProcessor again;
    for (const auto& parameter : kParameters)
        again.parameterState.getParameter (parameter.id)->setValueNotifyingHost (0.5f);
    again.setStateInformation (saved.getData(), (int) saved.getSize());
    for (const auto& parameter : kParameters)
        fuzzsupport::check (again.parameterState.getParameter (parameter.id)->getValue() ==
                            processor.parameterState.getParameter (parameter.id)->getValue());
    return 0;
}
