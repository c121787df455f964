#include "plugin/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "engine/RubberBandMemory.h"
#include "plugin/SavedState.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
    for (const auto& info : kParameters)
    {
        // The 1 is JUCE's version hint for the parameter.
        const juce::ParameterID id { info.id, 1 };
        // Only a choice may be kept from automation (the engine); the levels all take it.
        jassert (info.automatable || info.isChoice());
        // A choice gets its range from the number of names, so the row's minimum, maximum and step
        // serve only the levels here. Its default is an index, hence the cast.
        if (info.isChoice())
            params.push_back (std::make_unique<juce::AudioParameterChoice> (
                id, info.name, choiceNames (info), (int) info.defaultValue,
                juce::AudioParameterChoiceAttributes().withAutomatable (info.automatable)));
        else
            params.push_back (std::make_unique<juce::AudioParameterFloat> (
                id, info.name, juce::NormalisableRange<float> { info.minimum, info.maximum, info.step },
                info.defaultValue));
    }
    return { params.begin(), params.end() };
}

// Truncation toward zero, as the choice value means; values no host should send (NaN,
// infinities, huge numbers) saturate instead of being undefined behaviour, and then
// make pitch scales the shifter refuses.
int toIntervalIndex (float value) noexcept
{
    // NaN would slip through the clamp below, since comparisons with it are false. Half of the
    // smallest int fails every index check and still leaves the + 1 and the negation done on an
    // index far from overflow.
    if (std::isnan (value))
        return std::numeric_limits<int>::min() / 2;
    // The limit fits an int and is still absurd as an interval: an index of a million gives an
    // infinite ratio for the high voice and zero for the low one, and isValidPitchScale refuses
    // both. An ordinary 11.9 becomes 11.
    return (int) juce::jlimit (-1.0e6f, 1.0e6f, value);
}

// Twenty decibels are a factor of ten, so -20 dB gives 0.1 and -60 dB gives 0.001, which is quiet
// but not zero. Minus infinity gives a finite 0; plus infinity and NaN give the substitute, which
// the caller picks to suit the gain's place in the chain.
float gainFromDb (float db, float substituteWhenNotFinite) noexcept
{
    const auto gain = exp10f (db / 20.0f);
    return std::isfinite (gain) ? juce::jlimit (0.0f, QBMorvaneAudioProcessor::maxGain, gain) : substituteWhenNotFinite;
}
} // namespace

//==============================================================================
QBMorvaneAudioProcessor::QBMorvaneAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                // Enabled from the start: an LV2 host then connects its ports
                                // as it does the others', and a VST3 host gives it buffers.
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true))
    , parameterState (*this, nullptr, "PARAMS", createParameterLayout())
{
    for (auto& note : voiceNotes)
        note.store (-1, std::memory_order_relaxed);
    for (const auto& parameter : kParameters)
        parameterState.addParameterListener (parameter.id, this);
    maintenanceThread->addTimeSliceClient (&shifterMaintainer);
}

QBMorvaneAudioProcessor::~QBMorvaneAudioProcessor()
{
    // An LV2 host destroys its instance on a thread of its own, while the message thread the
    // framework's LV2 wrapper runs for the plug-in may be in the parameter state's timer,
    // reading the parameters about to be freed here (AddressSanitizer caught it reading the
    // parameter state's adapters after the host's thread had freed them). That thread is held
    // from here until the last member has gone. A VST3 host destroys the plug-in on its own
    // message thread, the framework's too.
    if (wrapperType == wrapperType_LV2)
        if (auto* messages = juce::MessageManager::getInstanceWithoutCreating();
            messages != nullptr && ! messages->isThisTheMessageThread())
            messageThreadHeld.emplace();
    // Waits for a build under way, so that nothing touches the shifters after this.
    maintenanceThread->removeTimeSliceClient (&shifterMaintainer);
    for (const auto& parameter : kParameters)
        parameterState.removeParameterListener (parameter.id, this);
}

int QBMorvaneAudioProcessor::ShifterMaintainer::useTimeSlice()
{
    // A voice waiting for a shifter stays exact for at least 16 ms at every rate; a look
    // every 2 ms, and at once again after a build, leaves it most of that. A look costs a
    // few atomic loads.
    return processor.maintainShifters() ? 0 : 2;
}

QBMorvaneAudioProcessor::MaintenanceThread::MaintenanceThread()
    : juce::TimeSliceThread ("Morvane shifter maintenance")
{
    startThread();
}

// The thread has to end before its base class goes. The call waits up to two seconds for a slice
// under way.
QBMorvaneAudioProcessor::MaintenanceThread::~MaintenanceThread() { stopThread (2000); }

const juce::String QBMorvaneAudioProcessor::getName() const { return "Morvane"; }

double QBMorvaneAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool QBMorvaneAudioProcessor::acceptsMidi() const { return true; }
bool QBMorvaneAudioProcessor::producesMidi() const { return false; }
bool QBMorvaneAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* QBMorvaneAudioProcessor::createEditor()
{
    return new QBMorvaneAudioProcessorEditor (*this, parameterState);
}

bool QBMorvaneAudioProcessor::hasEditor() const { return true; }

int QBMorvaneAudioProcessor::getNumPrograms() { return 1; }
int QBMorvaneAudioProcessor::getCurrentProgram() { return 0; }
void QBMorvaneAudioProcessor::setCurrentProgram (int) {}
const juce::String QBMorvaneAudioProcessor::getProgramName (int) { return {}; }
void QBMorvaneAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void QBMorvaneAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    savedstate::write (parameterState, destData);
}

void QBMorvaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    savedstate::read (parameterState, data, sizeInBytes);
}

