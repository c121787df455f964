#include "plugin/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "plugin/SavedState.h"

#include <cmath>
#include <limits>

namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
    for (const auto& info : kParameters)
    {
        const juce::ParameterID id { info.id, 1 };
        if (info.isChoice())
            params.push_back (std::make_unique<juce::AudioParameterChoice> (id, info.name, choiceNames (info),
                                                                            (int) info.defaultValue));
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
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameterState (*this, nullptr, "PARAMS", createParameterLayout())
{
    for (const auto& parameter : kParameters)
        parameterState.addParameterListener (parameter.id, this);
    maintenanceThread->addTimeSliceClient (&shifterMaintainer);
}

QBMorvaneAudioProcessor::~QBMorvaneAudioProcessor()
{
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
bool QBMorvaneAudioProcessor::acceptsMidi() const { return false; }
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
    return in == out;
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
    const auto wasInKey = currentKey() != scaleharmony::noKey;
    keyPitchClass.store (keyPitchClassOf (toIntervalIndex (raw (keyID))), std::memory_order_relaxed);
    scaleIndex.store (juce::jlimit (0, scaleharmony::numScales - 1, toIntervalIndex (raw (scaleID))),
                      std::memory_order_relaxed);
    const auto inKey = currentKey() != scaleharmony::noKey;

    // Switching the key on or off restarts the voices, as an interval change does: they
    // run in another mode in a key. Another key or scale only moves them.
    if (parameterID == loIntervalID || parameterID == hiIntervalID || wasInKey != inKey)
        intervalsChanged.store (true, std::memory_order_release);
    else if (parameterID == keyID || parameterID == scaleID)
        harmonyChanged.store (true, std::memory_order_release);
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

QBMorvaneAudioProcessor::VoiceScales QBMorvaneAudioProcessor::currentVoiceScales() const noexcept
{
    const auto low = loIntervalIndex.load (std::memory_order_relaxed);
    const auto high = hiIntervalIndex.load (std::memory_order_relaxed);
    const auto note = keyFollower.heardNote();
    const auto key = currentKey();
    if (key == scaleharmony::noKey || note < 0 || low < 0 || low >= numIntervals || high < 0 || high >= numIntervals)
        return { lowVoiceScale (low), highVoiceScale (high) };

    const auto shifts = KeyFollower::shiftsFor (
        note, key, (scaleharmony::Scale) scaleIndex.load (std::memory_order_relaxed), low, high);
    return { exp2f ((float) shifts.low / 12.0f), exp2f ((float) shifts.high / 12.0f) };
}

QBMorvaneAudioProcessor::HeardNotes QBMorvaneAudioProcessor::getHeardNotes() const noexcept
{
    return { heardNote.load (std::memory_order_relaxed), lowVoiceNote.load (std::memory_order_relaxed),
             highVoiceNote.load (std::memory_order_relaxed) };
}

void QBMorvaneAudioProcessor::publishHeardNotes (VoiceScales scales) noexcept
{
    const auto note = currentKey() == scaleharmony::noKey ? -1 : keyFollower.heardNote();
    const auto noteOf = [note] (float scale)
    { return note < 0 ? -1 : note + (int) std::lround (12.0f * std::log2 (scale)); };
    heardNote.store (note, std::memory_order_relaxed);
    lowVoiceNote.store (noteOf (scales.low), std::memory_order_relaxed);
    highVoiceNote.store (noteOf (scales.high), std::memory_order_relaxed);
}

int QBMorvaneAudioProcessor::latencyOfShifters() const noexcept
{
    return juce::jlimit (0, (int) (0.5 * currentSampleRate), voices.getLatencySamples());
}

void QBMorvaneAudioProcessor::applyLatency (int latency)
{
    reportedLatency = latency;
    for (auto& line : dryDelays)
        line.setDelay ((float) std::min (line.getMaximumDelayInSamples() - 1, latency));
    setLatencySamples (latency);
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

    const auto numChannels = getTotalNumInputChannels();
    const auto scales = currentVoiceScales();
    if (numChannels < 1 || numChannels > maxChannels || ! scales.valid())
    {
        reportNoLatency();
        return;
    }

    try
    {
        keyFollower.prepare (currentSampleRate, samplesPerBlock);
        voices.prepare ((int) currentSampleRate, numChannels, scales.low, scales.high,
                        currentKey() != scaleharmony::noKey);
    }
    catch (...)
    {
        voices.release();
    }

    if (voices.isEmpty())
    {
        reportNoLatency();
        return;
    }

    reportedLatency = latencyOfShifters();

    dryDelays.clear();
    try
    {
        // A little headroom lets the dry path follow a rebuild whose latency grew.
        const auto maxDelay = std::min (reportedLatency + 128, (int) (2.0 * currentSampleRate));
        dryDelays.resize ((size_t) numChannels);
        for (auto& line : dryDelays)
        {
            line.prepare ({ currentSampleRate, (juce::uint32) samplesPerBlock, 1 });
            line.setMaximumDelayInSamples (maxDelay);
            line.setDelay ((float) std::min (maxDelay - 1, reportedLatency));
        }
    }
    catch (...)
    {
        dryDelays.clear();
        reportedLatency = 0;
    }

    loBuffer.setSize (numChannels, samplesPerBlock, false, true, true);
    hiBuffer.setSize (numChannels, samplesPerBlock, false, true, true);

    setLatencySamples (reportedLatency);
}

void QBMorvaneAudioProcessor::releaseResources()
{
    loBuffer.setSize (0, 0);
    hiBuffer.setSize (0, 0);
    dryDelays.clear();
    voices.release();
    reportedLatency = 0;
}

void QBMorvaneAudioProcessor::restartVoicesIfIntervalsChanged()
{
    // Consumed even when nothing can be done: one restart answers every interval change
    // made since the last block.
    if (! intervalsChanged.exchange (false, std::memory_order_acquire))
        return;

    // A key just set starts listening afresh: what was heard before is of no account.
    const auto inKey = currentKey() != scaleharmony::noKey;
    if (inKey && ! voices.hasSmoothPitchChanges())
        keyFollower.reset();

    const auto numChannels = getTotalNumInputChannels();
    const auto scales = currentVoiceScales();
    if (voices.isEmpty() || dryDelays.empty() || numChannels < 1 || numChannels > maxChannels ||
        ! (currentSampleRate > 0.0) || ! scales.valid())
        return;

    if (voices.change (scales.low, scales.high, inKey))
    {
        applyLatency (latencyOfShifters());
        publishHeardNotes (scales);
    }
}

void QBMorvaneAudioProcessor::supplyWaitingVoicesWhenOffline()
{
    // Offline the blocks come as fast as they are computed, faster than the background
    // thread builds; a render must not depend on which is quicker. There is no deadline
    // to keep, so the shifters the waiting voices need are built here and now.
    if (isNonRealtime() && voices.isWaiting())
        voices.maintain();
}

void QBMorvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    restartVoicesIfIntervalsChanged();
    supplyWaitingVoicesWhenOffline();

    const juce::ScopedNoDenormals noDenormals;

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
    if (numChannels < 1 || numSamples < 1 || numSamples > maxBlockSize || voices.isEmpty() || dryDelays.empty() ||
        numChannels > voices.getNumChannels() || numChannels > (int) dryDelays.size())
    {
        buffer.clear();
        return;
    }

    const auto chunkMax = std::min (currentBlockSize, numSamples);
    if (loBuffer.getNumChannels() < numChannels || loBuffer.getNumSamples() < chunkMax ||
        hiBuffer.getNumChannels() < numChannels || hiBuffer.getNumSamples() < chunkMax)
    {
        loBuffer.setSize (numChannels, chunkMax, false, true, true);
        hiBuffer.setSize (numChannels, chunkMax, false, true, true);
    }

    const auto gains = currentBlockGains();
    for (int pos = 0; pos < numSamples; pos += currentBlockSize)
    {
        const auto length = std::min (numSamples - pos, currentBlockSize);
        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch, pos), gains.input, length);
        if (voices.hasSmoothPitchChanges())
            followKey (buffer, pos, length);
        for (int ch = 0; ch < numChannels; ++ch)
            processChannelChunk (buffer.getWritePointer (ch, pos), ch, length, gains);
    }
}

