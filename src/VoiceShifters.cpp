#include "VoiceShifters.h"

#include <algorithm>

VoiceShifters::Shifter* VoiceShifters::Slot::cleanStandby() const noexcept
{
    for (std::size_t i = 0; i < shifters.size(); ++i)
        if (i != playing && shifters[i] != nullptr && shifters[i]->isClean())
            return shifters[i].get();
    return nullptr;
}

std::vector<VoiceShifters::Slot> VoiceShifters::buildSlots (int sampleRate, int numChannels, float lowScale,
                                                            float highScale, int shiftersPerSlot,
                                                            bool smoothPitchChanges)
{
    std::vector<Slot> built ((std::size_t) (2 * numChannels));
    for (std::size_t s = 0; s < built.size(); ++s)
        for (int i = 0; i < shiftersPerSlot; ++i)
            built[s].shifters[(std::size_t) i] =
                std::make_unique<Shifter> (sampleRate, 1, scaleOfSlot (s, lowScale, highScale), smoothPitchChanges);
    return built;
}

void VoiceShifters::prepare (int sampleRate, int numChannels, float lowScale, float highScale,
                             bool smoothPitchChanges)
{
    slots.clear();
    rate = sampleRate;
    const auto perSlot = Shifter::canRetuneAtRate (sampleRate) ? 1 + standbysPerVoice : 1;
    slots = buildSlots (sampleRate, numChannels, lowScale, highScale, perSlot, smoothPitchChanges);
}

int VoiceShifters::getLatencySamples() const noexcept
{
    if (slots.size() < 2)
        return 0;
    return std::max (slots[0].current().getLatencySamples(), slots[1].current().getLatencySamples());
}

VoiceShifters::Change VoiceShifters::change (float lowScale, float highScale, bool smoothPitchChanges)
{
    if (slots.empty())
        return Change::failed;

    // Voices that have heard nothing yet at these very scales are already what a restart
    // would make: a change pending at preparation then costs no standby.
    auto alreadyThere = true;
    for (std::size_t s = 0; s < slots.size(); ++s)
    {
        const auto& shifter = slots[s].current();
        alreadyThere = alreadyThere && shifter.isUnheard() &&
                       shifter.getPitchScale() == scaleOfSlot (s, lowScale, highScale) &&
                       shifter.hasSmoothPitchChanges() == smoothPitchChanges;
    }
    if (alreadyThere)
        return Change::done;

    if (Shifter::canRetuneAtRate (rate) && Shifter::keepsRateLatency (lowScale) &&
        Shifter::keepsRateLatency (highScale))
    {
        const auto allReady =
            std::all_of (slots.begin(), slots.end(), [] (const Slot& slot) { return slot.cleanStandby() != nullptr; });
        if (! allReady)
            return Change::waiting;
        if (retuneAll (lowScale, highScale, smoothPitchChanges))
            return Change::done;
    }

    // Building new shifters allocates on this thread; the rates and scales that come here
    // are the ones a clean shifter cannot be retuned to.
    try
    {
        auto built = buildSlots (rate, getNumChannels(), lowScale, highScale, 1, smoothPitchChanges);
        slots.swap (built);
        return Change::done;
    }
    catch (...)
    {
        return Change::failed;
    }
}

bool VoiceShifters::retuneAll (float lowScale, float highScale, bool smoothPitchChanges) noexcept
{
    for (std::size_t s = 0; s < slots.size(); ++s)
    {
        auto& slot = slots[s];
        auto* standby = slot.cleanStandby();
        if (standby == nullptr)
            return false;
        standby->setSmoothPitchChanges (smoothPitchChanges);
        if (! standby->retune (scaleOfSlot (s, lowScale, highScale)))
            return false;

        slot.current().retire();
        for (std::size_t i = 0; i < slot.shifters.size(); ++i)
            if (slot.shifters[i].get() == standby)
                slot.playing = i;
    }
    return true;
}

void VoiceShifters::glide (float lowScale, float highScale) noexcept
{
    for (std::size_t s = 0; s < slots.size(); ++s)
        slots[s].current().glideTo (scaleOfSlot (s, lowScale, highScale));
}

void VoiceShifters::process (int channel, const float* input, float* low, float* high, int numSamples) noexcept
{
    const float* const in[] = { input };
    float* const lowOut[] = { low };
    float* const highOut[] = { high };
    slots[(std::size_t) (2 * channel)].current().process (in, lowOut, numSamples);
    slots[(std::size_t) (2 * channel + 1)].current().process (in, highOut, numSamples);
}

void VoiceShifters::cleanRetired (int maxSamples) noexcept
{
    // Restarted voices catching up cost more than usual for a few blocks; cleaning waits
    // for them rather than adding to the same blocks.
    for (const auto& slot : slots)
        if (slot.current().isCatchingUp())
            return;

    auto budget = (std::size_t) std::max (maxSamples, 0);
    for (auto& slot : slots)
        for (std::size_t i = 0; i < slot.shifters.size() && budget > 0; ++i)
        {
            auto* shifter = slot.shifters[i].get();
            if (i == slot.playing || shifter == nullptr || shifter->isClean())
                continue;
            // Once a shifter is clean, the rest of the slice goes to the next one.
            const auto owed = shifter->getSilenceStillToFeed();
            shifter->cleanSome (budget);
            budget -= std::min (budget, owed);
        }
}
