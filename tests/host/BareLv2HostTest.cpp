// The LV2 bundle as the barest host runs it: the plug-in's library loaded by hand and
// instantiated with no features at all (no URID map, no options, no block-length bounds),
// its parameters set through their control ports, the sidechain and the atom ports left
// unconnected, and blocks far longer than any the plug-in was told of. The port numbers
// come from the bundle's own description, by symbol.
#include "AllocationCounter.h"
#include "FromEnvironment.h"
#include "Lv2Ports.h"
#include "TestSignals.h"
#include "plugin/Parameters.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <lv2/core/lv2.h>

#include <dlfcn.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
const juce::String lv2Bundle = fromEnvironment ("MORVANE_LV2_BUNDLE", MORVANE_LV2_BUNDLE);
constexpr double rate = 48000.0;

// One instance, with a value for each control port it has and buffers for the main audio ports.
class BareInstance
{
public:
    explicit BareInstance (const LV2_Feature* const* features)
    {
        library = dlopen (juce::File (lv2Bundle).getChildFile ("libMorvane.so").getFullPathName().toRawUTF8(),
                          RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        const auto entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
        descriptor = entry != nullptr ? entry (0) : nullptr;
        if (descriptor != nullptr)
            handle = descriptor->instantiate (descriptor, rate, lv2Bundle.toRawUTF8(), features);
        if (handle == nullptr)
            return;

        // Each control port at the default the description gives, as a host sets it.
        for (const auto& [symbol, value] : lv2PortDefaults (lv2Bundle.toStdString()))
            controls[symbol] = value;
        for (const auto& [symbol, index] : ports)
            if (symbol.rfind ("audio_", 0) != 0 && symbol != "in" && symbol != "out")
                descriptor->connect_port (handle, index, &controls[symbol]);
        // Offline, as a render is: the engines build what they need as they go, so that two
        // instances given the same samples play the same samples.
        controls["freeWheeling"] = 1.0f;
        descriptor->activate (handle);
    }

    ~BareInstance()
    {
        if (handle != nullptr)
        {
            descriptor->deactivate (handle);
            descriptor->cleanup (handle);
        }
        if (library != nullptr)
            dlclose (library);
    }

    bool isRunning() const noexcept { return handle != nullptr; }

    // Runs `length` samples of the main inputs (the same in both channels) in one call, and
    // returns the left output.
    std::vector<float> run (const float* input, uint32_t length)
    {
        std::vector<float> in (input, input + length), left (length), right (length);
        descriptor->connect_port (handle, ports.at ("audio_in_1"), in.data());
        descriptor->connect_port (handle, ports.at ("audio_in_2"), in.data());
        descriptor->connect_port (handle, ports.at ("audio_out_1"), left.data());
        descriptor->connect_port (handle, ports.at ("audio_out_2"), right.data());
        allocationcounter::Watch watch ("libMorvane.so");
        descriptor->run (handle, length);
        allocated += watch.allocations() + watch.frees();
        if (firstStack.empty())
            firstStack = watch.firstStack();
        return left;
    }

    const std::map<std::string, uint32_t> ports = lv2PortsBySymbol (lv2Bundle.toStdString());
    std::map<std::string, float> controls;
    long allocated = 0;
    std::string firstStack;

private:
    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
};

// The input: a sung-like 220 Hz note.
const std::vector<float> note = testsignals::harmonicTone (220.0, rate, (int) rate * 2, 6, 0.3f);

// Runs the note through in blocks of `block` samples.
std::vector<float> play (BareInstance& instance, uint32_t block)
{
    std::vector<float> out;
    for (uint32_t pos = 0; pos + block <= note.size(); pos += block)
    {
        const auto part = instance.run (note.data() + pos, block);
        out.insert (out.end(), part.begin(), part.end());
    }
    return out;
}
} // namespace

