/*
 * Turns the bytes of a Standard MIDI File into a sorted list of key events at sample positions,
 * and deals that list out in blocks. readMidiFile loads the bytes and hands them to parseMidiFile,
 * which has checkedTracks validate the chunks and build a reduced copy, lets juce::MidiFile decode
 * that copy, then filters and sorts the events. A failure travels back as an empty optional with
 * its reason in error. BlockFeeder walks the finished list with a cursor that moves forward only,
 * so blocks must be asked for in rising order.
 */
#include "MidiInput.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace midiinput
{
namespace
{
std::uint32_t bigEndian32 (const std::uint8_t* p)
{
    // Each byte is widened before its shift: left as an int, a first byte of 0x80 or more would
    // run into the sign bit. The caller makes sure that four bytes are there.
    return ((std::uint32_t) p[0] << 24) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 8) | p[3];
}

int bigEndian16 (const std::uint8_t* p) { return (p[0] << 8) | p[1]; }

bool isChunkName (const std::uint8_t* p)
{
    return std::all_of (p, p + 4, [] (std::uint8_t c) { return c >= 0x20 && c <= 0x7e; });
}

bool movesKeys (const juce::MidiMessage& m) { return m.isNoteOnOrOff() || m.isAllNotesOff() || m.isAllSoundOff(); }

// JUCE's reader takes every chunk after the header for a track, reads a header as six bytes
// whatever length it gives, and fails on anything after the last track; so the file's
// structure is checked here, where a fault can be named, and the reader is handed the
// header and the track chunks alone. Chunks of other kinds are skipped, as the format
// asks, and whatever follows the last track declared is ignored.
std::optional<juce::MemoryBlock> checkedTracks (const juce::MemoryBlock& bytes, const juce::String& name,
                                                juce::String& error)
{
    const auto* data = static_cast<const std::uint8_t*> (bytes.getData());
    const auto size = bytes.getSize();
    const auto cutShort = [&] (const juce::String& what)
    {
        error = name + " is cut short: " + what;
        return std::nullopt;
    };

    // The size is tested first because the name and the length after it take eight bytes.
    if (size < 8 || bigEndian32 (data) != juce::ByteOrder::bigEndianInt ("MThd"))
    {
        error = name + " is not a Standard MIDI File (it does not begin with MThd)";
        return std::nullopt;
    }
    const auto headerLength = bigEndian32 (data + 4);
    if (headerLength < 6)
    {
        error = name + " has a malformed header: " + juce::String (headerLength) + " bytes long, not 6";
        return std::nullopt;
    }
    if (headerLength > size - 8)
        return cutShort ("its header needs " + juce::String (headerLength) + " bytes, " + juce::String (size - 8) +
                         " are left");

    const auto type = bigEndian16 (data + 8), tracks = bigEndian16 (data + 10), division = bigEndian16 (data + 12);
    if (type == 2)
    {
        error = name + " is a type 2 MIDI file (independent patterns); only types 0 and 1 are read";
        return std::nullopt;
    }
    if (type > 2 || (type == 0 && tracks != 1) || tracks == 0 || division == 0)
    {
        error = name + " has a malformed header: type " + juce::String (type) + ", " + juce::String (tracks) +
                " tracks, time division " + juce::String (division);
        return std::nullopt;
    }

    // The copy always gets a six-byte header: one that declares 10 bytes goes out with length 6
    // and bytes 8 to 13, and its last four are dropped.
    juce::MemoryOutputStream out;
    out.write (data, 4);
    out.writeIntBigEndian (6);
    out.write (data + 8, 6);

    int found = 0;
    for (std::size_t pos = 8 + headerLength; found < tracks;)
    {
        const auto which = "track " + juce::String (found + 1) + " of " + juce::String (tracks);
        // This comes before any subtraction because the sizes are unsigned: past the end, size -
        // pos would wrap to a huge number and pass the next test.
        if (pos >= size)
            return cutShort (juce::String (found) + " of its " + juce::String (tracks) + " tracks are there");
        if (size - pos < 8)
            return cutShort (which + " begins at byte " + juce::String (pos) + " with " + juce::String (size - pos) +
                             " of its chunk's 8 header bytes");
        if (! isChunkName (data + pos))
        {
            error = name + " has a malformed chunk at byte " + juce::String (pos) + " (no chunk name there)";
            return std::nullopt;
        }
        const auto length = bigEndian32 (data + pos + 4);
        const auto isTrack = bigEndian32 (data + pos) == juce::ByteOrder::bigEndianInt ("MTrk");
        // In a file of 100 bytes, a chunk at byte 80 has 100 - 80 - 8 = 12 bytes left for its
        // data, so a length of 13 is refused.
        if (length > size - pos - 8)
            return cutShort ((isTrack ? which : "a chunk") + " at byte " + juce::String (pos) + " needs " +
                             juce::String (length) + " bytes, " + juce::String (size - pos - 8) + " are left");
        if (isTrack)
        {
            out.write (data + pos, 8 + length);
            ++found;
        }
        pos += 8 + length;
    }
    return out.getMemoryBlock();
}
} // namespace