void QBMorvaneAudioProcessor::followKey (juce::AudioBuffer<float>& buffer, int pos, int length) noexcept
{
    const float* channels[maxChannels] = {};
    const auto numChannels = std::min (buffer.getNumChannels(), maxChannels);
    for (int ch = 0; ch < numChannels; ++ch)
        channels[ch] = buffer.getReadPointer (ch, pos);

    const auto noteChanged = keyFollower.listen (channels, numChannels, length);
    const auto keyChanged = harmonyChanged.exchange (false, std::memory_order_acquire);
    if (! noteChanged && ! keyChanged)
        return;

    const auto scales = currentVoiceScales();
    if (scales.valid())
        voices.glide (scales.low, scales.high);
    publishHeardNotes (scales);
}

QBMorvaneAudioProcessor::BlockGains QBMorvaneAudioProcessor::currentBlockGains() const noexcept
{
    const auto mixFraction = mixPercent.load (std::memory_order_relaxed) / 100.0f;
    const auto mix = std::isfinite (mixFraction) ? juce::jlimit (0.0f, 1.0f, mixFraction) : 1.0f;
    return { gainFromDb (inputDb.load (std::memory_order_relaxed), 1.0f),
             gainFromDb (loVolDb.load (std::memory_order_relaxed), 0.0f),
             gainFromDb (hiVolDb.load (std::memory_order_relaxed), 0.0f),
             mix,
             1.0f - mix,
             gainFromDb (outputDb.load (std::memory_order_relaxed), 1.0f) };
}

void QBMorvaneAudioProcessor::processChannelChunk (float* samples, int channel, int length,
                                                   const BlockGains& gains) noexcept
{
    auto* low = loBuffer.getWritePointer (channel);
    auto* high = hiBuffer.getWritePointer (channel);
    voices.process (channel, samples, low, high, length);

    auto& dry = dryDelays[(size_t) channel];
    for (int i = 0; i < length; ++i)
    {
        const auto s = samples[i];
        const auto delayed = dry.popSample (0);
        dry.pushSample (0, s);
        const auto wet = low[i] * gains.low + high[i] * gains.high;
        const auto y = (delayed * gains.dry + wet * gains.wet) * gains.output;
        // Input far beyond any audio level (or not a number at all) can make the voices
        // produce NaN, which passes through a clamp; the host never receives one.
        samples[i] = y == y ? juce::jlimit (-outputLimit, outputLimit, y) : 0.0f;
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new QBMorvaneAudioProcessor(); }