// Each parameter's port by its ID, its default read back as the very float the parameter has.
TEST (BareLv2Host, TheDescriptionGivesEveryParameterAPortOfItsOwnSymbol)
{
    const auto ports = lv2PortsBySymbol (lv2Bundle.toStdString());
    const auto defaults = lv2PortDefaults (lv2Bundle.toStdString());
    for (const auto& info : kParameters)
    {
        EXPECT_EQ (ports.count (info.id.toStdString()), 1u) << info.id;
        ASSERT_EQ (defaults.count (info.id.toStdString()), 1u) << info.id;
        EXPECT_EQ (defaults.at (info.id.toStdString()), info.defaultValue) << info.id;
    }
    EXPECT_EQ (ports.count ("latency"), 1u);
    EXPECT_EQ (ports.count ("audio_in_3"), 1u);
}

// A host may pass no feature array at all, or an empty one: either way the plug-in runs,
// reports its latency and plays the note, every sample finite.
TEST (BareLv2Host, RunsWithNoFeaturesAtAll)
{
    const LV2_Feature* none[] = { nullptr };
    const LV2_Feature* const* const featureLists[] = { nullptr, none };
    for (const auto* const* features : featureLists)
    {
        SCOPED_TRACE (features == nullptr ? "no array" : "an empty array");
        BareInstance instance (features);
        ASSERT_TRUE (instance.isRunning());
        const auto out = play (instance, 1024);
        EXPECT_EQ (instance.controls["latency"], 2400.0f);
        double energy = 0.0;
        auto finite = true;
        for (auto s : out)
        {
            finite = finite && std::isfinite (s);
            energy += (double) s * s;
        }
        EXPECT_TRUE (finite);
        EXPECT_GT (std::sqrt (energy / (double) out.size()), 0.05);
    }
}

// Told nothing of the host's blocks, the plug-in takes blocks of its own size and splits
// longer ones: a host's 4096 samples at a time play exactly what the same samples give in
// blocks of 1024, and nothing on the audio thread allocates or frees.
TEST (BareLv2Host, SplitsBlocksLongerThanItsOwnAndAllocatesNothing)
{
    BareInstance whole (nullptr), split (nullptr);
    ASSERT_TRUE (whole.isRunning() && split.isRunning());
    const auto inWholeBlocks = play (whole, 4096);
    const auto inItsOwnBlocks = play (split, 1024);
    ASSERT_EQ (inWholeBlocks.size(), (size_t) 23 * 4096);
    for (size_t i = 0; i < inWholeBlocks.size(); ++i)
        ASSERT_EQ (inWholeBlocks[i], inItsOwnBlocks[i]) << "sample " << i;
    // The first blocks after activation build the engines' buffers: counted from then on.
    whole.allocated = 0;
    whole.firstStack.clear();
    play (whole, 4096);
    EXPECT_EQ (whole.allocated, 0) << whole.firstStack;
}

// A control port the host moves sets its parameter from the next run: with the mix at 0 %
// the output is the input delayed by the latency the port reports, a port set to NaN changes
// nothing, and moving Engine to Live
// while the music plays switches the engine there and then, its latency 0 from that run on.
TEST (BareLv2Host, MovedPortsSetTheParametersWhileItRuns)
{
    BareInstance instance (nullptr);
    ASSERT_TRUE (instance.isRunning());
    instance.controls["mix"] = 0.0f;
    instance.controls["output"] = -6.0f;
    const auto studio = play (instance, 2048);
    const auto latency = (size_t) instance.controls["latency"];
    ASSERT_EQ (latency, 2400u);
    const auto gain = std::pow (10.0f, -6.0f / 20.0f);
    for (size_t i = latency; i < studio.size(); i += 97)
        ASSERT_NEAR (studio[i], note[i - latency] * gain, 1e-6f) << "sample " << i;

    // A value no parameter can take leaves it where it was.
    instance.controls["output"] = std::numeric_limits<float>::quiet_NaN();
    const auto after = instance.run (note.data() + studio.size(), (uint32_t) (note.size() - studio.size()));
    for (size_t i = 0; i < after.size(); i += 97)
        ASSERT_NEAR (after[i], note[studio.size() + i - latency] * gain, 1e-6f) << "sample " << i;

    instance.controls["engine"] = 1.0f; // Live
    const auto live = instance.run (note.data(), 2048);
    EXPECT_EQ (instance.controls["latency"], 0.0f);
    // A switch starts the voices afresh: the dry path from the same sample on.
    for (size_t i = 1024; i < live.size(); i += 97)
        ASSERT_NEAR (live[i], note[i] * gain, 1e-6f) << "sample " << i;
}