//==============================================================================
bool QBMorvaneAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out =
        layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.outputBuses.getReference (0);
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;

    const auto in =
        layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled() : layouts.inputBuses.getReference (0);
    // The band's sidechain: off, mono or stereo, whatever the main layout.
    if (layouts.inputBuses.size() > 2 || layouts.outputBuses.size() > 1)
        return false;
    if (layouts.inputBuses.size() == 2)
        if (const auto sidechain = layouts.inputBuses.getReference (1);
            sidechain != juce::AudioChannelSet::disabled() && sidechain != juce::AudioChannelSet::mono() &&
            sidechain != juce::AudioChannelSet::stereo())
            return false;
    // A mono vocal may come out in stereo, its voices placed by their pans.
    return in == out || (in == juce::AudioChannelSet::mono() && out == juce::AudioChannelSet::stereo());
}

//==============================================================================
void QBMorvaneAudioProcessor::parameterChanged (const juce::String& parameterID, float)
{
    const auto raw = [this] (const juce::String& id) { return parameterState.getRawParameterValue (id)->load(); };

    for (std::size_t v = 0; v < voiceSettings.size(); ++v)
    {
        const auto& ids = kVoiceParameters[v];
        auto& settings = voiceSettings[v];
        settings.on.store (ids.on == nullptr || raw (*ids.on) >= 0.5f, std::memory_order_relaxed);
        settings.shift.store (voiceShiftOf (ids, raw (ids.interval)).value_or (noShift), std::memory_order_relaxed);
        settings.volDb.store (raw (ids.volume), std::memory_order_relaxed);
        settings.pan.store (raw (ids.pan), std::memory_order_relaxed);
        settings.characterSemitones.store (raw (ids.character), std::memory_order_relaxed);
    }
    choirIndex.store (juce::jlimit (0, numChoirSizes - 1, toIntervalIndex (raw (choirID))), std::memory_order_relaxed);
    choirSpreadPercent.store (raw (choirSpreadID), std::memory_order_relaxed);
    inputDb.store (raw (inputID), std::memory_order_relaxed);
    mixPercent.store (raw (mixID), std::memory_order_relaxed);
    outputDb.store (raw (outputID), std::memory_order_relaxed);
    const auto wasFollowing = followsNotes();
    keyPitchClass.store (keyPitchClassOf (toIntervalIndex (raw (keyID))), std::memory_order_relaxed);
    scaleIndex.store (juce::jlimit (0, scaleharmony::numScales - 1, toIntervalIndex (raw (scaleID))),
                      std::memory_order_relaxed);
    midiModeIndex.store (juce::jlimit (0, keyboardharmony::numModes - 1, toIntervalIndex (raw (midiID))),
                         std::memory_order_relaxed);
    engineIndex.store (juce::jlimit (0, numEngines - 1, toIntervalIndex (raw (engineID))), std::memory_order_relaxed);
    humanizePercent.store (raw (humanizeID), std::memory_order_relaxed);
    const auto following = followsNotes();

    // Following notes switched on or off (a key, or MIDI) restarts the voices, as an interval
    // change does: they run in another mode then. Another key, scale or MIDI mode only moves
    // them.
    const auto isInterval =
        std::any_of (std::begin (kVoiceParameters), std::end (kVoiceParameters),
                     [&parameterID] (const VoiceParameterIDs& ids) { return ids.interval == parameterID; });
    if (isInterval || parameterID == engineID || wasFollowing != following)
        intervalsChanged.store (true, std::memory_order_release);
    else if (parameterID == keyID || parameterID == scaleID || parameterID == midiID)
        harmonyChanged.store (true, std::memory_order_release);
}

float QBMorvaneAudioProcessor::humanizeShare() const noexcept
{
    const auto share = humanizePercent.load (std::memory_order_relaxed) / 100.0f;
    return std::isfinite (share) ? juce::jlimit (0.0f, 1.0f, share) : 0.0f;
}

float QBMorvaneAudioProcessor::voiceScale (int semitones) noexcept { return exp2f ((float) semitones / 12.0f); }

bool QBMorvaneAudioProcessor::isValidPitchScale (float scale) noexcept
{
    // Four is two octaves up. The zero and the infinity that extreme indices lead to fall outside,
    // and so does NaN.
    return std::isfinite (scale) && scale > 0.0f && scale <= 4.0f;
}

bool QBMorvaneAudioProcessor::VoicePlan::valid() const noexcept
{
    for (std::size_t v = 0; v < scales.size(); ++v)
        if (! isValidPitchScale (scales[v]))
            return false;
    return true;
}

keyboardharmony::VoiceKnobs QBMorvaneAudioProcessor::voiceKnobs() const noexcept
{
    keyboardharmony::VoiceKnobs knobs {};
    for (std::size_t v = 0; v < knobs.size(); ++v)
        knobs[v] = { isVoiceOn (v), voiceSettings[v].shift.load (std::memory_order_relaxed),
                     kVoiceParameters[v].reach };
    return knobs;
}

VoiceRatios QBMorvaneAudioProcessor::knobScales() const noexcept { return scalesOf (voiceKnobs()); }

VoiceRatios QBMorvaneAudioProcessor::scalesOf (const keyboardharmony::VoiceKnobs& knobs) noexcept
{
    VoiceRatios scales {};
    for (std::size_t v = 0; v < scales.size(); ++v)
        // A voice off with a value no host should send waits in unison for a sane one.
        scales[v] = knobs[v].shift == noShift ? (knobs[v].on ? std::numeric_limits<float>::quiet_NaN() : 1.0f)
                                              : voiceScale (knobs[v].shift);
    return scales;
}

VoicesOn QBMorvaneAudioProcessor::sungVoices() const noexcept
{
    VoicesOn on {};
    for (std::size_t v = 0; v < on.size(); ++v)
        on[v] = voices[v].sung;
    return on;
}

