#pragma once

#include "NoteChanges.h"
#include "harmony/KeyboardHarmony.h"

#include <limits>
#include <map>

// Harmony from a keyboard as the voices sound it when keys go down and up: how long after a
// key the voice sings the key's note, and what a voice starting, gliding to another key and
// stopping does to the sound (clicks above 5 kHz), with the figures the note-change table
// uses in a key. For morvane-bench --keyboard.
namespace keyboardchanges
{
using notechanges::decibels;
using notechanges::PowerSums;

enum class Event
{
    start, // a key pressed with none held: the voice fades in at the key's note
    glide, // another key pressed as the first is let go: the voice moves, sounding on
    stop   // the key let go: the voice fades out
};

struct Figures
{
    std::vector<double> sounding; // ms after the key, in the dry path's time, to the new note
    std::vector<double> clicks;   // dB over the held note's level, above 5 kHz
};

// The power at a note's first three partials over 20 ms centred on `centre`.
inline double notePower (const std::vector<float>& x, std::int64_t centre, int note, double rate)
{
    const auto half = (std::int64_t) (0.01 * rate);
    if (centre - half < 0 || centre + half > (std::int64_t) x.size())
        return 0.0;
    double power = 0.0;
    for (int h = 1; h <= 3; ++h)
        power += testsignals::energyAt (x.data() + centre - half, (std::size_t) (2 * half),
                                        h * trackersignals::frequencyOf (note), rate);
    return power;
}

// A sung A3 held throughout, the high voice heard (MIDI on Notes), and keys above it: one key
// pressed, then another in its place, then let go, and again with other keys.
inline void measure (double rate, int block, std::map<Event, Figures>& figures)
{
    constexpr int sung = 57;
    const std::vector<std::pair<int, int>> keyPairs { { 60, 64 }, { 62, 67 }, { 64, 69 },
                                                      { 65, 60 }, { 67, 62 }, { 69, 65 } };
    constexpr double pressFor = 0.6, restFor = 0.5;
    const auto seconds = 0.5 + (double) keyPairs.size() * (2.0 * pressFor + restFor);

    trackersignals::Style style;
    style.source = trackersignals::Source::sung;
    style.vibratoCents = 15.0;
    const auto material = trackersignals::render ({ { sung, seconds } }, rate, style);

    auto processor = std::make_unique<QBMorvaneAudioProcessor>();
    testhost::setChannels (*processor, 1);
    testhost::setParameter (*processor, loVolID, notechanges::mutedVolume());
    testhost::setParameter (*processor, mixID, 100.0f);
    testhost::setParameter (*processor, midiID, (float) keyboardharmony::Mode::notes);
    processor->prepareToPlay (rate, block);
    const auto latency = processor->getLatencySamples();

    struct Key
    {
        std::int64_t at;
        Event event;
        int from, to; // notes before and after; -1 for silence
    };
    std::vector<Key> keys;
    std::vector<testhost::TimedMidi> messages;
    auto t = 0.5;
    for (const auto& [first, second] : keyPairs)
    {
        const auto at = [&] (double s) { return (int) (s * rate); };
        messages.push_back (testhost::noteOn (at (t), first));
        keys.push_back ({ at (t), Event::start, -1, first });
        messages.push_back (testhost::noteOn (at (t + pressFor), second));
        messages.push_back (testhost::noteOff (at (t + pressFor), first));
        keys.push_back ({ at (t + pressFor), Event::glide, first, second });
        messages.push_back (testhost::noteOff (at (t + 2.0 * pressFor), second));
        keys.push_back ({ at (t + 2.0 * pressFor), Event::stop, second, -1 });
        t += 2.0 * pressFor + restFor;
    }

    juce::AudioBuffer<float> buffer (1, (int) material.audio.size() + latency);
    buffer.clear();
    buffer.copyFrom (0, 0, material.audio.data(), (int) material.audio.size());
    const auto out = testhost::run (*processor, buffer, block, messages);
    const std::vector<float> output (out.getReadPointer (0), out.getReadPointer (0) + out.getNumSamples());
    const PowerSums sums (output, rate);

    const auto ms = [rate] (double milliseconds) { return (std::int64_t) (milliseconds * 0.001 * rate); };
    for (const auto& key : keys)
    {
        const auto heard = key.at + latency; // where the voice sings what was sung at the key
        // The level of the note held before and after the key, away from it.
        const auto heldBefore = key.from < 0 ? 0.0 : sums.above5k (heard - ms (300), ms (250));
        const auto heldAfter = key.to < 0 ? 0.0 : sums.above5k (heard + ms (150), ms (250));
        auto& f = figures[key.event];
        f.clicks.push_back (decibels (notechanges::worstTenMs (sums, heard - ms (10), heard + ms (60), rate) /
                                      std::max ({ heldBefore, heldAfter, 1.0e-30 })));

        // The new note sounds once its partials hold half their power held after it (and, for
        // a glide, more than the old note's); silence once the voice is 20 dB below its level.
        double sounding = std::numeric_limits<double>::quiet_NaN();
        if (key.to >= 0)
        {
            const auto steady = notePower (output, heard + ms (300), key.to, rate);
            for (auto c = heard - ms (30); c < heard + ms (150); c += ms (1))
                if (notePower (output, c, key.to, rate) >= 0.5 * steady &&
                    (key.from < 0 || notePower (output, c, key.to, rate) > notePower (output, c, key.from, rate)))
                {
                    sounding = (double) (c - heard) * 1000.0 / rate;
                    break;
                }
        }
        else
        {
            const auto level = sums.fullBand (heard - ms (300), ms (250));
            for (auto c = heard - ms (30); c < heard + ms (150); c += ms (1))
                if (sums.fullBand (c, ms (1)) < 0.01 * level)
                {
                    sounding = (double) (c - heard) * 1000.0 / rate;
                    break;
                }
        }
        f.sounding.push_back (sounding);
    }
}

inline void printTable (std::ofstream* data)
{
    constexpr int block = 512;
    std::printf ("\n### Harmony from a keyboard: keys down and up\n\n");
    std::printf (
        "A sung A3 (formants, 15 cents vibrato) held throughout, MIDI on Notes, the high voice heard (the low one "
        "turned down), mix 100 %%, mono, %d-sample blocks. Six times over: a key pressed (the voice **starts**), "
        "0.6 s later another pressed as the first is let go (the voice **glides**), 0.6 s later that one let go (the "
        "voice **stops**); keys a minor third to an octave above the note sung. **Time to the new note**: from the "
        "key, in the dry path's time (a host that compensates the latency plays the key and the sung note at the "
        "same moment; the output comes a latency later), until the new note's first three partials hold half the "
        "power they hold when steady (20 ms windows, 1 ms steps; for a glide, also more than the old note's); for "
        "a stop, until the voice is 20 dB below its level. **Click**: the worst 10 ms above 5 kHz from 10 ms "
        "before to 60 ms after, in dB over the held note's level above 5 kHz (the louder of the two for a "
        "glide), as the note-change table measures.\n\n",
        block);
    benchtable::printHeader ({ "rate (Hz)", "event", "keys", "time to the new note, median (ms)", "worst (ms)",
                               "click median (dB over held)", "click worst (dB)" });
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        std::map<Event, Figures> figures;
        measure (rate, block, figures);
        for (const auto& [event, name] : { std::pair { Event::start, "start" }, std::pair { Event::glide, "glide" },
                                           std::pair { Event::stop, "stop" } })
        {
            const auto& f = figures[event];
            const auto median = notechanges::medianOf (f.sounding), worst = notechanges::worstOf (f.sounding);
            std::printf ("| %.0f | %s | %zu | %.0f | %.0f | %+.1f | %+.1f |\n", rate, name, f.sounding.size(), median,
                         worst, notechanges::medianOf (f.clicks), notechanges::worstOf (f.clicks));
            std::fflush (stdout);
            if (data != nullptr)
                *data << rate << '\t' << name << '\t' << f.sounding.size() << '\t' << median << '\t' << worst << '\t'
                      << notechanges::medianOf (f.clicks) << '\t' << notechanges::worstOf (f.clicks) << '\n';
        }
    }
}
} // namespace keyboardchanges
