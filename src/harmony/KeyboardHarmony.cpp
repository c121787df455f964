/*
 * Keeps a bit per MIDI channel for each key, and the chord the keys last named, and turns keys or
 * chord into semitone shifts for the voices. Messages go through handle() to the methods that set
 * and clear those bits; a press rebuilds the chord, while a release leaves it alone.
 * notesModeVoices() needs its keys lowest first, as heldKeys() writes them, and chordToneShift()
 * takes pitch classes such as chord() returns. Both work from their arguments alone.
 */
#include "harmony/KeyboardHarmony.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace keyboardharmony
{
namespace
{
// Indexed by Mode's values, so the order must match the enum's.
constexpr const char* modeNames[numModes] = { "Off", "Notes", "Chord", "Sidechain" };

bool isValidNote (int note) noexcept { return note >= 0 && note < Keyboard::numNotes; }
bool isValidChannel (int channel) noexcept { return channel >= 0 && channel < 16; }
} // namespace

const char* modeName (Mode mode) noexcept
{
    const auto index = (int) mode;
    return index >= 0 && index < numModes ? modeNames[index] : "";
}

std::optional<Mode> parseMode (std::string_view name)
{
    for (int m = 0; m < numModes; ++m)
    {
        const std::string_view candidate { modeNames[m] };
        if (candidate.size() != name.size())
            continue;
        auto same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = std::tolower ((unsigned char) name[i]) == std::tolower ((unsigned char) candidate[i]);
        if (same)
            return (Mode) m;
    }
    return std::nullopt;
}

void Keyboard::reset() noexcept
{
    channelsHolding.fill (0);
    chordClasses = 0;
}

void Keyboard::noteOn (int channel, int note) noexcept
{
    if (! isValidNote (note) || ! isValidChannel (channel))
        return;
    // A bit per channel, not a count: a key pressed twice on one channel needs one note off, but a
    // key held on two channels stays held until both let go.
    channelsHolding[(std::size_t) note] = (std::uint16_t) (channelsHolding[(std::size_t) note] | (1u << channel));
    // Rebuilt from nothing, so keys already up drop out: with C, E and G held, letting go of E and
    // pressing A leaves C, G and A.
    chordClasses = 0;
    for (int n = 0; n < numNotes; ++n)
        if (channelsHolding[(std::size_t) n] != 0)
            chordClasses = (PitchClasses) (chordClasses | pitchClassBit (n));
}

void Keyboard::noteOff (int channel, int note) noexcept
{
    if (isValidNote (note) && isValidChannel (channel))
        channelsHolding[(std::size_t) note] = (std::uint16_t) (channelsHolding[(std::size_t) note] & ~(1u << channel));
}

void Keyboard::releaseChannel (int channel) noexcept
{
    if (isValidChannel (channel))
        for (auto& holding : channelsHolding)
            holding = (std::uint16_t) (holding & ~(1u << channel));
}

bool Keyboard::handle (const std::uint8_t* bytes, int numBytes) noexcept
{
    if (bytes == nullptr || numBytes < 3)
        return false;
    const auto type = bytes[0] & 0xf0;
    const auto channel = bytes[0] & 0x0f;
    const int data1 = bytes[1] & 0x7f, data2 = bytes[2] & 0x7f;
    // A note on at velocity 0 fails this test and falls to the note off branch below.
    if (type == 0x90 && data2 > 0)
        noteOn (channel, data1);
    else if (type == 0x80 || type == 0x90)
        noteOff (channel, data1);
    else if (type == 0xb0 && (data1 == 120 || data1 == 123))
        releaseChannel (channel);
    else
        return false;
    // Also true where the message left the keys as they were, such as a note off for a key already
    // up.
    return true;
}

bool Keyboard::isHeld (int note) const noexcept
{
    return isValidNote (note) && channelsHolding[(std::size_t) note] != 0;
}

int Keyboard::numHeld() const noexcept
{
    int count = 0;
    for (const auto holding : channelsHolding)
        count += holding != 0 ? 1 : 0;
    return count;
}

int Keyboard::lowestHeld() const noexcept
{
    for (int n = 0; n < numNotes; ++n)
        if (channelsHolding[(std::size_t) n] != 0)
            return n;
    return -1;
}

int Keyboard::highestHeld() const noexcept
{
    for (int n = numNotes - 1; n >= 0; --n)
        if (channelsHolding[(std::size_t) n] != 0)
            return n;
    return -1;
}

int Keyboard::heldKeys (int* keys, int room) const noexcept
{
    int count = 0;
    for (int n = 0; n < numNotes && count < room; ++n)
        if (channelsHolding[(std::size_t) n] != 0)
            keys[count++] = n;
    return count;
}

int withinReach (int shift, int reach) noexcept
{
    // With a reach of at least 12, a step of an octave cannot jump past the opposite limit, and
    // the pitch class is kept: at reach 12, 19 becomes 7.
    reach = std::max (12, reach);
    while (shift > reach)
        shift -= 12;
    while (shift < -reach)
        shift += 12;
    return shift;
}

VoiceNotes notesModeVoices (const int* keys, int numKeys, int heardNote, const VoiceKnobs& knobs) noexcept
{
    VoiceNotes notes {};
    for (auto& note : notes)
        note = { false, 0 };
    if (heardNote < 0 || keys == nullptr || numKeys < 1)
        return notes;

    // The voices on, set lowest first; a tie keeps the voices' order.
    std::array<int, numVoices> order {};
    int count = 0;
    for (int v = 0; v < numVoices; ++v)
        if (knobs[(std::size_t) v].on)
            order[(std::size_t) count++] = v;
    // An insertion sort: a handful of voices, and std::stable_sort may take a buffer from the heap.
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && knobs[(std::size_t) order[(std::size_t) j]].shift <
                                     knobs[(std::size_t) order[(std::size_t) (j - 1)]].shift;
             --j)
            std::swap (order[(std::size_t) j], order[(std::size_t) (j - 1)]);
    if (count == 0)
        return notes;

    const auto sing = [&] (int voice, int key) {
        notes[(std::size_t) voice] = { true, withinReach (key - heardNote, knobs[(std::size_t) voice].reach) };
    };

    if (numKeys >= count)
    {
        for (int j = 0; j < count; ++j)
        {
            // One voice takes the lowest key, which also avoids dividing by zero. Otherwise the
            // first and last voices get the outer keys: four keys and three voices give indices 0,
            // 2 (1.5 rounded up) and 3. As keys are no fewer than voices, no index repeats.
            const auto index = count == 1 ? 0 : (int) std::lround ((double) j * (numKeys - 1) / (count - 1));
            sing (order[(std::size_t) j], keys[index]);
        }
        return notes;
    }

    // Fewer keys than voices: of every way to give the keys to voices in order, the one whose
    // keys lie on their voices' sides of the note heard, and then nearest their knobs' notes.
    const auto cost = [&] (int voice, int key)
    {
        const auto shift = knobs[(std::size_t) voice].shift;
        const auto wrongSide = (key < heardNote && shift > 0) || (key >= heardNote && shift < 0);
        // The 1000 makes the side count before the distance. With 60 heard, key 64 costs 0 for a
        // voice at +4, but 1009 for one at -5.
        return (wrongSide ? 1000 : 0) + std::abs (key - (heardNote + shift));
    };
    auto bestCost = 1 << 30;
    unsigned bestChoice = 0;
    // Each bit of a choice stands for a voice in sorted order, and only choices with one bit per
    // key count. Keys are dealt upwards through the set bits, so voices never cross.
    for (unsigned choice = 0; choice < (1u << count); ++choice)
    {
        if (__builtin_popcount (choice) != numKeys)
            continue;
        auto total = 0;
        for (int j = 0, k = 0; j < count; ++j)
            if (choice & (1u << j))
                total += cost (order[(std::size_t) j], keys[k++]);
        // Strictly less, so a tie keeps the smaller mask: a single key equally near two voices
        // goes to the one set lower.
        if (total < bestCost)
        {
            bestCost = total;
            bestChoice = choice;
        }
    }
    for (int j = 0, k = 0; j < count; ++j)
        if (bestChoice & (1u << j))
            sing (order[(std::size_t) j], keys[k++]);
    return notes;
}

