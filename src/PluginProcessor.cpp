#include "PluginProcessor.h"

#include "PluginEditor.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

const char* const kIntervals[12] = { "m2", "M2", "m3", "M3", "P4", "TT", "P5", "m6", "M6", "m7", "M7", "P8" };

namespace
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    const juce::StringArray intervalChoices (kIntervals, (int) std::size (kIntervals));

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
    params.push_back (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { loIntervalID, 1 },
                                                                    "Low Interval", intervalChoices, 11));
    params.push_back (
        std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { loVolID, 1 }, "Low Vol", -60.0f, 12.0f, 0.0f));
    params.push_back (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { hiIntervalID, 1 },
                                                                    "High Interval", intervalChoices, 6));
    params.push_back (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { hiVolID, 1 }, "High Vol", -60.0f,
                                                                   12.0f, 0.0f));
    params.push_back (
        std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { inputID, 1 }, "Input", -24.0f, 24.0f, 0.0f));
    params.push_back (
        std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { mixID, 1 }, "Mix", 0.0f, 100.0f, 100.0f));
    params.push_back (
        std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { outputID, 1 }, "Output", -24.0f, 24.0f, 0.0f));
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
    return std::isfinite (gain) ? juce::jlimit (0.0f, 4.0f, gain) : substituteWhenNotFinite;
}

constexpr float outputLimit = 2.0f;
} // namespace

//==============================================================================
QBMorvaneAudioProcessor::QBMorvaneAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameterState (*this, nullptr, "PARAMS", createParameterLayout())
{
    for (auto* id : allParameterIDs)
        parameterState.addParameterListener (*id, this);
}

QBMorvaneAudioProcessor::~QBMorvaneAudioProcessor()
{
    for (auto* id : allParameterIDs)
        parameterState.removeParameterListener (*id, this);
}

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
    // copyState flushes the parameters into the tree and copies it under the parameter
    // state's own lock, so a save never sees half a restore.
    auto tree = parameterState.copyState();
    // A host's automation can set a parameter to NaN or infinity; such a value is saved
    // as the parameter's default rather than as text no reader would take back.
    for (auto* id : allParameterIDs)
    {
        auto child = tree.getChildWithProperty ("id", *id);
        if (child.isValid() && ! std::isfinite ((double) child.getProperty ("value")))
            child.setProperty ("value", defaultPlainValue (*id), nullptr);
    }
    const auto xml = tree.createXml();
    const auto text = xml != nullptr ? xml->toString (juce::XmlElement::TextFormat().singleLine()) : juce::String();

    destData.reset();
    juce::MemoryOutputStream out (destData, false);
    out.writeInt ((int) stateMagic);
    out.writeInt (0);
    // The bytes as they are: a name restored from an overlong UTF-8 sequence counts
    // fewer bytes than it holds, and a count would cut the text short.
    const auto* raw = text.toRawUTF8();
    out.write (raw, std::strlen (raw));
    out.writeByte (0);
    out.flush();

    destData.setSize (out.getDataSize());
    const auto textLength = (std::uint32_t) (destData.getSize() - 9);
    auto* lengthField = static_cast<std::uint8_t*> (destData.getData()) + 4;
    for (int i = 0; i < 4; ++i)
        lengthField[i] = (std::uint8_t) (textLength >> (8 * i));
}

namespace
{
// Well-formed UTF-8 as RFC 3629 has it: no overlong forms, surrogates or code points
// past U+10FFFF. JUCE's own check lets overlong forms through, and its writer then
// drops bytes of them, so a state restored from such text would not save whole.
bool isWellFormedUtf8 (const char* text, std::size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    const auto* end = p + length;
    while (p < end)
    {
        const auto lead = *p++;
        if (lead < 0x80)
            continue;
        int more = 0;
        unsigned char lo = 0x80, hi = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf)
            more = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
            more = 2, lo = lead == 0xe0 ? 0xa0 : 0x80, hi = lead == 0xed ? 0x9f : 0xbf;
        else if (lead >= 0xf0 && lead <= 0xf4)
            more = 3, lo = lead == 0xf0 ? 0x90 : 0x80, hi = lead == 0xf4 ? 0x8f : 0xbf;
        else
            return false;
        if (end - p < more || *p < lo || *p > hi)
            return false;
        for (++p, --more; more > 0; --more, ++p)
            if (*p < 0x80 || *p > 0xbf)
                return false;
    }
    return true;
}

