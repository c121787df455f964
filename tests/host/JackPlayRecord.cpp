// Plays a sound file into a JACK client's inputs and records what comes out of its
// outputs, from the same cycle on, so a plug-in host such as jalv can be tested like a
// desk with a tape machine on either side:
//
//   morvane-jack-play-record IN.wav OUT.wav SECONDS_TO_RECORD DEST_PORT... -- SOURCE_PORT...
//                            [--midi FILE.mid MIDI_DEST_PORT]
//
// One DEST_PORT for each of IN's channels; as many SOURCE_PORTs or fewer, which OUT holds (a
// host's main input and sidechain in, its main output back).
//
// Exits with 3 when JACK reports a missed cycle (an xrun) during the recording.
//
// With --midi the player also plays a Standard MIDI File's keys (type 0 or 1, its tempo
// changes honoured) from a MIDI port of its own: each in the cycle where it falls, at its
// frame in that cycle, counted from the file's first frame as the audio is, so the host
// gets keys and audio together as from one track of a sequencer. The file is read here,
// not through the code under test.
//
// The player and the recorder are two JACK clients: player -> host -> recorder is a chain
// that JACK runs in order within one cycle, where one client doing both would close a loop
// that JACK breaks with a period's delay. The recorder also takes the player's output
// straight from it, in the same cycles as the host's: OUT starts where that copy of the
// file starts, so the only delay in OUT is the host's own, whichever cycle each client
// happened to begin in.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct MidiEvent
{
    std::size_t frame;
    std::vector<unsigned char> bytes;
};

// The keys of a Standard MIDI File (note on and off, controllers 120 and 123) at their
// frames, all tracks merged; at one frame a key let go comes before one pressed. Ticks are
// turned into seconds through the tempo map of all tracks, 120 bpm until the first tempo.
std::optional<std::vector<MidiEvent>> readMidiFile (const std::string& path, int rate)
{
    std::ifstream in (path, std::ios::binary);
    const std::vector<unsigned char> d ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    const auto be = [&d] (std::size_t at, int n)
    {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | d[at + (std::size_t) i];
        return v;
    };
    if (d.size() < 14 || std::string (d.begin(), d.begin() + 4) != "MThd")
        return std::nullopt;
    const auto headerEnd = 8 + (std::size_t) be (4, 4);
    const auto type = be (8, 2), tracks = be (10, 2), division = be (12, 2);
    if (type > 1 || (division & 0x8000) != 0 || division == 0 || headerEnd > d.size())
        return std::nullopt;

    struct Timed
    {
        std::uint64_t tick;
        int order;
        std::vector<unsigned char> bytes; // a tempo change holds its three bytes, after a 0xff
    };
    std::vector<Timed> all;
    std::size_t pos = headerEnd;
    for (std::uint32_t t = 0; t < tracks; ++t)
    {
        while (pos + 8 <= d.size() && std::string (d.begin() + (long) pos, d.begin() + (long) pos + 4) != "MTrk")
            pos += 8 + be (pos + 4, 4);
        if (pos + 8 > d.size() || pos + 8 + be (pos + 4, 4) > d.size())
            return std::nullopt;
        const auto end = pos + 8 + be (pos + 4, 4);
        std::uint64_t tick = 0;
        unsigned char status = 0;
        for (auto p = pos + 8; p < end;)
        {
            std::uint32_t delta = 0;
            do
                delta = (delta << 7) | (d[p] & 0x7f);
            while (d[p++] & 0x80 && p < end);
            tick += delta;
            if (p >= end)
                break;
            if (d[p] == 0xff || d[p] == 0xf0 || d[p] == 0xf7)
            {
                const auto kind = d[p] == 0xff ? d[p + 1] : 0;
                p += d[p] == 0xff ? 2 : 1;
                std::uint32_t length = 0;
                do
                    length = (length << 7) | (d[p] & 0x7f);
                while (d[p++] & 0x80);
                if (kind == 0x51 && length == 3)
                    all.push_back ({ tick, 0, { 0xff, d[p], d[p + 1], d[p + 2] } });
                p += length;
                continue;
            }
            if (d[p] & 0x80)
                status = d[p++];
            const auto high = status & 0xf0;
            const auto size = (high == 0xc0 || high == 0xd0) ? 1u : 2u;
            const std::vector<unsigned char> message { status, d[p], size > 1 ? d[p + 1] : (unsigned char) 0 };
            p += size;
            const bool on = high == 0x90 && message[2] > 0;
            const bool off = high == 0x80 || (high == 0x90 && message[2] == 0);
            const bool allOff = high == 0xb0 && (message[1] == 120 || message[1] == 123);
            if (on || off || allOff)
                all.push_back ({ tick, on ? 2 : 1, message });
        }
        pos = end;
    }
    std::stable_sort (all.begin(), all.end(),
                      [] (const Timed& a, const Timed& b)
                      { return a.tick < b.tick || (a.tick == b.tick && a.order < b.order); });

    std::vector<MidiEvent> events;
    double seconds = 0.0, secondsPerTick = 0.5 / division;
    std::uint64_t lastTick = 0;
    for (const auto& e : all)
    {
        seconds += (double) (e.tick - lastTick) * secondsPerTick;
        lastTick = e.tick;
        if (e.order == 0)
            secondsPerTick = ((e.bytes[1] << 16) | (e.bytes[2] << 8) | e.bytes[3]) / 1.0e6 / division;
        else
            events.push_back ({ (std::size_t) std::llround (seconds * rate), e.bytes });
    }
    return events;
}