int chordToneShift (PitchClasses chord, int heardNote, int knobShift, int reach) noexcept
{
    // Trying -d first settles ties downwards: for C, E and G with D heard, C at -2 is returned
    // before E at +2 is tried.
    if (knobShift == 0)
    {
        // Unison: the note itself if the chord has it, else the nearest tone, the lower on a tie.
        for (int d = 0; d <= 12; ++d)
            for (const auto shift : { -d, d })
                if ((chord & pitchClassBit (heardNote + shift)) != 0)
                    return shift;
        return 0;
    }
    // Distance d from the note heard, 1 to `reach` semitones on the voice's side; the larger d
    // wins a tie, which is the higher note above and the lower one below.
    const auto up = knobShift > 0;
    const auto intervalSemitones = std::abs (knobShift);
    // An octave holds every pitch class, so a chord that has one always finds a tone in range.
    const auto farthest = std::max (12, reach);
    auto best = 12;
    auto bestMiss = 1 << 30;
    const auto direction = up ? 1 : -1;
    for (int d = 1; d <= farthest; ++d)
    {
        if ((chord & pitchClassBit (heardNote + direction * d)) == 0)
            continue;
        const auto miss = std::abs (d - intervalSemitones);
        // As d grows, "or equal" lets the farther tone replace an equal one: with 60 heard, a knob
        // at +4 and chord tones at 3 and 5, both miss by 1 and 5 wins.
        if (miss <= bestMiss)
        {
            best = d;
            bestMiss = miss;
        }
    }
    return direction * best;
}
} // namespace keyboardharmony