QBMorvaneAudioProcessor::VoicePlan
QBMorvaneAudioProcessor::currentVoicePlan (const VoiceRatios& silentScales) const noexcept
{
    using namespace keyboardharmony;
    const auto knobs = voiceKnobs();
    const auto note = keyFollower.heardNote();
    const auto key = currentKey();
    auto intervalsValid = true;
    for (const auto& knob : knobs)
        intervalsValid = intervalsValid && (knob.shift != noShift || ! knob.on);

    const auto planOf = [&silentScales] (const VoiceNotes& notes) -> VoicePlan
    {
        VoicePlan plan { notes, {} };
        for (std::size_t v = 0; v < notes.size(); ++v)
            plan.scales[v] = notes[v].sounds ? voiceScale (notes[v].shift) : silentScales[v];
        return plan;
    };
    // Each voice by its own knob, through a rule; a voice off with no sane value keeps unison.
    const auto eachVoice = [&knobs] (auto&& rule)
    {
        VoiceNotes notes {};
        for (std::size_t v = 0; v < notes.size(); ++v)
            notes[v] = { true, knobs[v].shift == noShift ? 0 : rule (knobs[v]) };
        return notes;
    };

    switch (activeMidiMode)
    {
    case Mode::notes:
    {
        int held[Keyboard::numNotes];
        const auto count = keyboard.heldKeys (held, Keyboard::numNotes);
        return planOf (notesModeVoices (held, count, note, knobs));
    }
    case Mode::chord:
    case Mode::sidechain:
    {
        // Before the first chord, the voices follow the key and the knobs.
        const auto chord = activeMidiMode == Mode::chord ? keyboard.chord() : bandChord.pitchClasses();
        if (chord != 0 && note >= 0 && intervalsValid)
            return planOf (eachVoice ([chord, note] (const VoiceKnob& knob)
                                      { return chordToneShift (chord, note, knob.shift, knob.reach); }));
        break;
    }
    case Mode::off:
        break;
    }

    if (key == scaleharmony::noKey || note < 0 || ! intervalsValid)
    {
        return { eachVoice ([] (const VoiceKnob& knob) { return knob.shift; }), scalesOf (knobs) };
    }

    const auto scale = (scaleharmony::Scale) scaleIndex.load (std::memory_order_relaxed);
    return planOf (eachVoice ([note, key, scale] (const VoiceKnob& knob)
                              { return scaleharmony::diatonicShift (note, key, scale, knob.shift); }));
}

ChordRecognizer::Chord QBMorvaneAudioProcessor::getBandChord() const noexcept
{
    ChordRecognizer::Chord chord;
    chord.root = bandChordRoot.load (std::memory_order_relaxed);
    chord.quality = (ChordRecognizer::Quality) bandChordQuality.load (std::memory_order_relaxed);
    return chord;
}

QBMorvaneAudioProcessor::HeardNotes QBMorvaneAudioProcessor::getHeardNotes() const noexcept
{
    HeardNotes notes { heardNote.load (std::memory_order_relaxed), {} };
    for (std::size_t v = 0; v < notes.voices.size(); ++v)
        notes.voices[v] = voiceNotes[v].load (std::memory_order_relaxed);
    return notes;
}

QBMorvaneAudioProcessor::HeldKeys QBMorvaneAudioProcessor::getHeldKeys() const noexcept
{
    HeldKeys keys {};
    for (std::size_t w = 0; w < keys.bits.size(); ++w)
        keys.bits[w] = heldKeyBits[w].load (std::memory_order_relaxed);
    keys.chord = (keyboardharmony::PitchClasses) chordClasses.load (std::memory_order_relaxed);
    return keys;
}

void QBMorvaneAudioProcessor::publishHeardNotes (const keyboardharmony::VoiceNotes& notes) noexcept
{
    const auto note = followsNotes() ? keyFollower.heardNote() : -1;
    heardNote.store (note, std::memory_order_relaxed);
    for (std::size_t v = 0; v < notes.size(); ++v)
        voiceNotes[v].store (note < 0 || ! notes[v].sounds || ! isVoiceOn (v) ? -1 : note + notes[v].shift,
                             std::memory_order_relaxed);
}

void QBMorvaneAudioProcessor::publishHeldKeys() noexcept
{
    // Note n is bit n % 32 of word n / 32, so middle C, 60, is bit 28 of word 1. The words are put
    // together locally and stored whole, so a reader does not catch one half filled.
    std::array<std::uint32_t, 4> bits {};
    for (int n = 0; n < keyboardharmony::Keyboard::numNotes; ++n)
        if (keyboard.isHeld (n))
            bits[(std::size_t) (n / 32)] |= 1u << (n % 32);
    for (std::size_t w = 0; w < bits.size(); ++w)
        heldKeyBits[w].store (bits[w], std::memory_order_relaxed);
    chordClasses.store (keyboard.chord(), std::memory_order_relaxed);
}

HarmonyEngine& QBMorvaneAudioProcessor::engineFor (Engine engine) noexcept
{
    switch (engine)
    {
    case Engine::live:
        return liveEngine;
    case Engine::voice:
        return voiceEngine;
    case Engine::studio:
        break;
    }
    return studioEngine;
}

void QBMorvaneAudioProcessor::applyLatency()
{
    reportedLatency = activeEngine->getLatencySamples();
    if (reportedLatency > 0)
        for (auto& line : dryDelays)
            line.setDelay ((float) std::min (line.getMaximumDelayInSamples() - 1, reportedLatency));
    setLatencySamples (reportedLatency);
}

// Leaves the dry lines alone, unlike applyLatency: prepareToPlay calls it before it has set them
// up.
void QBMorvaneAudioProcessor::reportNoLatency()
{
    reportedLatency = 0;
    setLatencySamples (0);
}

void QBMorvaneAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    if (! (sampleRate > 0.0) || samplesPerBlock < 1 || samplesPerBlock > maxBlockSize)
        return;

    currentSampleRate = sampleRate;
    currentBlockSize = samplesPerBlock;
    parameterChanged ({}, 0.0f);

    activeMidiMode = currentMidiMode();
    activeEngine = &engineFor (currentEngine());
    if (activeMidiMode == keyboardharmony::Mode::off)
        keyboard.reset();
    publishHeldKeys();
    keysMoved = false;

    const auto numChannels = getMainBusNumInputChannels();
    const auto plan = currentVoicePlan (knobScales());
    const auto scales = plan.scales;
    if (numChannels < 1 || numChannels > maxChannels || ! plan.valid())
    {
        reportNoLatency();
        return;
    }
    VoicesOn on {};
    for (std::size_t v = 0; v < on.size(); ++v)
        on[v] = voices[v].sung = isVoiceOn (v);

    try
    {
        keyFollower.prepare (currentSampleRate, samplesPerBlock);
        for (auto* engine : allEngines())
            engine->prepare (currentSampleRate, numChannels, samplesPerBlock, scales, on, followsNotes());
        bandListener.prepare (currentSampleRate);
        sidechainMono.assign ((std::size_t) samplesPerBlock, 0.0f);
        bandChord = {};
        publishBandChord();
        // Each voice from a seed of its own, the same every time the plug-in is prepared.
        constexpr std::uint32_t seeds[numVoices] = { 0x2545F491u, 0x9E3779B9u, 0x68E31DA4u, 0xB5297A4Du };
        const auto longestWander = (int) std::ceil (Humanizer::latestSeconds * currentSampleRate) + 1;
        for (std::size_t v = 0; v < voices.size(); ++v)
            voices[v].prepare (currentSampleRate, numChannels, samplesPerBlock, seeds[v], longestWander);
    }
    catch (...)
    {
        for (auto* engine : allEngines())
            engine->release();
    }

    if (studioEngine.isEmpty())
    {
        reportNoLatency();
        return;
    }

    // The dry path runs whichever engine plays, delayed as the active one says, or as Studio
    // is when that one has no latency: a switch finds it full.
    auto longestLatency = 0;
    for (auto* engine : allEngines())
        longestLatency = std::max (longestLatency, engine->getLatencySamples());
    const auto activeLatency = activeEngine->getLatencySamples();
    const auto dryDelay = activeLatency > 0 ? activeLatency : studioEngine.getLatencySamples();
    reportedLatency = activeLatency;

    dryDelays.clear();
    try
    {
        // A little headroom lets the dry path follow a rebuild whose latency grew.
        const auto maxDelay = std::min (longestLatency + 128, (int) (2.0 * currentSampleRate));
        dryDelays.resize ((size_t) numChannels);
        for (auto& line : dryDelays)
        {
            line.prepare ({ currentSampleRate, (juce::uint32) samplesPerBlock, 1 });
            line.setMaximumDelayInSamples (maxDelay);
            line.setDelay ((float) std::min (maxDelay - 1, dryDelay));
        }
    }
    catch (...)
    {
        dryDelays.clear();
        reportedLatency = 0;
    }

    for (auto& voice : voices)
        voice.buffer.setSize (numChannels, samplesPerBlock, false, true, true);
    wetMix.setSize (2, samplesPerBlock, false, true, true);
    choirMix.setSize (2, samplesPerBlock, false, true, true);
    choirCopy.setSize (numChannels, samplesPerBlock, false, true, true);
    choirPowerCoefficient = (float) std::exp (-1.0 / (choirPowerSeconds * currentSampleRate));

    playingScales = scales;
    for (std::size_t v = 0; v < voices.size(); ++v)
    {
        voices[v].gate.prepare (currentSampleRate);
        voices[v].gate.reset (plan.notes[v].sounds && voices[v].sung);
    }

    setLatencySamples (reportedLatency);
}

void QBMorvaneAudioProcessor::releaseResources()
{
    for (auto& voice : voices)
        voice.buffer.setSize (0, 0);
    wetMix.setSize (0, 0);
    choirMix.setSize (0, 0);
    choirCopy.setSize (0, 0);
    dryDelays.clear();
    for (auto* engine : allEngines())
        engine->release();
    reportedLatency = 0;
}

void QBMorvaneAudioProcessor::restartVoicesIfIntervalsChanged()
{
    // Consumed even when nothing can be done: one restart answers every interval change
    // made since the last block.
    if (! intervalsChanged.exchange (false, std::memory_order_acquire))
        return;

    auto* chosen = &engineFor (currentEngine());
    const auto engineSwitched = chosen != activeEngine;
    const auto wasFollowing = activeEngine->followsNotes();
    activeEngine = chosen;

    // A key or MIDI just set starts listening afresh: what was heard before is of no account.
    const auto following = followsNotes();
    if (following && ! wasFollowing)
        keyFollower.reset();

    const auto numChannels = getMainBusNumInputChannels();
    const auto plan = currentVoicePlan (knobScales());
    const auto scales = plan.scales;
    if (studioEngine.isEmpty() || dryDelays.empty() || numChannels < 1 || numChannels > maxChannels ||
        ! (currentSampleRate > 0.0) || ! plan.valid())
        return;

    // Another engine starts from silence; otherwise the engine says whether the voices moved
    // as they play (Live, Voice) or start again on the new intervals (Studio).
    const auto change =
        engineSwitched ? activeEngine->restart (scales, following) : activeEngine->change (scales, following);
    switch (change)
    {
    case HarmonyEngine::Change::refused:
        if (engineSwitched)
            applyLatency();
        return;
    case HarmonyEngine::Change::moved:
        publishHeardNotes (plan.notes);
        playingScales = scales;
        gateVoices (plan.notes);
        return;
    case HarmonyEngine::Change::restarted:
        applyLatency();
        publishHeardNotes (plan.notes);
        playingScales = scales;
        // The voices start again from silence, so the gates may jump where they belong.
        for (std::size_t v = 0; v < voices.size(); ++v)
            voices[v].gate.reset (plan.notes[v].sounds && isVoiceOn (v));
        return;
    }
}

void QBMorvaneAudioProcessor::switchVoicesOnAndOff() noexcept
{
    auto switched = false;
    for (std::size_t v = 0; v < voices.size(); ++v)
    {
        auto& voice = voices[v];
        const auto on = isVoiceOn (v);
        if (on && ! voice.sung)
        {
            // From silence, as if it had heard nothing; it sounds what is heard from now on.
            voice.sung = switched = true;
            voice.startAfresh();
            voice.gate.reset (false);
            if (currentVoicePlan (playingScales).notes[v].sounds)
                voice.gate.schedule (true, reportedLatency + voiceEntrySamples());
        }
        else if (! on && voice.sung)
        {
            if (voice.gate.willBeOpen())
                voice.gate.schedule (false, 0);
            if (voice.gate.isClosedAndIdle())
                voice.sung = ! (switched = true);
        }
    }
    if (switched)
    {
        const auto sung = sungVoices();
        for (auto* engine : allEngines())
            engine->setVoicesOn (sung);
    }
}

