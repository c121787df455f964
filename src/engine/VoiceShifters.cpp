#include "engine/VoiceShifters.h"

#include "engine/RubberBandMemory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

namespace
{
// A semitone on from a scale, the way the knob last moved, kept within the scales that
// keep the rate's latency.
float nextStep (float scale, float previous) noexcept
{
    const auto step = std::exp2 ((scale >= previous ? 1.0f : -1.0f) / 12.0f);
    const auto next = scale * step;
    return FastRubberBandPitchShifter::keepsRateLatency (next) ? next : scale / step;
}
} // namespace

bool VoiceShifters::buildReady (Slot& slot, std::size_t i, float scale, bool smoothPitchChanges)
{
    try
    {
        // Used again where it can be, its stretcher built anew in its own region; else the old
        // one goes first, so that an instance never holds more shifters than it was prepared
        // with.
        if (slot.shifters[i] == nullptr || ! slot.shifters[i]->recycle (scale, smoothPitchChanges))
        {
            slot.shifters[i].reset();
            slot.shifters[i] = makeShifter (scale, smoothPitchChanges);
        }
    }
    catch (...)
    {
        // Stays spent, to be tried again; a voice that needs it waits, silent, meanwhile.
        slot.shifters[i].reset();
        return false;
    }
    slot.builtScales[i].store (scale, std::memory_order_relaxed);
    slot.builtSmooth[i].store (smoothPitchChanges, std::memory_order_relaxed);
    slot.states[i].store (ready, std::memory_order_release);
    return true;
}

std::unique_ptr<FastRubberBandPitchShifter> VoiceShifters::makeShifter (float scale, bool smoothPitchChanges) const
{
    auto built = std::make_unique<Shifter> (rate, 1, scale, smoothPitchChanges);
    built->warmUp();
    return built;
}

void VoiceShifters::prepare (int sampleRate, int numChannels, const VoiceRatios& scales, const VoicesOn& on,
                             bool smoothPitchChanges)
{
    const std::lock_guard<std::mutex> lock (lifeLock);
    slots.clear();
    heldInputs.clear();
    rate = sampleRate;
    smooth = smoothPitchChanges;
    smoothWanted.store (smooth, std::memory_order_relaxed);

    std::vector<Slot> built ((std::size_t) (numVoices * numChannels));
    for (std::size_t s = 0; s < built.size(); ++s)
    {
        auto& slot = built[s];
        slot.scale = scaleOfSlot (s, scales);
        if (! on[s % (std::size_t) numVoices])
        {
            // Built when the voice is switched on.
            slot.inUse.store (false, std::memory_order_relaxed);
            for (auto& state : slot.states)
                state.store (spent, std::memory_order_relaxed);
            slot.wantedScale.store (slot.scale, std::memory_order_relaxed);
            slot.nextScale.store (slot.scale, std::memory_order_relaxed);
            continue;
        }
        slot.shifters[0] = makeShifter (slot.scale, smoothPitchChanges);
        slot.states[0].store (playing, std::memory_order_relaxed);
        slot.current = 0;
        slot.wantedScale.store (slot.scale, std::memory_order_relaxed);
        slot.nextScale.store (nextStep (slot.scale, slot.scale), std::memory_order_relaxed);
        if (! Shifter::keepsRateLatency (slot.scale))
            slot.nextScale.store (1.0f, std::memory_order_relaxed);
        // Ready for the other knob's change and for this one's next step.
        for (std::size_t i = 1; i < shiftersPerSlot; ++i)
        {
            slot.states[i].store (spent, std::memory_order_relaxed);
            const auto scale = i == 1 && Shifter::keepsRateLatency (slot.scale)
                                   ? slot.scale
                                   : slot.nextScale.load (std::memory_order_relaxed);
            if (! buildReady (slot, i, scale, smoothPitchChanges))
                throw std::bad_alloc();
        }
    }
    rateLatency = (int) Shifter::latencyForRate (sampleRate);
    longestExactWait = (std::size_t) rateLatency / 4;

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
    // What the stretchers' resamplers let go of on the audio thread is freed here.
    rubberbandmemory::releaseDeferred();
    const std::lock_guard<std::mutex> lock (lifeLock);
    const auto mode = smoothWanted.load (std::memory_order_relaxed);
    auto builtAny = false;

    // Waiting voices first, at the scale they wait for; then every voice's shifters ready
    // for the next change.
    for (auto& slot : slots)
        if (! slot.inUse.load (std::memory_order_acquire))
            emptySlot (slot);
    for (const auto waitingOnly : { true, false })
        for (auto& slot : slots)
        {
            if (! slot.inUse.load (std::memory_order_acquire))
                continue;
            if (waitingOnly && ! slot.waiting.load (std::memory_order_acquire))
                continue;
            const float wanted[] = { slot.wantedScale.load (std::memory_order_relaxed),
                                     slot.nextScale.load (std::memory_order_relaxed) };
            const auto wants = waitingOnly ? 1 : 2;

            // Ready ones already at a wanted scale stay; others go, to be built anew.
            std::array<bool, shiftersPerSlot> kept {};
            std::array<bool, 2> met {};
            for (int w = 0; w < wants; ++w)
                for (std::size_t i = 0; i < shiftersPerSlot && ! met[(std::size_t) w]; ++i)
                    if (! kept[i] && slot.states[i].load (std::memory_order_acquire) == ready &&
                        slot.builtScales[i].load (std::memory_order_relaxed) == wanted[w] &&
                        slot.builtSmooth[i].load (std::memory_order_relaxed) == mode)
                        kept[i] = met[(std::size_t) w] = true;

            for (int w = 0; w < wants; ++w)
            {
                if (met[(std::size_t) w] || ! Shifter::keepsRateLatency (wanted[w]))
                    continue;
                for (std::size_t i = 0; i < shiftersPerSlot; ++i)
                {
                    if (kept[i])
                        continue;
                    // A ready one at a scale no longer wanted is taken back, unless the
                    // audio thread has just started it.
                    auto state = slot.states[i].load (std::memory_order_acquire);
                    if (state == ready && slot.states[i].compare_exchange_strong (state, spent))
                        state = spent;
                    if (state != spent)
                        continue;
                    kept[i] = true;
                    builtAny = buildReady (slot, i, wanted[w], mode) || builtAny;
                    break;
                }
            }
            // Any place still spent is built at the voice's own scale.
            if (! waitingOnly)
                for (std::size_t i = 0; i < shiftersPerSlot; ++i)
                    if (slot.states[i].load (std::memory_order_acquire) == spent &&
                        Shifter::keepsRateLatency (wanted[0]))
                        builtAny = buildReady (slot, i, wanted[0], mode) || builtAny;
        }
#if defined(__GLIBC__)
    // The allocator keeps what a freed stretcher held for the next one, but its pages
    // stay resident in between and, over thousands of changes, in more places than one
    // stretcher needs; handing the free pages back keeps the process's size flat.
    if (builtAny)
        malloc_trim (0);
#endif
    return builtAny;
}

