#include "harmony/KeyboardHarmony.h"

#include <cctype>
#include <cstdlib>

namespace keyboardharmony
{
namespace
{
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
    channelsHolding[(std::size_t) note] = (std::uint16_t) (channelsHolding[(std::size_t) note] | (1u << channel));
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
    if (type == 0x90 && data2 > 0)
        noteOn (channel, data1);
    else if (type == 0x80 || type == 0x90)
        noteOff (channel, data1);
    else if (type == 0xb0 && (data1 == 120 || data1 == 123))
        releaseChannel (channel);
    else
        return false;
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

int withinAnOctave (int shift) noexcept
{
    while (shift > 12)
        shift -= 12;
    while (shift < -12)
        shift += 12;
    return shift;
}

VoiceNotes notesModeVoices (int lowestKey, int highestKey, int heardNote) noexcept
{
    constexpr VoiceNote silent { false, 0 };
    if (heardNote < 0 || lowestKey < 0 || highestKey < 0)
        return { silent, silent };

    const VoiceNote lowest { true, withinAnOctave (lowestKey - heardNote) };
    const VoiceNote highest { true, withinAnOctave (highestKey - heardNote) };
    if (lowestKey != highestKey)
        return { lowest, highest };
    return lowestKey >= heardNote ? VoiceNotes { silent, highest } : VoiceNotes { lowest, silent };
}

int chordToneShift (PitchClasses chord, int heardNote, int intervalSemitones, bool up) noexcept
{
    // Distance d from the note heard, 1 to 12 semitones on the voice's side; the larger d
    // wins a tie, which is the higher note above and the lower one below.
    auto best = 12;
    auto bestMiss = 1 << 30;
    const auto direction = up ? 1 : -1;
    for (int d = 1; d <= 12; ++d)
    {
        if ((chord & pitchClassBit (heardNote + direction * d)) == 0)
            continue;
        const auto miss = std::abs (d - intervalSemitones);
        if (miss <= bestMiss)
        {
            best = d;
            bestMiss = miss;
        }
    }
    return direction * best;
}
} // namespace keyboardharmony