std::optional<Events> parseMidiFile (const juce::MemoryBlock& bytes, double sampleRate, const juce::String& name,
                                     juce::String& error)
{
    const auto tracks = checkedTracks (bytes, name, error);
    if (! tracks)
        return std::nullopt;

    juce::MidiFile file;
    // The stream reads the block in place (false: no copy), so tracks must stay alive until the
    // reader is done.
    juce::MemoryInputStream stream (*tracks, false);
    if (! file.readFrom (stream, false))
    {
        error = "cannot read " + name + " as a Standard MIDI File";
        return std::nullopt;
    }
    // The tempo events are needed here, so this has to run before the loop below leaves them out.
    file.convertTimestampTicksToSeconds();

    struct Keyed
    {
        TimedEvent event;
        int track, index;
    };
    std::vector<Keyed> keyed;
    for (int t = 0; t < file.getNumTracks(); ++t)
    {
        const auto& track = *file.getTrack (t);
        for (int i = 0; i < track.getNumEvents(); ++i)
        {
            const auto& m = track.getEventPointer (i)->message;
            // At 44100 Hz an event at 0.5 s falls on sample 22050; other times round to the
            // nearest sample.
            if (movesKeys (m))
                keyed.push_back ({ { (juce::int64) std::llround (m.getTimeStamp() * sampleRate), m }, t, i });
        }
    }
    // std::sort may swap equal elements, but track and index make every key different. isNoteOn is
    // false for a note-on of velocity 0, so that sorts with the releases.
    std::sort (keyed.begin(), keyed.end(),
               [] (const Keyed& a, const Keyed& b)
               {
                   return std::make_tuple (a.event.sample, a.event.message.isNoteOn(), a.track, a.index) <
                          std::make_tuple (b.event.sample, b.event.message.isNoteOn(), b.track, b.index);
               });

    Events events;
    events.reserve (keyed.size());
    for (auto& k : keyed)
        events.push_back (std::move (k.event));
    return events;
}

std::optional<Events> readMidiFile (const juce::File& file, double sampleRate, juce::String& error)
{
    juce::MemoryBlock bytes;
    if (! file.existsAsFile())
    {
        error = "no such MIDI file: " + file.getFullPathName();
        return std::nullopt;
    }
    if (! file.loadFileAsData (bytes))
    {
        error = "cannot read the MIDI file " + file.getFullPathName();
        return std::nullopt;
    }
    return parseMidiFile (bytes, sampleRate, file.getFullPathName(), error);
}

void BlockFeeder::fill (juce::int64 start, int length, juce::MidiBuffer& buffer)
{
    buffer.clear();
    // With start 512 and length 256, an event at 600 goes in at offset 88 and one at 768 waits for
    // the next call. An event from before start is not lost but goes in at offset 0.
    for (; next < events.size() && events[next].sample < start + length; ++next)
    {
        const auto& e = events[next];
        buffer.addEvent (e.message, (int) std::max<juce::int64> (0, e.sample - start));
    }
}
} // namespace midiinput
