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
        const juce::ParameterID id { info.id, 1 };
        // Only a choice may be kept from automation (the engine); the levels all take it.
        jassert (info.automatable || info.isChoice());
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
    if (std::isnan (value))
        return std::numeric_limits<int>::min() / 2;
    return (int) juce::jlimit (-1.0e6f, 1.0e6f, value);
}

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

    loIntervalIndex.store (toIntervalIndex (raw (loIntervalID)), std::memory_order_relaxed);
    hiIntervalIndex.store (toIntervalIndex (raw (hiIntervalID)), std::memory_order_relaxed);
    loVolDb.store (raw (loVolID), std::memory_order_relaxed);
    hiVolDb.store (raw (hiVolID), std::memory_order_relaxed);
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
    loPanPosition.store (raw (loPanID), std::memory_order_relaxed);
    hiPanPosition.store (raw (hiPanID), std::memory_order_relaxed);
    humanizePercent.store (raw (humanizeID), std::memory_order_relaxed);
    loCharacterSemitones.store (raw (loCharacterID), std::memory_order_relaxed);
    hiCharacterSemitones.store (raw (hiCharacterID), std::memory_order_relaxed);
    const auto following = followsNotes();

    // Following notes switched on or off (a key, or MIDI) restarts the voices, as an interval
    // change does: they run in another mode then. Another key, scale or MIDI mode only moves
    // them.
    if (parameterID == loIntervalID || parameterID == hiIntervalID || parameterID == engineID ||
        wasFollowing != following)
        intervalsChanged.store (true, std::memory_order_release);
    else if (parameterID == keyID || parameterID == scaleID || parameterID == midiID)
        harmonyChanged.store (true, std::memory_order_release);
}

float QBMorvaneAudioProcessor::humanizeShare() const noexcept
{
    const auto share = humanizePercent.load (std::memory_order_relaxed) / 100.0f;
    return std::isfinite (share) ? juce::jlimit (0.0f, 1.0f, share) : 0.0f;
}

float QBMorvaneAudioProcessor::lowVoiceScale (int intervalIndex) noexcept
{
    return exp2f ((float) (-(intervalIndex + 1)) / 12.0f);
}

float QBMorvaneAudioProcessor::highVoiceScale (int intervalIndex) noexcept
{
    return exp2f ((float) (intervalIndex + 1) / 12.0f);
}

bool QBMorvaneAudioProcessor::isValidPitchScale (float scale) noexcept
{
    return std::isfinite (scale) && scale > 0.0f && scale <= 4.0f;
}

QBMorvaneAudioProcessor::VoicePlan QBMorvaneAudioProcessor::currentVoicePlan (VoiceScales silentScales) const noexcept
{
    using namespace keyboardharmony;
    const auto low = loIntervalIndex.load (std::memory_order_relaxed);
    const auto high = hiIntervalIndex.load (std::memory_order_relaxed);
    const auto note = keyFollower.heardNote();
    const auto key = currentKey();
    const auto intervalsValid = low >= 0 && low < numIntervals && high >= 0 && high < numIntervals;

    const auto planOf = [&silentScales] (VoiceNotes notes) -> VoicePlan
    {
        const auto scaleOf = [] (const VoiceNote& voice, float silent)
        { return voice.sounds ? exp2f ((float) voice.shift / 12.0f) : silent; };
        return { notes, { scaleOf (notes.low, silentScales.low), scaleOf (notes.high, silentScales.high) } };
    };

    switch (activeMidiMode)
    {
    case Mode::notes:
        return planOf (notesModeVoices (keyboard.lowestHeld(), keyboard.highestHeld(), note));
    case Mode::chord:
    case Mode::sidechain:
    {
        // Before the first chord, the voices follow the key and the knobs.
        const auto chord = activeMidiMode == Mode::chord ? keyboard.chord() : bandChord.pitchClasses();
        if (chord != 0 && note >= 0 && intervalsValid)
            return planOf ({ { true, chordToneShift (chord, note, low + 1, false) },
                             { true, chordToneShift (chord, note, high + 1, true) } });
        break;
    }
    case Mode::off:
        break;
    }

    if (key == scaleharmony::noKey || note < 0 || ! intervalsValid)
        return { { { true, -(low + 1) }, { true, high + 1 } }, { lowVoiceScale (low), highVoiceScale (high) } };

    const auto shifts = KeyFollower::shiftsFor (
        note, key, (scaleharmony::Scale) scaleIndex.load (std::memory_order_relaxed), low, high);
    return planOf ({ { true, shifts.low }, { true, shifts.high } });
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
    return { heardNote.load (std::memory_order_relaxed), lowVoiceNote.load (std::memory_order_relaxed),
             highVoiceNote.load (std::memory_order_relaxed) };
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
    const auto noteOf = [note] (const keyboardharmony::VoiceNote& voice)
    { return note < 0 || ! voice.sounds ? -1 : note + voice.shift; };
    heardNote.store (note, std::memory_order_relaxed);
    lowVoiceNote.store (noteOf (notes.low), std::memory_order_relaxed);
    highVoiceNote.store (noteOf (notes.high), std::memory_order_relaxed);
}

