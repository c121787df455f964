#include "MidiInput.h"

#include <gtest/gtest.h>

#include <functional>

// Standard MIDI Files written here with JUCE's writer, read back as the renderer reads them.
namespace
{
using midiinput::Events;

struct Key
{
    int track;
    double tick;
    juce::MidiMessage message;
};

juce::MemoryBlock writeFile (int type, int ticksPerQuarter, int numTracks, const std::vector<Key>& keys)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerQuarter);
    std::vector<juce::MidiMessageSequence> tracks ((size_t) numTracks);
    for (const auto& k : keys)
        tracks[(size_t) k.track].addEvent (juce::MidiMessage (k.message, k.tick));
    for (auto& t : tracks)
    {
        t.sort();
        file.addTrack (t);
    }
    juce::MemoryOutputStream out;
    EXPECT_TRUE (file.writeTo (out, type));
    return out.getMemoryBlock();
}

Key tempo (int track, double tick, int microsecondsPerQuarter)
{
    return { track, tick, juce::MidiMessage::tempoMetaEvent (microsecondsPerQuarter) };
}
Key on (int track, double tick, int note) { return { track, tick, juce::MidiMessage::noteOn (1, note, 0.8f) }; }
Key off (int track, double tick, int note) { return { track, tick, juce::MidiMessage::noteOff (1, note) }; }

// "on 60 @ 24000": what a reading holds, one event a line, for the failures to show.
juce::String describe (const Events& events)
{
    juce::String text;
    for (const auto& e : events)
        text << e.message.getDescription() << " @ " << juce::String (e.sample) << "\n";
    return text;
}

std::optional<Events> parse (const juce::MemoryBlock& bytes, double rate, juce::String& error)
{
    return midiinput::parseMidiFile (bytes, rate, "test.mid", error);
}

struct Expected
{
    juce::int64 sample;
    int note; // -1 for a controller
    bool on;
};
} // namespace

// Types 0 and 1, the default tempo, tempo changes in the first track taking effect for the
// others, a change mid-file, SMPTE time: each key at the sample its time falls on. What
// moves no key (a volume controller, the tempo itself) is left out, and at one sample a
// key let go comes before one pressed, whichever track it is in.
TEST (MidiInput, EveryKeyLandsOnTheSampleItsTimeFallsOn)
{
    const struct
    {
        const char* name;
        int type, ticksPerQuarter, tracks;
        std::vector<Key> keys;
        double rate;
        std::vector<Expected> expected;
    } cases[] = {
        // 120 bpm when no tempo is given: a quarter is half a second.
        { "type 0 at the default tempo",
          0,
          480,
          1,
          { on (0, 0, 60), off (0, 480, 60), on (0, 960, 64), off (0, 1200, 64) },
          48000.0,
          { { 0, 60, true }, { 24000, 60, false }, { 48000, 64, true }, { 60000, 64, false } } },
        { "type 1, the tempo map in the first track",
          1,
          96,
          3,
          { tempo (0, 0, 750000), on (1, 96, 57), on (2, 32, 64), off (1, 192, 57), off (2, 192, 64) },
          44100.0,
          { { 11025, 64, true }, { 33075, 57, true }, { 66150, 57, false }, { 66150, 64, false } } },
        // Two quarters at 120 bpm, then 60 bpm: tick 1440 is 1 s + 480 ticks of 1/480 s.
        { "a tempo change mid-file",
          1,
          480,
          2,
          { tempo (0, 0, 500000), tempo (0, 960, 1000000), on (1, 480, 60), on (1, 1440, 62), off (1, 1920, 62) },
          48000.0,
          { { 24000, 60, true }, { 96000, 62, true }, { 144000, 62, false } } },
        { "a tempo change mid-file, at 44.1 kHz",
          1,
          480,
          2,
          { tempo (0, 0, 500000), tempo (0, 960, 1000000), on (1, 1440, 62) },
          44100.0,
          { { 88200, 62, true } } },
        // A tick a sample: 480 ticks a quarter at 10 ms a quarter, 48 kHz.
        { "a tick a sample",
          0,
          480,
          1,
          { tempo (0, 0, 10000), on (0, 33299, 60), on (0, 33300, 61), off (0, 33301, 60) },
          48000.0,
          { { 33299, 60, true }, { 33300, 61, true }, { 33301, 60, false } } },
        { "controllers: all notes off and all sound off kept, volume left out",
          0,
          480,
          1,
          { { 0, 0, juce::MidiMessage::controllerEvent (1, 7, 100) },
            { 0, 240, juce::MidiMessage::allNotesOff (1) },
            { 0, 480, juce::MidiMessage::allSoundOff (2) } },
          48000.0,
          { { 12000, -1, false }, { 24000, -1, false } } },
        { "a key let go before one pressed at the same moment, across tracks",
          1,
          480,
          3,
          { on (1, 0, 60), on (1, 480, 67), off (2, 480, 60), on (2, 0, 60) },
          48000.0,
          { { 0, 60, true }, { 0, 60, true }, { 24000, 60, false }, { 24000, 67, true } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String error;
        const auto events = parse (writeFile (c.type, c.ticksPerQuarter, c.tracks, c.keys), c.rate, error);
        ASSERT_TRUE (events.has_value()) << error;
        ASSERT_EQ (events->size(), c.expected.size()) << describe (*events);
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            const auto& e = (*events)[i];
            const auto& want = c.expected[i];
            EXPECT_EQ (e.sample, want.sample) << describe (*events);
            if (want.note >= 0)
            {
                EXPECT_EQ (e.message.getNoteNumber(), want.note) << describe (*events);
                EXPECT_EQ (e.message.isNoteOn(), want.on) << describe (*events);
            }
            else
                EXPECT_TRUE (e.message.isAllNotesOff() || e.message.isAllSoundOff()) << describe (*events);
        }
    }
}

// SMPTE time: 25 frames a second of 40 ticks, so a tick is a millisecond whatever the tempo.
TEST (MidiInput, SmpteTimeIgnoresTheTempo)
{
    juce::MidiFile file;
    file.setTicksPerQuarterNote (96);
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::tempoMetaEvent (250000), 0.0);
    track.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 1234.0);
    file.addTrack (track);
    juce::MemoryOutputStream out;
    ASSERT_TRUE (file.writeTo (out, 0));
    // The header's division made SMPTE by hand: -25 frames (0xE7), 40 ticks a frame. The
    // framework's setSmpteTimeFormat shifts a negative number, which is undefined.
    auto bytes = out.getMemoryBlock();
    ASSERT_GE (bytes.getSize(), 14u);
    bytes[12] = (char) 0xE7;
    bytes[13] = (char) 40;
    juce::String error;
    const auto events = parse (bytes, 48000.0, error);
    ASSERT_TRUE (events.has_value()) << error;
    ASSERT_EQ (events->size(), 1u);
    EXPECT_EQ (events->front().sample, 59232); // 1.234 s
}