// JUCE's parser can loop for ever on text that ends inside a tag, or that has a
// processing instruction ("<?") past the XML declaration at its start; saved states never
// have either, so such text is not given to it.
bool isSafeToParse (const char* text, std::size_t length)
{
    const std::string_view view (text, length);
    const auto declaration = view.rfind ("<?xml", 0) == 0 ? view.find ("?>") : std::string_view::npos;
    const auto bodyStart = declaration == std::string_view::npos ? 0 : declaration + 2;
    if (view.find ("<?", bodyStart) != std::string_view::npos)
        return false;

    bool inTag = false;
    char quote = 0;
    for (auto c : view.substr (bodyStart))
    {
        if (quote != 0)
            quote = c == quote ? 0 : quote;
        else if (inTag && (c == '"' || c == '\''))
            quote = c;
        else if (c == '<')
            inTag = true;
        else if (c == '>')
            inTag = false;
    }
    return ! inTag && quote == 0;
}

// JUCE's parser takes an element that names an attribute twice, which XML does not allow;
// the tree made from it would keep one of the names and lose a parameter on its next save.
bool hasRepeatedAttributes (const juce::XmlElement& element)
{
    juce::StringArray names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        if (names.contains (element.getAttributeName (i)))
            return true;
        names.add (element.getAttributeName (i));
    }
    for (auto* child : element.getChildIterator())
        if (hasRepeatedAttributes (*child))
            return true;
    return false;
}
} // namespace

float QBMorvaneAudioProcessor::defaultPlainValue (const juce::String& parameterID) const
{
    auto* parameter = parameterState.getParameter (parameterID);
    return parameter->convertFrom0to1 (parameter->getDefaultValue());
}

void QBMorvaneAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9)
        return;

    const auto* bytes = static_cast<const std::uint8_t*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
        return;

    const auto declaredLength = (std::int32_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (declaredLength <= 0)
        return;

    // The text ends at the declared length, the end of the data or a zero byte,
    // whichever comes first.
    const auto* text = reinterpret_cast<const char*> (bytes + 8);
    const auto available = std::min ((std::size_t) declaredLength, (std::size_t) sizeInBytes - 8);
    const auto length = (std::size_t) (std::find (text, text + available, '\0') - text);
    // Text that is not UTF-8 cannot be read (and would walk JUCE's parser off its end).
    if (! isWellFormedUtf8 (text, length) || ! isSafeToParse (text, length))
        return;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text, (int) length));
    if (xml == nullptr || hasRepeatedAttributes (*xml))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    // A parameter the saved tree does not mention keeps its current value; left alone,
    // the framework would give it a fresh child without a value and reset it to its
    // default.
    // A value that is not a number counts as missing.
    for (auto* id : allParameterIDs)
    {
        const auto current = parameterState.getRawParameterValue (*id)->load();
        const auto kept = std::isfinite (current) ? current : defaultPlainValue (*id);
        auto child = tree.getChildWithProperty ("id", *id);
        if (! child.isValid())
            tree.appendChild (juce::ValueTree ("PARAM", { { "id", *id }, { "value", kept } }), nullptr);
        else if (! std::isfinite ((double) child.getProperty ("value")))
            child.setProperty ("value", kept, nullptr);
    }

    // Swapped under the parameter state's lock; the parameters then re-bind to the new
    // tree and announce every value that changed.
    parameterState.replaceState (tree);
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

    if (parameterID == loIntervalID || parameterID == hiIntervalID)
        intervalsChanged.store (true, std::memory_order_release);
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
    return { lowVoiceScale (loIntervalIndex.load (std::memory_order_relaxed)),
             highVoiceScale (hiIntervalIndex.load (std::memory_order_relaxed)) };
}