void QBMorvaneAudioProcessor::publishHeldKeys() noexcept
{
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
    if (numChannels < 1 || numChannels > maxChannels || ! scales.valid())
    {
        reportNoLatency();
        return;
    }

    try
    {
        keyFollower.prepare (currentSampleRate, samplesPerBlock);
        for (auto* engine : allEngines())
            engine->prepare (currentSampleRate, numChannels, samplesPerBlock, scales.low, scales.high, followsNotes());
        bandListener.prepare (currentSampleRate);
        sidechainMono.assign ((std::size_t) samplesPerBlock, 0.0f);
        bandChord = {};
        publishBandChord();
        // Each voice from a seed of its own, the same every time the plug-in is prepared.
        constexpr std::uint32_t seeds[numVoices] = { 0x2545F491u, 0x9E3779B9u };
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

    playingScales = scales;
    for (auto& voice : voices)
        voice.gate.prepare (currentSampleRate);
    lowVoice().gate.reset (plan.notes.low.sounds);
    highVoice().gate.reset (plan.notes.high.sounds);

    setLatencySamples (reportedLatency);
}

void QBMorvaneAudioProcessor::releaseResources()
{
    for (auto& voice : voices)
        voice.buffer.setSize (0, 0);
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
        ! (currentSampleRate > 0.0) || ! scales.valid())
        return;

    // Another engine starts from silence; otherwise the engine says whether the voices moved
    // as they play (Live, Voice) or start again on the new intervals (Studio).
    const auto change = engineSwitched ? activeEngine->restart (scales.low, scales.high, following)
                                       : activeEngine->change (scales.low, scales.high, following);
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
        lowVoice().gate.reset (plan.notes.low.sounds);
        highVoice().gate.reset (plan.notes.high.sounds);
        return;
    }
}

void QBMorvaneAudioProcessor::renderVoices (juce::AudioBuffer<float>& buffer, int numChannels, int pos,
                                            int length) noexcept
{
    const float* input[maxChannels] = {};
    float* low[maxChannels] = {};
    float* high[maxChannels] = {};
    numChannels = std::min (numChannels, maxChannels);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        input[ch] = buffer.getReadPointer (ch, pos);
        low[ch] = lowVoice().buffer.getWritePointer (ch);
        high[ch] = highVoice().buffer.getWritePointer (ch);
    }
    activeEngine->process (input, low, high, numChannels, length);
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
    for (auto& voice : voices)
        if (! voice.gate.willBeOpen())
            voice.gate.schedule (true, reportedLatency);
}