struct Session
{
    std::vector<float> input; // interleaved
    int channels = 0;
    // The ports recorded, as many as the file's channels or fewer: a plug-in with a sidechain
    // takes more channels than it gives back.
    int recordChannels = 0;
    // interleaved, preallocated: nothing grows on the audio thread
    std::vector<float> output, loopback;
    std::size_t framesToRecord = 0;

    std::vector<MidiEvent> midi;
    std::size_t nextMidi = 0;
    jack_port_t* midiPort = nullptr;

    std::vector<jack_port_t*> playPorts, recordPorts, loopbackPorts;
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;

    std::atomic<bool> armed { false };
    std::atomic<int> xruns { 0 };
    std::atomic<int> midiLost { 0 };
    std::size_t played = 0, recorded = 0;
    std::atomic<bool> done { false };
};

int playCycle (jack_nframes_t frames, void* arg)
{
    auto& s = *static_cast<Session*> (arg);
    const auto inputFrames = s.input.size() / (std::size_t) s.channels;
    const bool playing = s.armed.load();
    for (int c = 0; c < s.channels; ++c)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (s.playPorts[(std::size_t) c], frames));
        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            const auto n = s.played + i;
            out[i] = playing && n < inputFrames ? s.input[n * (std::size_t) s.channels + (std::size_t) c] : 0.0f;
        }
    }
    if (s.midiPort != nullptr)
    {
        auto* buffer = jack_port_get_buffer (s.midiPort, frames);
        jack_midi_clear_buffer (buffer);
        for (; playing && s.nextMidi < s.midi.size() && s.midi[s.nextMidi].frame < s.played + frames; ++s.nextMidi)
        {
            const auto& e = s.midi[s.nextMidi];
            const auto size = (e.bytes[0] & 0xf0) == 0xc0 || (e.bytes[0] & 0xf0) == 0xd0 ? 2 : 3;
            if (jack_midi_event_write (buffer, (jack_nframes_t) (e.frame - s.played), e.bytes.data(), (size_t) size) !=
                0)
                ++s.midiLost;
        }
    }
    if (playing)
        s.played += frames;
    return 0;
}

int recordCycle (jack_nframes_t frames, void* arg)
{
    auto& s = *static_cast<Session*> (arg);
    if (! s.armed.load() || s.done.load())
        return 0;
    const auto capacity = s.loopback.size() / (std::size_t) s.channels;
    const auto n = std::min<std::size_t> (frames, capacity - s.recorded);
    for (int c = 0; c < s.channels; ++c)
    {
        const auto* loop = static_cast<const float*> (jack_port_get_buffer (s.loopbackPorts[(std::size_t) c], frames));
        for (std::size_t i = 0; i < n; ++i)
            s.loopback[(s.recorded + i) * (std::size_t) s.channels + (std::size_t) c] = loop[i];
    }
    for (int c = 0; c < s.recordChannels; ++c)
    {
        const auto* in = static_cast<const float*> (jack_port_get_buffer (s.recordPorts[(std::size_t) c], frames));
        for (std::size_t i = 0; i < n; ++i)
            s.output[(s.recorded + i) * (std::size_t) s.recordChannels + (std::size_t) c] = in[i];
    }
    s.recorded += n;
    if (s.recorded == capacity)
        s.done.store (true);
    return 0;
}

