#include "VoiceShifters.h"

#include <algorithm>
#include <utility>

int VoiceShifters::Slot::findStandby() const noexcept
{
    int glided = -1;
    for (std::size_t i = 0; i < shifters.size(); ++i)
    {
        if (i == playing)
            continue;
        // An offered shifter is clean and has glided, and may be claimed at any moment:
        // it is not touched here.
        const auto owner = ownership[i].load (std::memory_order_acquire);
        if (owner == offered && glided < 0)
            glided = (int) i;
        if (owner != audioThread || shifters[i] == nullptr || ! shifters[i]->isClean())
            continue;
        if (! shifters[i]->hasGlided())
            return (int) i;
        if (glided < 0)
            glided = (int) i;
    }
    return glided;
}

bool VoiceShifters::Slot::reserve (int index) noexcept
{
    auto& owner = ownership[(std::size_t) index];
    auto expected = owner.load (std::memory_order_acquire);
    return expected == audioThread ||
           (expected == offered && owner.compare_exchange_strong (expected, audioThread, std::memory_order_acq_rel));
}

std::vector<VoiceShifters::Slot> VoiceShifters::buildSlots (int sampleRate, int numChannels, float lowScale,
                                                            float highScale, int shiftersToBuild,
                                                            bool smoothPitchChanges)
{
    std::vector<Slot> built ((std::size_t) (2 * numChannels));
    for (std::size_t s = 0; s < built.size(); ++s)
        for (int i = 0; i < shiftersToBuild; ++i)
            built[s].shifters[(std::size_t) i] =
                std::make_unique<Shifter> (sampleRate, 1, scaleOfSlot (s, lowScale, highScale), smoothPitchChanges);
    return built;
}

void VoiceShifters::prepare (int sampleRate, int numChannels, float lowScale, float highScale, bool smoothPitchChanges)
{
    const std::lock_guard<std::mutex> lock (lifeLock);
    slots.clear();
    rate = sampleRate;
    const auto perSlot = Shifter::canRetuneAtRate (sampleRate) ? 1 + standbysPerVoice : 1;
    slots = buildSlots (sampleRate, numChannels, lowScale, highScale, perSlot, smoothPitchChanges);
}

void VoiceShifters::release() noexcept
{
    const std::lock_guard<std::mutex> lock (lifeLock);
    slots.clear();
}

void VoiceShifters::replaceGlided()
{
    const std::lock_guard<std::mutex> lock (lifeLock);
    for (auto& slot : slots)
        for (std::size_t i = 0; i < slot.shifters.size(); ++i)
        {
            auto owner = (int) offered;
            if (! slot.ownership[i].compare_exchange_strong (owner, claimed, std::memory_order_acq_rel))
                continue;
            std::unique_ptr<Shifter> old;
            try
            {
                auto fresh = std::make_unique<Shifter> (rate, 1, slot.shifters[i]->getPitchScale());
                old = std::move (slot.shifters[i]);
                slot.shifters[i] = std::move (fresh);
            }
            catch (...)
            {
                // The glided one stays: a standby of last resort, as before.
            }
            slot.ownership[i].store (audioThread, std::memory_order_release);
        }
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
        // Every voice takes its standby or none does: one offered for replacing may just
        // have been claimed, and then the change waits for a later block.
        for (auto& slot : slots)
        {
            slot.reserved = slot.findStandby();
            if (slot.reserved < 0 || ! slot.reserve (slot.reserved))
                return Change::waiting;
        }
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
        const auto standby = std::exchange (slot.reserved, -1);
        if (standby < 0)
            return false;
        auto& shifter = *slot.shifters[(std::size_t) standby];
        shifter.setSmoothPitchChanges (smoothPitchChanges);
        if (! shifter.retune (scaleOfSlot (s, lowScale, highScale)))
            return false;

        slot.current().retire();
        slot.playing = (std::size_t) standby;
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
        for (std::size_t i = 0; i < slot.shifters.size(); ++i)
        {
            if (i == slot.playing || slot.ownership[i].load (std::memory_order_acquire) != audioThread)
                continue;
            auto* shifter = slot.shifters[i].get();
            if (shifter == nullptr)
                continue;
            if (! shifter->isClean() && budget > 0)
            {
                // Once a shifter is clean, the rest of the slice goes to the next one.
                const auto owed = shifter->getSilenceStillToFeed();
                shifter->cleanSome (budget);
                budget -= std::min (budget, owed);
            }
            if (shifter->isClean() && shifter->hasGlided())
                slot.ownership[i].store (offered, std::memory_order_release);
        }
}
