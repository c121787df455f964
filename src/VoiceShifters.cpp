#include "VoiceShifters.h"

#include <algorithm>
#include <cstring>

void VoiceShifters::HeldInput::append (const float* samples, std::size_t n) noexcept
{
    if (n >= limit)
    {
        std::copy_n (samples + (n - limit), limit, storage.begin());
        count = limit;
        return;
    }
    // Only the latest `limit` samples are ever needed: when the storage is full they move
    // to its front, which happens at most once a latency.
    if (count + n > storage.size())
    {
        const auto keep = std::min (count, limit - n);
        std::memmove (storage.data(), storage.data() + (count - keep), keep * sizeof (float));
        count = keep;
    }
    std::copy_n (samples, n, storage.begin() + (std::ptrdiff_t) count);
    count += n;
}

void VoiceShifters::prepare (int sampleRate, int numChannels, float lowScale, float highScale, bool smoothPitchChanges)
{
    const std::lock_guard<std::mutex> lock (lifeLock);
    slots.clear();
    heldInputs.clear();
    rate = sampleRate;
    smooth = smoothPitchChanges;

    std::vector<Slot> built ((std::size_t) (2 * numChannels));
    for (std::size_t s = 0; s < built.size(); ++s)
    {
        auto& slot = built[s];
        slot.scale = scaleOfSlot (s, lowScale, highScale);
        slot.shifters[0] = std::make_unique<Shifter> (sampleRate, 1, slot.scale, smoothPitchChanges);
        slot.states[0].store (playing, std::memory_order_relaxed);
        slot.current = 0;
        // The ready ones are started at whatever scale a change asks for; one with the
        // rate's latency can take any of the voices' scales.
        for (std::size_t i = 1; i < shiftersPerSlot; ++i)
        {
            slot.shifters[i] = std::make_unique<Shifter> (sampleRate, 1, 1.0f);
            slot.states[i].store (ready, std::memory_order_relaxed);
        }
    }
    rateLatency = built[0].shifters[1]->getLatencySamples();

    std::vector<HeldInput> held ((std::size_t) numChannels);
    for (auto& h : held)
    {
        h.limit = (std::size_t) rateLatency;
        h.storage.assign (2 * h.limit, 0.0f);
    }
    slots.swap (built);
    heldInputs.swap (held);
}

void VoiceShifters::release() noexcept
{
    const std::lock_guard<std::mutex> lock (lifeLock);
    slots.clear();
    heldInputs.clear();
}

bool VoiceShifters::maintain()
{
    const std::lock_guard<std::mutex> lock (lifeLock);
    auto built = false;
    for (auto& slot : slots)
        for (std::size_t i = 0; i < shiftersPerSlot; ++i)
        {
            if (slot.states[i].load (std::memory_order_acquire) != spent)
                continue;
            // The old one goes first, so that an instance never holds more shifters than
            // it was prepared with, and memory stays flat through any number of changes.
            slot.shifters[i].reset();
            try
            {
                slot.shifters[i] = std::make_unique<Shifter> (rate, 1, 1.0f);
            }
            catch (...)
            {
                // Stays spent, to be tried again; the voice waits, silent, meanwhile.
                continue;
            }
            slot.states[i].store (ready, std::memory_order_release);
            built = true;
        }
    return built;
}

int VoiceShifters::getLatencySamples() const noexcept
{
    auto latency = 0;
    for (std::size_t s = 0; s < std::min<std::size_t> (slots.size(), 2); ++s)
    {
        const auto& slot = slots[s];
        latency = std::max (latency, slot.current >= 0 ? slot.shifters[(std::size_t) slot.current]->getLatencySamples()
                                                       : rateLatency);
    }
    return latency;
}

bool VoiceShifters::isWaiting() const noexcept
{
    return std::any_of (slots.begin(), slots.end(), [] (const Slot& slot) { return slot.current < 0; });
}

bool VoiceShifters::change (float lowScale, float highScale, bool smoothPitchChanges) noexcept
{
    if (slots.empty() || ! Shifter::keepsRateLatency (lowScale) || ! Shifter::keepsRateLatency (highScale))
        return false;

    // Voices that have heard nothing yet at these very scales are already what a restart
    // would make: a change pending at preparation then costs no shifter.
    auto alreadyThere = smoothPitchChanges == smooth;
    for (std::size_t s = 0; s < slots.size() && alreadyThere; ++s)
    {
        const auto& slot = slots[s];
        alreadyThere = slot.current >= 0 && slot.shifters[(std::size_t) slot.current]->isUnheard() &&
                       slot.scale == scaleOfSlot (s, lowScale, highScale);
    }
    if (alreadyThere)
        return true;

    smooth = smoothPitchChanges;
    for (auto& held : heldInputs)
        held.count = 0;
    for (std::size_t s = 0; s < slots.size(); ++s)
    {
        auto& slot = slots[s];
        if (slot.current >= 0)
            slot.states[(std::size_t) slot.current].store (spent, std::memory_order_release);
        slot.current = -1;
        slot.scale = scaleOfSlot (s, lowScale, highScale);
        startIfReady (slot, heldInputs[s / 2]);
    }
    return true;
}

void VoiceShifters::startIfReady (Slot& slot, const HeldInput& held) noexcept
{
    for (std::size_t i = 0; i < shiftersPerSlot; ++i)
    {
        if (slot.states[i].load (std::memory_order_acquire) != ready)
            continue;
        // A shifter that refuses the scale stays ready for another change; the voice
        // stays silent, as a restart would leave it if none could be built.
        if (! slot.shifters[i]->start (slot.scale, smooth, held.latest(), held.heldCount()))
            continue;
        slot.states[i].store (playing, std::memory_order_relaxed);
        slot.current = (int) i;
        return;
    }
}

void VoiceShifters::glide (float lowScale, float highScale) noexcept
{
    for (std::size_t s = 0; s < slots.size(); ++s)
    {
        auto& slot = slots[s];
        const auto scale = scaleOfSlot (s, lowScale, highScale);
        // A voice still waiting has sounded nothing: it starts at the new scale.
        if (slot.current < 0 || slot.shifters[(std::size_t) slot.current]->glideTo (scale))
            slot.scale = scale;
    }
}

void VoiceShifters::process (int channel, const float* input, float* low, float* high, int numSamples) noexcept
{
    auto& held = heldInputs[(std::size_t) channel];
    float* const outputs[] = { low, high };
    auto waiting = false;
    for (std::size_t v = 0; v < 2; ++v)
    {
        auto& slot = slots[(std::size_t) (2 * channel) + v];
        if (slot.current < 0)
            startIfReady (slot, held);
        if (slot.current < 0)
        {
            waiting = true;
            std::fill_n (outputs[v], std::max (numSamples, 0), 0.0f);
            continue;
        }
        const float* const in[] = { input };
        float* const out[] = { outputs[v] };
        slot.shifters[(std::size_t) slot.current]->process (in, out, numSamples);
    }
    if (waiting && input != nullptr && numSamples > 0)
        held.append (input, (std::size_t) numSamples);
}