int QBMorvaneAudioProcessor::takeMidiUpTo (juce::MidiBufferIterator& message, juce::MidiBufferIterator last, int pos,
                                           int end) noexcept
{
    auto moved = false;
    auto next = end;
    for (; message != last; ++message)
    {
        const auto m = *message;
        if (m.samplePosition > pos && pos < end)
        {
            next = std::min (m.samplePosition, end);
            break;
        }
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

    activeEngine->setCharacter (exp2f (loCharacterSemitones.load (std::memory_order_relaxed) / 12.0f),
                                exp2f (hiCharacterSemitones.load (std::memory_order_relaxed) / 12.0f));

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
        if (wandering)
            delayWanderingVoices (numChannels, length);

        const auto gated = ! std::all_of (voices.begin(), voices.end(),
                                          [] (const SingingVoice& voice) { return voice.gate.isOpenAndIdle(); });
        if (gated)
            for (auto& voice : voices)
                voice.gate.render (voice.gateGains.data(), length);
        for (int ch = 0; ch < numChannels; ++ch)
            processChannelChunk (buffer.getWritePointer (ch, pos), spreads ? buffer.getWritePointer (1, pos) : nullptr,
                                 ch, length, gains, gated ? lowVoice().gateGains.data() : nullptr,
                                 gated ? highVoice().gateGains.data() : nullptr);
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
    if (share == 0.0f && std::all_of (voices.begin(), voices.end(),
                                      [] (const SingingVoice& voice) { return voice.wanderingDelay.isIdle(); }))
        return false;

    for (auto& voice : voices)
        voice.wander (share, length);
    return true;
}

void QBMorvaneAudioProcessor::delayWanderingVoices (int numChannels, int length) noexcept
{
    numChannels = std::min (numChannels, maxChannels);
    for (auto& voice : voices)
        voice.delayByItsWander (numChannels, length);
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
    if (plan.scales.valid())
    {
        activeEngine->glide (plan.scales.low, plan.scales.high);
        playingScales = plan.scales;
    }
    gateVoices (plan.notes);
    publishHeardNotes (plan.notes);
}

void QBMorvaneAudioProcessor::gateVoices (const keyboardharmony::VoiceNotes& notes) noexcept
{
    // The voices sound what was heard a latency ago: a key pressed or released now is heard
    // in them then, and so is the new ratio the glide just set.
    const auto schedule = [this] (VoiceGate& gate, bool sounds)
    {
        if (gate.willBeOpen() != sounds)
            gate.schedule (sounds, reportedLatency);
    };
    schedule (lowVoice().gate, notes.low.sounds);
    schedule (highVoice().gate, notes.high.sounds);
}

QBMorvaneAudioProcessor::BlockGains QBMorvaneAudioProcessor::currentBlockGains() const noexcept
{
    const auto mixFraction = mixPercent.load (std::memory_order_relaxed) / 100.0f;
    const auto mix = std::isfinite (mixFraction) ? juce::jlimit (0.0f, 1.0f, mixFraction) : 1.0f;
    const auto low = gainFromDb (loVolDb.load (std::memory_order_relaxed), 0.0f);
    const auto high = gainFromDb (hiVolDb.load (std::memory_order_relaxed), 0.0f);
    // One output channel has nowhere to place a voice: the pans act on two.
    const auto pans = getMainBusNumOutputChannels() == 2;
    const auto lowPan =
        pans ? voicepan::gainsAt (loPanPosition.load (std::memory_order_relaxed)) : voicepan::Gains { 1, 1 };
    const auto highPan =
        pans ? voicepan::gainsAt (hiPanPosition.load (std::memory_order_relaxed)) : voicepan::Gains { 1, 1 };
    return { gainFromDb (inputDb.load (std::memory_order_relaxed), 1.0f),
             { low * lowPan.left, high * highPan.left },
             { low * lowPan.right, high * highPan.right },
             mix,
             1.0f - mix,
             gainFromDb (outputDb.load (std::memory_order_relaxed), 1.0f) };
}

void QBMorvaneAudioProcessor::processChannelChunk (float* samples, float* spreadTo, int channel, int length,
                                                   const BlockGains& gains, const float* lowFade,
                                                   const float* highFade) noexcept
{
    auto* low = lowVoice().buffer.getWritePointer (channel);
    auto* high = highVoice().buffer.getWritePointer (channel);
    if (lowFade != nullptr)
        juce::FloatVectorOperations::multiply (low, lowFade, length);
    if (highFade != nullptr)
        juce::FloatVectorOperations::multiply (high, highFade, length);

    // The dry line runs with every engine, so that a switch finds it full; with no latency
    // (Live) the dry signal is taken as it comes.
    const auto delaysDry = reportedLatency > 0;
    auto& dry = dryDelays[(size_t) channel];
    // A stereo voice is balanced between its own two channels by its pan.
    const auto& here = channel == 1 ? gains.right : gains.left;
    // Input far beyond any audio level (or not a number at all) can make the voices produce
    // NaN, which passes through a clamp; the host never receives one.
    const auto limited = [] (float y) { return y == y ? juce::jlimit (-outputLimit, outputLimit, y) : 0.0f; };
    for (int i = 0; i < length; ++i)
    {
        const auto s = samples[i];
        const auto delayed = dry.popSample (0);
        dry.pushSample (0, s);
        const auto dryPart = (delaysDry ? delayed : s) * gains.dry;
        const auto wet = low[i] * here.low + high[i] * here.high;
        samples[i] = limited ((dryPart + wet * gains.wet) * gains.output);
        if (spreadTo != nullptr)
        {
            const auto wetRight = low[i] * gains.right.low + high[i] * gains.right.high;
            spreadTo[i] = limited ((dryPart + wetRight * gains.wet) * gains.output);
        }
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new QBMorvaneAudioProcessor(); }