void QBMorvaneAudioProcessor::renderVoices (juce::AudioBuffer<float>& buffer, int numChannels, int pos,
                                            int length) noexcept
{
    const float* input[maxChannels] = {};
    float* channels[numVoices][maxChannels] = {};
    float* const* outputs[numVoices] = {};
    numChannels = std::min (numChannels, maxChannels);
    for (int ch = 0; ch < numChannels; ++ch)
        input[ch] = buffer.getReadPointer (ch, pos);
    for (std::size_t v = 0; v < voices.size(); ++v)
    {
        if (! voices[v].sung)
            continue;
        for (int ch = 0; ch < numChannels; ++ch)
            channels[v][ch] = voices[v].buffer.getWritePointer (ch);
        outputs[v] = channels[v];
    }
    activeEngine->process (input, outputs, numChannels, length);
}

void QBMorvaneAudioProcessor::noticeMidiModeChange() noexcept
{
    const auto mode = currentMidiMode();
    if (mode == activeMidiMode)
        return;
    activeMidiMode = mode;
    keysMoved = true;
    // The band is heard afresh: a chord from before counts no more.
    bandListener.reset();
    bandChord = {};
    publishBandChord();
    if (mode != keyboardharmony::Mode::off)
        return;

    // MIDI off ignores the keyboard from here on and forgets what it held; the voices fade
    // back in to sing by the key and the knobs, where they sing what is heard now.
    keyboard.reset();
    publishHeldKeys();
    for (std::size_t v = 0; v < voices.size(); ++v)
        if (! voices[v].gate.willBeOpen() && isVoiceOn (v))
            voices[v].gate.schedule (true, reportedLatency);
}

// Hands the keyboard every message due by pos and returns where the chunk must end. The iterator
// is a reference, so the next call goes on from there. With messages at 0 and 100 in a block of
// 256, the call at 0 takes the first and returns 100; the call at 100 takes the second and returns
// 256.
int QBMorvaneAudioProcessor::takeMidiUpTo (juce::MidiBufferIterator& message, juce::MidiBufferIterator last, int pos,
                                           int end) noexcept
{
    auto moved = false;
    auto next = end;
    for (; message != last; ++message)
    {
        const auto m = *message;
        // The last call of a block passes pos equal to end, which switches this stop off, so
        // whatever is left is taken regardless of its stamp.
        if (m.samplePosition > pos && pos < end)
        {
            next = std::min (m.samplePosition, end);
            break;
        }
        // handle() stands on the left of the ||, so it runs for each message even once moved is
        // true. The other way round, later messages would be dropped.
        moved = keyboard.handle (m.data, m.numBytes) || moved;
    }
    if (moved)
    {
        keysMoved = true;
        publishHeldKeys();
    }
    return next;
}

void QBMorvaneAudioProcessor::supplyWaitingVoicesWhenOffline()
{
    // Offline the blocks come as fast as they are computed, faster than the background
    // thread builds; a render must not depend on which is quicker. There is no deadline
    // to keep, so the shifters the waiting voices need are built here and now.
    if (isNonRealtime() && studioEngine.isWaiting())
        studioEngine.maintain();
}

void QBMorvaneAudioProcessor::reset() { keysToRelease.store (true); }

void QBMorvaneAudioProcessor::releaseKeysWhenTheMusicStops() noexcept
{
    auto release = keysToRelease.exchange (false);
    if (auto* host = getPlayHead())
        if (const auto position = host->getPosition())
        {
            const auto playing = position->getIsPlaying();
            release = release || (transportWasPlaying && ! playing);
            transportWasPlaying = playing;
        }
    if (! release || keyboard.numHeld() == 0)
        return;
    keyboard.releaseAll();
    keysMoved = true;
    publishHeldKeys();
}

void QBMorvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // The stretchers' resamplers take and give back memory as the voices change; in a live
    // host that must not reach the C library (see RubberBandMemory.h). Offline there is no
    // deadline, and they allocate as anywhere else.
    const rubberbandmemory::RealTimeScope realTime (! isNonRealtime());
    releaseKeysWhenTheMusicStops();
    noticeMidiModeChange();
    restartVoicesIfIntervalsChanged();
    switchVoicesOnAndOff();
    supplyWaitingVoicesWhenOffline();

    const juce::ScopedNoDenormals noDenormals;

    // A mono input spread to stereo runs the voices on its one channel, and the mix writes both.
    // The sidechain's channels, when it is on, follow the main input's.
    const auto spreads = spreadsMonoToStereo() && buffer.getNumChannels() >= 2;
    const auto numChannels = spreads ? 1 : std::min (buffer.getNumChannels(), getMainBusNumInputChannels());
    const auto numSamples = buffer.getNumSamples();
    auto enginesReady = ! studioEngine.isEmpty();
    for (auto* engine : allEngines())
        enginesReady = enginesReady && numChannels <= engine->getNumChannels();
    const auto channelsLaidOut = std::max (getTotalNumInputChannels(), getTotalNumOutputChannels());
    if (numChannels < 1 || numSamples < 1 || numSamples > maxBlockSize || ! enginesReady || dryDelays.empty() ||
        numChannels > (int) dryDelays.size() || buffer.getNumChannels() > channelsLaidOut)
    {
        buffer.clear();
        return;
    }

    const auto chunkMax = std::min (currentBlockSize, numSamples);
    const auto tooSmall = [&] (const SingingVoice& voice)
    { return voice.buffer.getNumChannels() < numChannels || voice.buffer.getNumSamples() < chunkMax; };
    if (std::any_of (voices.begin(), voices.end(), tooSmall))
        for (auto& voice : voices)
            voice.buffer.setSize (numChannels, chunkMax, false, true, true);

    VoiceRatios characters {};
    for (std::size_t v = 0; v < characters.size(); ++v)
        characters[v] = exp2f (voiceSettings[v].characterSemitones.load (std::memory_order_relaxed) / 12.0f);
    activeEngine->setCharacter (characters);

    // With MIDI on, a chunk ends where a message comes, so that each takes effect at its
    // sample; with MIDI off, or the chords heard from the band, the messages are not looked at.
    const auto lastMidi = midi.cend();
    const auto keysCount =
        activeMidiMode == keyboardharmony::Mode::notes || activeMidiMode == keyboardharmony::Mode::chord;
    auto nextMidi = keysCount ? midi.cbegin() : lastMidi;

    const auto gains = currentBlockGains();
    for (int pos = 0; pos < numSamples;)
    {
        const auto nextMessage = takeMidiUpTo (nextMidi, lastMidi, pos, numSamples);
        const auto length = std::min ({ numSamples - pos, currentBlockSize, nextMessage - pos });
        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch, pos), gains.input, length);
        if (activeMidiMode == keyboardharmony::Mode::sidechain)
            listenToTheBand (buffer, pos, length);
        if (activeEngine->followsNotes())
            followNotes (buffer, numChannels, pos, length);
        const auto wandering = wanderVoices (length);
        renderVoices (buffer, numChannels, pos, length);

        const auto gated =
            ! std::all_of (voices.begin(), voices.end(),
                           [] (const SingingVoice& voice) { return ! voice.sung || voice.gate.isOpenAndIdle(); });
        if (gated)
            for (auto& voice : voices)
                if (voice.sung)
                    voice.gate.render (voice.gateGains.data(), length);
        mixVoices (numChannels, spreads, length, gains, wandering, gated);
        for (int ch = 0; ch < numChannels; ++ch)
            processChannelChunk (buffer.getWritePointer (ch, pos), spreads ? buffer.getWritePointer (1, pos) : nullptr,
                                 ch, length, gains);
        pos += length;
    }
    // Messages stamped past the block's end count at its end.
    takeMidiUpTo (nextMidi, lastMidi, numSamples, numSamples);
    // The channels past the outputs held the sidechain: nothing of it goes back to the host.
    for (int ch = getMainBusNumOutputChannels(); ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);
}

void QBMorvaneAudioProcessor::listenToTheBand (const juce::AudioBuffer<float>& buffer, int pos, int length) noexcept
{
    const auto first = getMainBusNumInputChannels();
    const auto count = std::min (getChannelCountOfBus (true, 1), buffer.getNumChannels() - first);
    if (count < 1 || length > (int) sidechainMono.size())
        return;
    auto* mono = sidechainMono.data();
    juce::FloatVectorOperations::copy (mono, buffer.getReadPointer (first, pos), length);
    for (int ch = 1; ch < count; ++ch)
        juce::FloatVectorOperations::add (mono, buffer.getReadPointer (first + ch, pos), length);
    if (count > 1)
        juce::FloatVectorOperations::multiply (mono, 1.0f / (float) count, length);
    bandListener.listen (mono, length);
    if (const auto heard = bandListener.chord(); heard != bandChord)
    {
        bandChord = heard;
        keysMoved = true;
        publishBandChord();
    }
}

void QBMorvaneAudioProcessor::publishBandChord() noexcept
{
    bandChordRoot.store (bandChord.root, std::memory_order_relaxed);
    bandChordQuality.store ((int) bandChord.quality, std::memory_order_relaxed);
}

bool QBMorvaneAudioProcessor::wanderVoices (int length) noexcept
{
    const auto share = humanizeShare();
    if (share == 0.0f &&
        std::all_of (voices.begin(), voices.end(), [] (const SingingVoice& voice) { return voice.isStill(); }))
        return false;

    for (auto& voice : voices)
        if (voice.sung)
            voice.wander (share, length);
    return true;
}

void QBMorvaneAudioProcessor::followNotes (juce::AudioBuffer<float>& buffer, int numChannels, int pos,
                                           int length) noexcept
{
    const float* channels[maxChannels] = {};
    numChannels = std::min (numChannels, maxChannels);
    for (int ch = 0; ch < numChannels; ++ch)
        channels[ch] = buffer.getReadPointer (ch, pos);

    const auto noteChanged = keyFollower.listen (channels, numChannels, length);
    const auto harmonyMoved = harmonyChanged.exchange (false, std::memory_order_acquire);
    const auto keysChanged = std::exchange (keysMoved, false);
    if (! noteChanged && ! harmonyMoved && ! keysChanged)
        return;

    const auto plan = currentVoicePlan (playingScales);
    if (plan.valid())
    {
        activeEngine->glide (plan.scales);
        playingScales = plan.scales;
    }
    gateVoices (plan.notes);
    publishHeardNotes (plan.notes);
}

int QBMorvaneAudioProcessor::voiceEntrySamples() const noexcept
{
    // Studio's stretchers, started afresh, begin to sound a little after their latency, all at
    // once rather than faded in: the gate opens over them 10 ms on.
    return (int) std::lround (0.01 * currentSampleRate);
}

void QBMorvaneAudioProcessor::gateVoices (const keyboardharmony::VoiceNotes& notes) noexcept
{
    // The voices sound what was heard a latency ago: a key pressed or released now is heard
    // in them then, and so is the new ratio the glide just set.
    for (std::size_t v = 0; v < voices.size(); ++v)
    {
        auto& gate = voices[v].gate;
        const auto sounds = notes[v].sounds && isVoiceOn (v);
        if (gate.willBeOpen() != sounds)
            gate.schedule (sounds, reportedLatency);
    }
}