// The renderer hands each block the events that fall in it, at their offset from its first
// sample; blocks of 333 put keys on either side of a boundary, and the last, short block
// gets its own.
TEST (MidiInput, EachBlockGetsItsEventsAtTheirOffsets)
{
    const juce::int64 samples[] = { 0, 1, 332, 333, 333, 665, 666, 998, 1000 };
    Events events;
    for (const auto s : samples)
        events.push_back ({ s, juce::MidiMessage::noteOn (1, 40 + (int) events.size(), 1.0f) });

    const struct
    {
        int blockSize;
        juce::int64 length;
    } cases[] = { { 333, 1001 }, { 1, 1001 }, { 512, 1001 }, { 1001, 1001 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.blockSize);
        midiinput::BlockFeeder feeder (events);
        juce::MidiBuffer buffer;
        size_t seen = 0;
        for (juce::int64 start = 0; start < c.length; start += c.blockSize)
        {
            const auto n = (int) std::min<juce::int64> (c.blockSize, c.length - start);
            feeder.fill (start, n, buffer);
            for (const auto metadata : buffer)
            {
                ASSERT_LT (seen, events.size());
                const auto& want = events[seen++];
                EXPECT_EQ (start + metadata.samplePosition, want.sample);
                EXPECT_LT (metadata.samplePosition, n);
                EXPECT_EQ (metadata.getMessage().getNoteNumber(), want.message.getNoteNumber()) << "in order";
            }
        }
        EXPECT_EQ (seen, events.size());
    }
}

namespace
{
juce::MemoryBlock twoTrackFile()
{
    return writeFile (1, 480, 2, { tempo (0, 0, 500000), on (1, 0, 60), off (1, 480, 60) });
}

std::uint8_t* bytesOf (juce::MemoryBlock& block) { return static_cast<std::uint8_t*> (block.getData()); }

// Where the second chunk after the header begins in twoTrackFile(): 14 + 8 + the first's length.
size_t secondTrackAt (juce::MemoryBlock& block)
{
    const auto* p = bytesOf (block) + 18;
    return 22 + (size_t) ((p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]);
}

juce::MemoryBlock concatenated (const juce::MemoryBlock& a, const void* extra, size_t size)
{
    auto joined = a;
    joined.append (extra, size);
    return joined;
}
} // namespace

