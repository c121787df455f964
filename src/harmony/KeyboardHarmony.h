#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// Harmony from a keyboard: the voices sing the keys held on a MIDI keyboard (Notes), or the
// tones of the chord the keys last named around the note heard (Chord), or of the chord a band
// plays into the sidechain (Sidechain, by the same rule as Chord). Plain values and
// pure rules: nothing here allocates, locks or waits, so all of it runs on the audio thread.
namespace keyboardharmony
{
// The MIDI parameter's choices, in order.
enum class Mode
{
    off,
    notes,
    chord,
    sidechain
};

constexpr int numModes = 4;

// "Off", "Notes", "Chord", "Sidechain", as the editor shows them.
const char* modeName (Mode mode) noexcept;

// Case-insensitive "off", "notes", "chord" or "sidechain"; anything else has no value.
std::optional<Mode> parseMode (std::string_view name);

// The twelve pitch classes as bits: bit 0 is C, bit 11 is B.
using PitchClasses = std::uint16_t;

constexpr PitchClasses pitchClassBit (int midiNote) noexcept
{
    return (PitchClasses) (1u << (unsigned) (((midiNote % 12) + 12) % 12));
}

// The keys held on every MIDI channel, and the chord they last named.
class Keyboard
{
public:
    static constexpr int numNotes = 128;

    void reset() noexcept;

    // A key pressed names a new chord: the pitch classes of all the keys held with it. A key
    // released leaves the chord as it is, so it stays after every key is up (latch).
    void noteOn (int channel, int note) noexcept;
    void noteOff (int channel, int note) noexcept;
    // Every key of a channel up (All Notes Off, All Sound Off); the chord stays.
    void releaseChannel (int channel) noexcept;
    // Every key of every channel up; the chord stays.
    void releaseAll() noexcept { channelsHolding.fill (0); }

    // Reads one MIDI message's bytes: note on and off (a note on at velocity 0 is a note
    // off) and the two controllers above. Anything else is ignored. True when a key moved.
    bool handle (const std::uint8_t* bytes, int numBytes) noexcept;

    bool isHeld (int note) const noexcept;
    int numHeld() const noexcept;
    // The lowest and the highest key held, or -1 with none.
    int lowestHeld() const noexcept;
    int highestHeld() const noexcept;
    // The chord's pitch classes; 0 before any key was pressed.
    PitchClasses chord() const noexcept { return chordClasses; }

private:
    // Bit c of a note's entry: MIDI channel c holds that key.
    std::array<std::uint16_t, numNotes> channelsHolding {};
    PitchClasses chordClasses = 0;
};

// What one voice sings: `shift` semitones from the note heard (negative down), or nothing.
struct VoiceNote
{
    bool sounds;
    int shift;

    bool operator== (const VoiceNote& other) const noexcept
    {
        return sounds == other.sounds && (! sounds || shift == other.shift);
    }
};

struct VoiceNotes
{
    VoiceNote low, high;
};

// A shift more than an octave up or down taken to the nearest octave within one.
int withinAnOctave (int shift) noexcept;

// Notes: the lowest key held is the low voice's note and the highest the high voice's. A
// single key goes to the voice on its side of the note heard (at or above it, the high
// voice) and the other is silent; with no key held, or no note heard yet (-1), both are.
VoiceNotes notesModeVoices (int lowestKey, int highestKey, int heardNote) noexcept;

// Chord: the chord tone nearest to the note `intervalSemitones` above (`up`) or below the
// note heard, strictly on that side of it and at most an octave from it; on a tie the one
// further from the note heard. The chord must have a pitch class.
int chordToneShift (PitchClasses chord, int heardNote, int intervalSemitones, bool up) noexcept;
} // namespace keyboardharmony