QBMorvaneAudioProcessor::BlockGains QBMorvaneAudioProcessor::currentBlockGains() const noexcept
{
    const auto mixFraction = mixPercent.load (std::memory_order_relaxed) / 100.0f;
    const auto mix = std::isfinite (mixFraction) ? juce::jlimit (0.0f, 1.0f, mixFraction) : 1.0f;
    // One output channel has nowhere to place a voice: the pans act on two.
    const auto pans = getMainBusNumOutputChannels() == 2;
    BlockGains gains { gainFromDb (inputDb.load (std::memory_order_relaxed), 1.0f), {}, {}, mix, 1.0f - mix,
                       gainFromDb (outputDb.load (std::memory_order_relaxed), 1.0f) };
    for (std::size_t v = 0; v < voiceSettings.size(); ++v)
    {
        const auto volume = gainFromDb (voiceSettings[v].volDb.load (std::memory_order_relaxed), 0.0f);
        const auto pan =
            pans ? voicepan::gainsAt (voiceSettings[v].pan.load (std::memory_order_relaxed)) : voicepan::Gains { 1, 1 };
        gains.left[v] = volume * pan.left;
        gains.right[v] = volume * pan.right;
    }
    return gains;
}

void QBMorvaneAudioProcessor::mixVoices (int numChannels, bool spreads, int length, const BlockGains& gains,
                                         bool wandering, bool gated) noexcept
{
    // Output channel 1 takes the voices' second channel, or with a mono input spread to two,
    // their one channel again; each at the gains of the side it is on.
    const auto outputs = spreads ? 2 : std::min (numChannels, 2);
    std::array<bool, 2> started {};
    const auto singers = singersInChoir (choirIndex.load (std::memory_order_relaxed));
    for (std::size_t v = 0; v < voices.size(); ++v)
    {
        auto& voice = voices[v];
        if (! voice.sung)
            continue;
        if (singers > 1 || voice.choirSung)
        {
            mixChoir (voice, v, singers, numChannels, spreads, length, gains, wandering, gated, started);
            continue;
        }
        if (wandering)
            voice.delayByItsWander (numChannels, length);
        if (gated)
            for (int ch = 0; ch < numChannels; ++ch)
                juce::FloatVectorOperations::multiply (voice.buffer.getWritePointer (ch), voice.gateGains.data(),
                                                       length);
        for (int out = 0; out < outputs; ++out)
        {
            const auto* from = voice.buffer.getReadPointer (spreads ? 0 : out);
            const auto gain = out == 1 ? gains.right[v] : gains.left[v];
            auto* to = wetMix.getWritePointer (out);
            if (started[(std::size_t) out])
                juce::FloatVectorOperations::addWithMultiply (to, from, gain, length);
            else
                juce::FloatVectorOperations::multiply (to, from, gain, length);
            started[(std::size_t) out] = true;
        }
    }
    for (int out = 0; out < outputs; ++out)
        if (! started[(std::size_t) out])
            wetMix.clear (out, 0, length);
}

void QBMorvaneAudioProcessor::mixChoir (SingingVoice& voice, std::size_t v, int count, int numChannels, bool spreads,
                                        int length, const BlockGains& gains, bool wandering, bool gated,
                                        std::array<bool, 2>& started) noexcept
{
    // The choir's singers wander at least this much, whatever Humanize says, so that they stay
    // apart; the first singer is the voice itself, humanized as it would be alone.
    constexpr float leastChoirShare = 0.3f;
    const auto pans = getMainBusNumOutputChannels() == 2;
    const auto spreadShare = choirSpreadPercent.load (std::memory_order_relaxed) / 100.0f;
    const auto spread = std::isfinite (spreadShare) ? juce::jlimit (0.0f, 1.0f, spreadShare) : 0.0f;
    const auto centre = voiceSettings[v].pan.load (std::memory_order_relaxed);
    const auto volume = gainFromDb (voiceSettings[v].volDb.load (std::memory_order_relaxed), 0.0f);
    const auto level = 1.0f / std::sqrt ((float) count);

    if (! voice.choirSung)
    {
        // The choir forms around the voice as it sang alone: its first singer glides from
        // where it stood, the others in from silence.
        voice.choirSung = true;
        voice.singers[0].left.setCurrentAndTargetValue (gains.left[v]);
        voice.singers[0].right.setCurrentAndTargetValue (gains.right[v]);
        for (std::size_t k = 1; k < voice.singers.size(); ++k)
        {
            voice.singers[k].left.setCurrentAndTargetValue (0.0f);
            voice.singers[k].right.setCurrentAndTargetValue (0.0f);
            voice.singers[k].joining = true;
        }
        voice.evening.setCurrentAndTargetValue (1.0f);
        voice.alonePower = voice.choirPower = 0.0f;
        voice.choirAge = 0;
    }

    const auto outputs = spreads ? 2 : std::min (numChannels, 2);
    for (int out = 0; out < outputs; ++out)
        choirMix.clear (out, 0, length);
    const auto share = std::max (humanizeShare(), leastChoirShare);
    auto settled = true;
    for (std::size_t k = 0; k < voice.singers.size(); ++k)
    {
        auto& singer = voice.singers[k];
        const auto singing = (int) k < count;
        if (count == 1)
        {
            // Alone again: the first singer back where the voice stands alone.
            singer.left.setTargetValue (k == 0 ? gains.left[v] : 0.0f);
            singer.right.setTargetValue (k == 0 ? gains.right[v] : 0.0f);
        }
        else
        {
            // Evenly across the spread, the first singer at one end.
            const auto offset = -1.0f + 2.0f * (float) k / (float) (count - 1);
            const auto at = pans ? voicepan::gainsAt (juce::jlimit (-100.0f, 100.0f, centre + 100.0f * spread * offset))
                                 : voicepan::Gains { 1, 1 };
            singer.left.setTargetValue (singing ? volume * level * at.left : 0.0f);
            singer.right.setTargetValue (singing ? volume * level * at.right : 0.0f);
        }
        if (singer.silentFor > 0)
        {
            singer.left.setTargetValue (0.0f);
            singer.right.setTargetValue (0.0f);
        }
        const auto heard = singing || singer.left.isSmoothing() || singer.right.isSmoothing() ||
                           singer.left.getCurrentValue() != 0.0f || singer.right.getCurrentValue() != 0.0f;
        settled = settled && ! singer.left.isSmoothing() && ! singer.right.isSmoothing();
        if (! heard)
        {
            if (k > 0)
                singer.joining = true;
            continue;
        }

        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::copy (choirCopy.getWritePointer (ch), voice.buffer.getReadPointer (ch),
                                               length);
        if (k == 0)
        {
            if (wandering)
                singer.delay (choirCopy.getArrayOfWritePointers(), numChannels, length);
        }
        else
        {
            singer.wander (share, length);
            singer.delay (choirCopy.getArrayOfWritePointers(), numChannels, length);
        }
        if (singer.silentFor > 0)
        {
            singer.silentFor -= length;
            continue;
        }
        if (gated)
            for (int ch = 0; ch < numChannels; ++ch)
                juce::FloatVectorOperations::multiply (choirCopy.getWritePointer (ch), voice.gateGains.data(), length);

        for (int out = 0; out < outputs; ++out)
        {
            auto& gain = out == 1 ? singer.right : singer.left;
            const auto* from = choirCopy.getReadPointer (spreads ? 0 : out);
            auto* to = choirMix.getWritePointer (out);
            if (! gain.isSmoothing())
            {
                juce::FloatVectorOperations::addWithMultiply (to, from, gain.getCurrentValue(), length);
                continue;
            }
            for (int i = 0; i < length; ++i)
                to[i] += from[i] * gain.getNextValue();
        }
        // A mono output takes one channel: the right gain's glide keeps time with the left's.
        if (outputs < 2)
            singer.right.skip (length);
    }

    settled = addChoirAtItsVoicesPower (voice, v, outputs, spreads, length, gains, gated, count, started) && settled;
    // Alone again and settled: from the next chunk the voice sings by its first singer alone.
    if (count == 1 && settled)
        voice.choirSung = false;
}