void QBMorvaneAudioProcessor::buildShifters (int numChannels, VoiceScales scales, ShifterList& low,
                                             ShifterList& high) const
{
    const auto rate = (int) currentSampleRate;
    low.reserve ((size_t) numChannels);
    high.reserve ((size_t) numChannels);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto lo = std::make_unique<FastRubberBandPitchShifter> (rate, 1, scales.low);
        auto hi = std::make_unique<FastRubberBandPitchShifter> (rate, 1, scales.high);
        low.push_back (std::move (lo));
        high.push_back (std::move (hi));
    }
}

int QBMorvaneAudioProcessor::latencyOfShifters() const noexcept
{
    const auto voices = std::max (loShifters.front()->getLatencySamples(), hiShifters.front()->getLatencySamples());
    return juce::jlimit (0, (int) (0.5 * currentSampleRate), voices);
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

    loShifters.clear();
    hiShifters.clear();
    try
    {
        buildShifters (numChannels, scales, loShifters, hiShifters);
    }
    catch (...)
    {
        loShifters.clear();
        hiShifters.clear();
    }

    if (loShifters.empty() || hiShifters.empty())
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
    loShifters.clear();
    hiShifters.clear();
    reportedLatency = 0;
}

void QBMorvaneAudioProcessor::rebuildShiftersIfIntervalsChanged()
{
    // Consumed even when nothing can be built: one rebuild answers every interval
    // change made since the last block.
    if (! intervalsChanged.exchange (false, std::memory_order_acquire))
        return;

    const auto numChannels = getTotalNumInputChannels();
    const auto scales = currentVoiceScales();
    if (loShifters.empty() || hiShifters.empty() || dryDelays.empty() || numChannels < 1 || numChannels > maxChannels ||
        ! (currentSampleRate > 0.0) || ! scales.valid())
        return;

    // Building new voices on the audio thread is the one place it allocates: the
    // stretchers cannot be retuned in place, and the change must land on this block.
    try
    {
        // buildShifters either throws or makes one voice pair per channel.
        ShifterList newLow, newHigh;
        buildShifters (numChannels, scales, newLow, newHigh);
        loShifters.swap (newLow);
        hiShifters.swap (newHigh);
        applyLatency (latencyOfShifters());
    }
    catch (...)
    {
    }
}

void QBMorvaneAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    rebuildShiftersIfIntervalsChanged();

    const juce::ScopedNoDenormals noDenormals;

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();
    if (numChannels < 1 || numSamples < 1 || numSamples > maxBlockSize || loShifters.empty() || hiShifters.empty() ||
        dryDelays.empty() || numChannels > (int) loShifters.size() || numChannels > (int) hiShifters.size() ||
        numChannels > (int) dryDelays.size())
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
            processChannelChunk (buffer.getWritePointer (ch, pos), ch, length, gains);
    }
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
    juce::FloatVectorOperations::multiply (samples, gains.input, length);

    const float* const input[] = { samples };
    float* const low[] = { loBuffer.getWritePointer (channel) };
    float* const high[] = { hiBuffer.getWritePointer (channel) };
    loShifters[(size_t) channel]->process (input, low, length);
    hiShifters[(size_t) channel]->process (input, high, length);

    auto& dry = dryDelays[(size_t) channel];
    for (int i = 0; i < length; ++i)
    {
        const auto s = samples[i];
        const auto delayed = dry.popSample (0);
        dry.pushSample (0, s);
        const auto wet = low[0][i] * gains.low + high[0][i] * gains.high;
        const auto y = (delayed * gains.dry + wet * gains.wet) * gains.output;
        // Input far beyond any audio level (or not a number at all) can make the voices
        // produce NaN, which passes through a clamp; the host never receives one.
        samples[i] = y == y ? juce::jlimit (-outputLimit, outputLimit, y) : 0.0f;
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new QBMorvaneAudioProcessor(); }