void VoiceShifters::emptySlot (Slot& slot) noexcept
{
    // The audio thread hands a voice's playing shifter over before it marks the voice off, and
    // takes none of a voice that is off; a ready one is taken back first, in case the voice has
    // just been switched on again and the audio thread is starting it.
    for (std::size_t i = 0; i < shiftersPerSlot; ++i)
    {
        auto state = slot.states[i].load (std::memory_order_acquire);
        if (state == ready && slot.states[i].compare_exchange_strong (state, spent))
            state = spent;
        if (state == spent)
            slot.shifters[i].reset();
    }
}

int VoiceShifters::getLatencySamples() const noexcept
{
    auto latency = 0;
    auto anyOn = false;
    for (std::size_t s = 0; s < std::min<std::size_t> (slots.size(), numVoices); ++s)
    {
        const auto& slot = slots[s];
        if (! slot.inUse.load (std::memory_order_relaxed))
            continue;
        anyOn = true;
        latency = std::max (latency, slot.current >= 0 ? slot.shifters[(std::size_t) slot.current]->getLatencySamples()
                                                       : rateLatency);
    }
    return anyOn ? latency : rateLatency;
}

bool VoiceShifters::isWaiting() const noexcept
{
    return std::any_of (slots.begin(), slots.end(),
                        [] (const Slot& slot)
                        { return slot.current < 0 && slot.inUse.load (std::memory_order_relaxed); });
}

bool VoiceShifters::change (const VoiceRatios& scales, bool smoothPitchChanges) noexcept
{
    if (slots.empty())
        return false;
    for (std::size_t v = 0; v < (std::size_t) numVoices; ++v)
        if (slots[v].inUse.load (std::memory_order_relaxed) && ! Shifter::keepsRateLatency (scales[v]))
            return false;

    // A voice off only keeps its scale, for when it is switched on.
    for (std::size_t s = 0; s < slots.size(); ++s)
        if (! slots[s].inUse.load (std::memory_order_relaxed))
        {
            slots[s].scale = scaleOfSlot (s, scales);
            slots[s].wantedScale.store (slots[s].scale, std::memory_order_relaxed);
        }

    // Voices that have heard nothing yet at these very scales are already what a restart
    // would make: a change pending at preparation then costs no shifter.
    auto alreadyThere = smoothPitchChanges == smooth;
    for (std::size_t s = 0; s < slots.size() && alreadyThere; ++s)
    {
        const auto& slot = slots[s];
        alreadyThere = ! slot.inUse.load (std::memory_order_relaxed) ||
                       (slot.current >= 0 && slot.shifters[(std::size_t) slot.current]->isUnheard() &&
                        slot.scale == scaleOfSlot (s, scales));
    }
    if (alreadyThere)
        return true;

    smooth = smoothPitchChanges;
    smoothWanted.store (smooth, std::memory_order_relaxed);
    for (auto& held : heldInputs)
        held.count = 0;
    for (std::size_t s = 0; s < slots.size(); ++s)
    {
        auto& slot = slots[s];
        if (! slot.inUse.load (std::memory_order_relaxed))
            continue;
        const auto scale = scaleOfSlot (s, scales);
        if (slot.current >= 0)
            slot.states[(std::size_t) slot.current].store (spent, std::memory_order_release);
        slot.current = -1;
        if (scale != slot.scale)
            slot.nextScale.store (nextStep (scale, slot.scale), std::memory_order_relaxed);
        slot.scale = scale;
        slot.wantedScale.store (scale, std::memory_order_relaxed);
        startIfReady (slot, heldInputs[s / (std::size_t) numVoices], false);
    }
    return true;
}

