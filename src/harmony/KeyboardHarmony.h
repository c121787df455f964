#pragma once

#include "engine/VoiceRatios.h"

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
    // The keys held, lowest first, at most `room` of them (the lowest); returns how many.
    int heldKeys (int* keys, int room) const noexcept;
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

// What every voice sings, in the processor's order of voices.
using VoiceNotes = std::array<VoiceNote, numVoices>;

// A voice as the rules see it: whether it sings at all, the shift its knob sets from the note
// heard (negative down, 0 in unison), and the farthest it reaches.
struct VoiceKnob
{
    bool on;
    int shift;
    int reach;
};
using VoiceKnobs = std::array<VoiceKnob, numVoices>;

// A shift more than `reach` semitones up or down taken by octaves to the nearest within it.
int withinReach (int shift, int reach = 12) noexcept;

// Notes: the keys held (`keys`, lowest first) go to the voices on in the order of their knobs'
// shifts, the lowest key to the voice set lowest. With at least as many keys as voices, the
// voices take keys spread evenly from the lowest to the highest (two voices: the lowest and the
// highest key). With fewer, each key goes to one voice, in order, a key below the note heard
// to a voice set below it and a key at or above it to one set above it (or in unison) wherever
// the order allows, each as near its knob's note as it can; the voices left over are silent
// (two voices and one key: the voice on the key's side sings it). With no key held, or no note
// heard yet (-1), every voice is silent.
VoiceNotes notesModeVoices (const int* keys, int numKeys, int heardNote, const VoiceKnobs& knobs) noexcept;

// Chord: the chord tone nearest to the note `knobShift` semitones from the note heard, strictly
// on that side of it (above for a shift up, below for one down) and at most `reach` from it; on
// a tie the one further from the note heard. A voice in unison (0) takes the chord tone nearest
// the note heard on either side, the note itself if it is one, on a tie the one below. The chord
// must have a pitch class.
int chordToneShift (PitchClasses chord, int heardNote, int knobShift, int reach = 12) noexcept;
} // namespace keyboardharmony