// A client that misses a cycle loses that cycle's input: everything after it comes out a
// period early. Only a run without one is a measurement.
int countXrun (void* arg)
{
    auto& s = *static_cast<Session*> (arg);
    if (s.armed.load() && ! s.done.load())
        ++s.xruns;
    return 0;
}

// Where the file starts in the recorded copy of the player's output: the first frame from
// which the copy holds the file's opening frames exactly (JACK passes samples unchanged).
std::optional<std::size_t> startOfFile (const Session& s)
{
    const auto channels = (std::size_t) s.channels;
    const auto compared = std::min<std::size_t> (4096, s.input.size() / channels) * channels;
    for (std::size_t start = 0; (start * channels) + compared <= s.loopback.size(); ++start)
        if (std::equal (s.input.begin(), s.input.begin() + (std::ptrdiff_t) compared,
                        s.loopback.begin() + (std::ptrdiff_t) (start * channels)))
            return start;
    return std::nullopt;
}

jack_client_t* openClient (const char* name)
{
    jack_status_t status {};
    auto* client = jack_client_open (name, JackNoStartServer, &status);
    if (client == nullptr)
        std::fprintf (stderr, "cannot open JACK client %s (status 0x%x)\n", name, (unsigned) status);
    return client;
}

bool connectOrSay (jack_client_t* client, const char* from, const char* to)
{
    const auto rc = jack_connect (client, from, to);
    if (rc != 0)
        std::fprintf (stderr, "cannot connect %s to %s\n", from, to);
    return rc == 0;
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<std::string> args (argv + 1, argv + argc);
    std::string midiPath, midiDest;
    if (const auto m = std::find (args.begin(), args.end(), "--midi"); m != args.end())
    {
        if (args.end() - m < 3)
        {
            std::fprintf (stderr, "--midi needs a file and the port to play it into\n");
            return 2;
        }
        midiPath = m[1];
        midiDest = m[2];
        args.erase (m, m + 3);
    }
    const auto dash = std::find (args.begin(), args.end(), "--");
    if (args.size() < 4 || dash == args.end() || dash - args.begin() < 4)
    {
        std::fprintf (stderr, "usage: %s IN OUT SECONDS DEST_PORT... -- SOURCE_PORT...\n", argv[0]);
        return 2;
    }
    const std::vector<std::string> destPorts (args.begin() + 3, dash), sourcePorts (dash + 1, args.end());

    Session s;
    SF_INFO info {};
    auto* in = sf_open (args[0].c_str(), SFM_READ, &info);
    if (in == nullptr)
    {
        std::fprintf (stderr, "cannot read %s: %s\n", args[0].c_str(), sf_strerror (nullptr));
        return 1;
    }
    s.channels = info.channels;
    s.input.resize ((std::size_t) info.frames * (std::size_t) info.channels);
    sf_readf_float (in, s.input.data(), info.frames);
    sf_close (in);
    if (destPorts.size() != (std::size_t) s.channels || sourcePorts.empty() ||
        sourcePorts.size() > (std::size_t) s.channels)
    {
        std::fprintf (stderr, "%s has %d channels: give as many ports to play into, and as many or fewer to record\n",
                      args[0].c_str(), s.channels);
        return 2;
    }
    s.recordChannels = (int) sourcePorts.size();

    if (! midiPath.empty())
    {
        auto events = readMidiFile (midiPath, info.samplerate);
        if (! events)
        {
            std::fprintf (stderr, "cannot read %s as a type 0 or 1 MIDI file in ticks a quarter\n", midiPath.c_str());
            return 1;
        }
        s.midi = std::move (*events);
        std::printf ("%zu key events from %s\n", s.midi.size(), midiPath.c_str());
    }

    s.player = openClient ("morvane-player");
    s.recorder = openClient ("morvane-recorder");
    if (s.player == nullptr || s.recorder == nullptr)
        return 1;
    const auto rate = (int) jack_get_sample_rate (s.player);
    if (rate != info.samplerate)
    {
        std::fprintf (stderr, "JACK runs at %d Hz, %s is at %d Hz\n", rate, args[0].c_str(), info.samplerate);
        return 1;
    }
    s.framesToRecord = (std::size_t) (std::atof (args[2].c_str()) * rate);
    // a second more than asked for: the file starts a few cycles into the recording
    s.output.assign ((s.framesToRecord + (std::size_t) rate) * (std::size_t) s.recordChannels, 0.0f);
    s.loopback.assign ((s.framesToRecord + (std::size_t) rate) * (std::size_t) s.channels, 0.0f);

    for (int c = 0; c < s.channels; ++c)
    {
        const auto name = "out_" + std::to_string (c + 1);
        s.playPorts.push_back (
            jack_port_register (s.player, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        if (c < s.recordChannels)
        {
            const auto inName = "in_" + std::to_string (c + 1);
            s.recordPorts.push_back (
                jack_port_register (s.recorder, inName.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        }
        const auto loopName = "loopback_" + std::to_string (c + 1);
        s.loopbackPorts.push_back (
            jack_port_register (s.recorder, loopName.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    }
    if (! s.midi.empty())
        s.midiPort = jack_port_register (s.player, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback (s.player, playCycle, &s);
    jack_set_process_callback (s.recorder, recordCycle, &s);
    jack_set_xrun_callback (s.recorder, countXrun, &s);
    if (jack_activate (s.player) != 0 || jack_activate (s.recorder) != 0)
    {
        std::fprintf (stderr, "cannot activate the JACK clients\n");
        return 1;
    }

    bool connected = true;
    for (int c = 0; c < s.channels; ++c)
    {
        connected &=
            connectOrSay (s.player, jack_port_name (s.playPorts[(std::size_t) c]), destPorts[(std::size_t) c].c_str());
        if (c < s.recordChannels)
            connected &= connectOrSay (s.recorder, sourcePorts[(std::size_t) c].c_str(),
                                       jack_port_name (s.recordPorts[(std::size_t) c]));
        connected &= connectOrSay (s.recorder, jack_port_name (s.playPorts[(std::size_t) c]),
                                   jack_port_name (s.loopbackPorts[(std::size_t) c]));
    }
    if (s.midiPort != nullptr)
        connected &= connectOrSay (s.player, jack_port_name (s.midiPort), midiDest.c_str());
    if (! connected)
        return 1;
    // Connections take effect from a later cycle; give the graph a moment to settle.
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    s.armed.store (true);

    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::seconds (60 + (long) (s.framesToRecord / (std::size_t) rate) * 4);
    while (! s.done.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    jack_deactivate (s.player);
    jack_deactivate (s.recorder);
    jack_client_close (s.player);
    jack_client_close (s.recorder);
    if (! s.done.load())
    {
        std::fprintf (stderr, "recorded only %zu of %zu frames before giving up\n", s.recorded,
                      s.loopback.size() / (std::size_t) s.channels);
        return 1;
    }
    if (s.xruns.load() > 0)
    {
        std::fprintf (stderr, "JACK missed %d cycles while recording: the recording is not whole\n", s.xruns.load());
        return 3;
    }
    const auto unplayed = s.nextMidi < s.midi.size() && s.midi[s.nextMidi].frame < s.framesToRecord;
    if (s.midiLost.load() > 0 || unplayed)
    {
        std::fprintf (stderr, "%d key events did not fit in JACK's MIDI buffer%s\n", s.midiLost.load(),
                      unplayed ? ", and some were never played" : "");
        return 1;
    }
    const auto start = startOfFile (s);
    if (! start || *start + s.framesToRecord > s.loopback.size() / (std::size_t) s.channels)
    {
        std::fprintf (stderr, "the file did not come back whole from the player\n");
        return 1;
    }
    std::printf ("the file started %zu frames into the recording\n", *start);

    SF_INFO outInfo {};
    outInfo.samplerate = rate;
    outInfo.channels = s.recordChannels;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    auto* out = sf_open (args[1].c_str(), SFM_WRITE, &outInfo);
    if (out == nullptr)
    {
        std::fprintf (stderr, "cannot write %s: %s\n", args[1].c_str(), sf_strerror (nullptr));
        return 1;
    }
    sf_writef_float (out, s.output.data() + *start * (std::size_t) s.recordChannels, (sf_count_t) s.framesToRecord);
    sf_close (out);
    return 0;
}