void VoiceShifters::setVoicesOn (const VoicesOn& on) noexcept
{
    for (std::size_t s = 0; s < slots.size(); ++s)
    {
        auto& slot = slots[s];
        const auto wanted = on[s % (std::size_t) numVoices];
        if (slot.inUse.load (std::memory_order_relaxed) == wanted)
            continue;
        if (! wanted)
        {
            if (slot.current >= 0)
                slot.states[(std::size_t) slot.current].store (spent, std::memory_order_release);
            slot.current = -1;
            slot.waiting.store (false, std::memory_order_relaxed);
            slot.inUse.store (false, std::memory_order_release);
            continue;
        }
        // The input held for the channel is what its waiting voices have answered with silence;
        // with none waiting, the new voice starts from what comes now.
        const auto channel = s / (std::size_t) numVoices;
        auto othersWaiting = false;
        for (std::size_t v = 0; v < (std::size_t) numVoices; ++v)
        {
            const auto& other = slots[channel * (std::size_t) numVoices + v];
            othersWaiting = othersWaiting || (other.inUse.load (std::memory_order_relaxed) && other.current < 0);
        }
        if (! othersWaiting)
            heldInputs[channel].count = 0;
        slot.current = -1;
        slot.wantedScale.store (slot.scale, std::memory_order_relaxed);
        slot.nextScale.store (nextStep (slot.scale, slot.scale), std::memory_order_relaxed);
        slot.inUse.store (true, std::memory_order_release);
        startIfReady (slot, heldInputs[channel], false);
    }
}

void VoiceShifters::startIfReady (Slot& slot, const HeldInput& held, bool anyScale) noexcept
{
    for (const auto exact : { true, false })
    {
        if (! exact && ! anyScale)
            break;
        for (std::size_t i = 0; i < shiftersPerSlot; ++i)
        {
            auto state = slot.states[i].load (std::memory_order_acquire);
            if (state != ready)
                continue;
            const auto builtScale = slot.builtScales[i].load (std::memory_order_relaxed);
            const auto builtSmooth = slot.builtSmooth[i].load (std::memory_order_relaxed);
            if (exact ? (builtScale != slot.scale || builtSmooth != smooth)
                      : ! Shifter::startsWithoutResizing (builtScale, builtSmooth, slot.scale, smooth))
                continue;
            if (! slot.states[i].compare_exchange_strong (state, playing))
                continue;
            if (! slot.shifters[i]->start (slot.scale, smooth, held.latest(), held.heldCount()))
            {
                // Refused (it cannot take the scale): it goes back to be built anew, and
                // the voice stays silent, as a restart would leave it if none could be built.
                slot.states[i].store (spent, std::memory_order_release);
                continue;
            }
            slot.current = (int) i;
            slot.waiting.store (false, std::memory_order_relaxed);
            return;
        }
    }
    slot.waiting.store (true, std::memory_order_release);
}

void VoiceShifters::glide (const VoiceRatios& scales) noexcept
{
    for (std::size_t s = 0; s < slots.size(); ++s)
    {
        auto& slot = slots[s];
        const auto scale = scaleOfSlot (s, scales);
        // A voice still waiting, or off, has sounded nothing: it starts at the new scale.
        if (slot.current < 0)
        {
            slot.scale = scale;
            slot.wantedScale.store (scale, std::memory_order_relaxed);
        }
        else if (slot.shifters[(std::size_t) slot.current]->glideTo (scale))
            slot.scale = scale;
    }
}

void VoiceShifters::process (int channel, const float* input, float* const* outputs, int numSamples) noexcept
{
    auto& held = heldInputs[(std::size_t) channel];
    auto waiting = false;
    for (std::size_t v = 0; v < (std::size_t) numVoices; ++v)
    {
        auto& slot = slots[(std::size_t) (numVoices * channel) + v];
        if (! slot.inUse.load (std::memory_order_relaxed) || outputs[v] == nullptr)
            continue;
        if (slot.current < 0)
            startIfReady (slot, held, held.heldCount() + (std::size_t) std::max (numSamples, 0) > longestExactWait);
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
