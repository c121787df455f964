// Arbitrary sequences of what a host may do to a processor: prepare at odd rates and
// sizes, change the layout, process blocks of any size and channel count, set any
// parameter to any value (NaN and infinities included), save, restore, release.
#include "FuzzSupport.h"
#include "ProcessorHost.h"

#include <cmath>
#include <cstring>

namespace
{

// Turns the fuzzer's bytes into choices. Reading past the end gives zeros, so a step cut short by
// the end of the input still completes. It does not own the data.
struct Reader
{
    const std::uint8_t* data;
    std::size_t size, pos = 0;

    bool done() const { return pos >= size; }
    std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
    // The first byte is the highest: 01 02 03 04 gives 0x01020304, and 01 02 at the end of the
    // input gives 0x01020000.
    std::uint32_t u32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return v;
    }
    // Copies the bits, so NaN, infinities and denormals all turn up; 0x3f800000 is 1.0.
    float f32()
    {
        const auto bits = u32();
        float v;
        std::memcpy (&v, &bits, sizeof v);
        return v;
    }
};

// Picked by a byte modulo the number of entries, so adding or reordering entries changes what an
// existing input does.
const double rates[] = { 8000.0,   11025.0,  22050.0, 31999.0, 32000.0, 44100.0,  48000.0,  96000.0, 96001.0,
                         192000.0, 384000.0, 0.0,     1.0,     7999.0,  384001.0, -48000.0, 1.0e9,   std::nan ("") };
const int sizes[] = { 1, 2, 7, 64, 511, 512, 4096, 8192, 0, -1, 8193, 100000 };
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzsupport::startJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    Reader in { data, size };
    QBMorvaneAudioProcessor processor;
    juce::MidiBuffer midi;
    // Empty until a step saves into it, so a restore that comes first hands over zero bytes.
    juce::MemoryBlock state;
    int steps = 0;

    // Runs at most 63 steps, which bounds the time one input takes.
    while (! in.done() && ++steps < 64)
    {
        switch (in.byte() % 7)
        {
        case 0:
            processor.prepareToPlay (rates[in.byte() % std::size (rates)], sizes[in.byte() % std::size (sizes)]);
            break;
        case 1:
        {
            const int channels = in.byte() % 9;
            // 0 to 8193 samples, so both the empty block and one just over 8192 occur.
            const int samples = (int) (in.u32() % 8194u);
            const bool wild = (in.byte() & 1) != 0;
            juce::AudioBuffer<float> block (channels, samples);
            // Read even when the sine is used, so both kinds of block consume the same number of
            // bytes.
            const auto seed = in.f32();
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < samples; ++i)
                    block.setSample (ch, i, wild ? seed : std::sin (0.01f * (float) (i + ch)));
            processor.processBlock (block, midi);
            // Whatever came in, what goes out is a number within the limit.
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < samples; ++i)
                {
                    const auto x = block.getSample (ch, i);
                    if (! (std::isfinite (x) && std::abs (x) <= 2.0f))
                        fuzzsupport::check (false);
                }
            break;
        }
        case 2:
        {
            auto* parameter = processor.parameterState.getParameter (kParameters[in.byte() % numParameters].id);
            // This call takes a normalised value, nominally 0 to 1, but any float is passed.
            parameter->setValueNotifyingHost (in.f32());
            break;
        }
        case 3:
            processor.releaseResources();
            break;
        case 4:
            processorhost::setChannels (processor, 1 + in.byte() % 2);
            break;
        case 5:
            processor.getStateInformation (state);
            break;
        case 6:
            // The state may date from several steps back, with other parameters, layout or
            // preparation since.
            processor.setStateInformation (state.getData(), (int) state.getSize());
            break;
        }
    }
    return 0;
}