// A file cut short, one that is no MIDI file, a malformed chunk or header, and type 2 are
// refused with a reason. JUCE's reader refuses a cut file too, but cannot say why, and
// refuses files the format allows (a longer header, a chunk of another kind, bytes after the
// last track), which are read here.
TEST (MidiInput, DamagedFilesAreRefusedWithAReasonAndOddButValidOnesRead)
{
    const auto good = twoTrackFile();
    const struct
    {
        const char* name;
        std::function<juce::MemoryBlock (juce::MemoryBlock)> damage;
        const char* reason; // nullptr: read, with the good file's two keys
    } cases[] = {
        { "as written", [] (juce::MemoryBlock b) { return b; }, nullptr },
        { "cut mid-track", [] (juce::MemoryBlock b) { return juce::MemoryBlock (b.getData(), b.getSize() - 5); },
          "test.mid is cut short: track 2 of 2 at byte " },
        { "cut after the first track",
          [] (juce::MemoryBlock b) { return juce::MemoryBlock (b.getData(), secondTrackAt (b)); },
          "test.mid is cut short: 1 of its 2 tracks are there" },
        { "cut in a chunk's header",
          [] (juce::MemoryBlock b) { return juce::MemoryBlock (b.getData(), secondTrackAt (b) + 5); },
          "test.mid is cut short: track 2 of 2 begins at byte " },
        { "cut in the file's header", [] (juce::MemoryBlock b) { return juce::MemoryBlock (b.getData(), 11); },
          "test.mid is cut short: its header needs 6 bytes, 3 are left" },
        { "not a MIDI file", [] (juce::MemoryBlock) { return juce::MemoryBlock ("RIFF....WAVEfmt ", 16); },
          "test.mid is not a Standard MIDI File" },
        { "empty", [] (juce::MemoryBlock) { return juce::MemoryBlock(); }, "test.mid is not a Standard MIDI File" },
        { "a chunk with no name",
          [] (juce::MemoryBlock b)
          {
              std::fill_n (bytesOf (b) + secondTrackAt (b), 4, 0);
              return b;
          },
          "test.mid has a malformed chunk at byte " },
        { "type 2",
          [] (juce::MemoryBlock b)
          {
              bytesOf (b)[9] = 2;
              return b;
          },
          "test.mid is a type 2 MIDI file (independent patterns); only types 0 and 1 are read" },
        { "type 0 with two tracks",
          [] (juce::MemoryBlock b)
          {
              bytesOf (b)[9] = 0;
              return b;
          },
          "test.mid has a malformed header: type 0, 2 tracks" },
        { "a header of 8 bytes",
          [] (juce::MemoryBlock b)
          {
              juce::MemoryBlock longer (b.getData(), 14);
              bytesOf (longer)[7] = 8;
              const std::uint8_t padding[2] = {};
              longer.append (padding, 2);
              longer.append (bytesOf (b) + 14, b.getSize() - 14);
              return longer;
          },
          nullptr },
        { "a chunk of another kind before the second track",
          [] (juce::MemoryBlock b)
          {
              const auto at = secondTrackAt (b);
              juce::MemoryBlock withChunk (b.getData(), at);
              withChunk.append ("XTRA\0\0\0\3abc", 11);
              withChunk.append (bytesOf (b) + at, b.getSize() - at);
              return withChunk;
          },
          nullptr },
        { "bytes after the last track", [] (juce::MemoryBlock b) { return concatenated (b, "\0\0\0\0\0", 5); },
          nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = c.damage (good);
        juce::String error;
        const auto events = parse (bytes, 48000.0, error);
        if (c.reason == nullptr)
        {
            ASSERT_TRUE (events.has_value()) << error;
            ASSERT_EQ (events->size(), 2u) << describe (*events);
            EXPECT_EQ ((*events)[1].sample, 24000);
            continue;
        }
        EXPECT_FALSE (events.has_value());
        EXPECT_TRUE (error.startsWith (c.reason)) << error;
    }

    // What JUCE's reader alone does with a file cut mid-track: refuses it, without a reason.
    juce::MidiFile juceReads;
    juce::MemoryInputStream cut (good.getData(), good.getSize() - 5, false);
    EXPECT_FALSE (juceReads.readFrom (cut));
}