bool QBMorvaneAudioProcessor::addChoirAtItsVoicesPower (SingingVoice& voice, std::size_t v, int outputs, bool spreads,
                                                        int length, const BlockGains& gains, bool gated, int count,
                                                        std::array<bool, 2>& started) noexcept
{
    // Singers that are copies of one voice never quite cancel nor quite add: over a second or two
    // their sum strays a few dB either side of the power they would have apart. The choir is
    // held at the power of the voice alone, as it would sound from where it stands, measured
    // over the last moments; alone again, at exactly the voice's own gains.
    auto alone = voice.alonePower, together = voice.choirPower;
    const auto a = choirPowerCoefficient;
    for (int i = 0; i < length; ++i)
    {
        const auto fade = gated ? voice.gateGains[(std::size_t) i] : 1.0f;
        float sumAlone = 0.0f, sumTogether = 0.0f;
        for (int out = 0; out < outputs; ++out)
        {
            const auto x =
                voice.buffer.getReadPointer (spreads ? 0 : out)[i] * fade * (out == 1 ? gains.right[v] : gains.left[v]);
            const auto y = choirMix.getReadPointer (out)[i];
            sumAlone += x * x;
            sumTogether += y * y;
        }
        alone = a * alone + (1.0f - a) * sumAlone;
        together = a * together + (1.0f - a) * sumTogether;
    }
    voice.alonePower = alone;
    voice.choirPower = together;
    constexpr float quiet = 1.0e-12f;
    // Until the two have been measured over as long as the measure remembers, the choir is left
    // as it comes; and it is never moved more than 3 dB, about as far as copies of one voice
    // stray.
    const auto measuredLongEnough = voice.choirAge >= (int) (choirPowerSeconds * currentSampleRate);
    voice.choirAge = std::min (voice.choirAge + length, std::numeric_limits<int>::max() / 2);
    const auto evenedGain = count == 1 || ! measuredLongEnough
                                ? 1.0f
                                : juce::jlimit (0.7071f, 1.4142f, std::sqrt ((alone + quiet) / (together + quiet)));
    voice.evening.setTargetValue (evenedGain);
    const auto settled = ! voice.evening.isSmoothing() && voice.evening.getCurrentValue() == 1.0f;

    for (int out = 0; out < outputs; ++out)
    {
        auto* to = wetMix.getWritePointer (out);
        const auto* from = choirMix.getReadPointer (out);
        if (! started[(std::size_t) out])
            juce::FloatVectorOperations::clear (to, length);
        started[(std::size_t) out] = true;
        auto evening = voice.evening;
        if (! evening.isSmoothing())
            juce::FloatVectorOperations::addWithMultiply (to, from, evening.getCurrentValue(), length);
        else
            for (int i = 0; i < length; ++i)
                to[i] += from[i] * evening.getNextValue();
    }
    voice.evening.skip (length);
    return settled;
}

void QBMorvaneAudioProcessor::processChannelChunk (float* samples, float* spreadTo, int channel, int length,
                                                   const BlockGains& gains) noexcept
{
    // The dry line runs with every engine, so that a switch finds it full; with no latency
    // (Live) the dry signal is taken as it comes.
    const auto delaysDry = reportedLatency > 0;
    auto& dry = dryDelays[(size_t) channel];
    const auto* wet = wetMix.getReadPointer (std::min (channel, 1));
    const auto* wetRight = wetMix.getReadPointer (1);
    // Input far beyond any audio level (or not a number at all) can make the voices produce
    // NaN, which passes through a clamp; the host never receives one.
    const auto limited = [] (float y) { return y == y ? juce::jlimit (-outputLimit, outputLimit, y) : 0.0f; };
    for (int i = 0; i < length; ++i)
    {
        const auto s = samples[i];
        const auto delayed = dry.popSample (0);
        dry.pushSample (0, s);
        const auto dryPart = (delaysDry ? delayed : s) * gains.dry;
        samples[i] = limited ((dryPart + wet[i] * gains.wet) * gains.output);
        if (spreadTo != nullptr)
            spreadTo[i] = limited ((dryPart + wetRight[i] * gains.wet) * gains.output);
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new QBMorvaneAudioProcessor(); }
