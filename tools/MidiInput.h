#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

// A Standard MIDI File as the renderer plays it into the processor: the key events of all
// its tracks on one timeline, each at the sample where it falls at the render's rate.
namespace midiinput
{
struct TimedEvent
{
    juce::int64 sample;
    juce::MidiMessage message;
};

// Note on and off, All Sound Off and All Notes Off, in the order they sound: by sample, and
// at one sample a key released before one pressed (a key struck again at the moment it is
// let go stays down), then track by track, then as the file has them. Anything else in the
// file (tempo, controllers, text) moves no key, and is left out.
using Events = std::vector<TimedEvent>;

// Reads a type 0 or type 1 file from its bytes, with its tempo changes; `name` is what the
// reasons call it. On a file cut short, one that is no MIDI file or has a malformed chunk,
// or one of type 2, returns nothing and sets error to a one-line reason.
std::optional<Events> parseMidiFile (const juce::MemoryBlock& bytes, double sampleRate, const juce::String& name,
                                     juce::String& error);

std::optional<Events> readMidiFile (const juce::File& file, double sampleRate, juce::String& error);

// Hands the events out block by block, as a host does: those in [start, start + length)
// go into the block's buffer at their offset from start. Blocks come in order and follow
// each other without a gap.
class BlockFeeder
{
public:
    explicit BlockFeeder (const Events& eventsToPlay)
        : events (eventsToPlay)
    {
    }

    void fill (juce::int64 start, int length, juce::MidiBuffer& buffer);

private:
    const Events& events;
    std::size_t next = 0;
};
} // namespace midiinput
