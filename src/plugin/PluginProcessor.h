#pragma once

#include "engine/FastRubberBandPitchShifter.h"
#include "engine/VoiceShifters.h"
#include "harmony/KeyFollower.h"
#include "plugin/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>
#include <vector>

class QBMorvaneAudioProcessor : public juce::AudioProcessor, public juce::AudioProcessorValueTreeState::Listener
{
public:
    QBMorvaneAudioProcessor();
    ~QBMorvaneAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    // Pitch ratios of the two voices for an interval index; a ratio the shifter cannot
    // take makes the processor keep its voices as they are.
    static float lowVoiceScale (int intervalIndex) noexcept;
    static float highVoiceScale (int intervalIndex) noexcept;
    static bool isValidPitchScale (float scale) noexcept;

    // What harmony in a key is doing, for the editor's display: the note heard and the
    // notes the voices sing on it, as MIDI note numbers (-1 for none; all -1 with no key).
    struct HeardNotes
    {
        int heard, low, high;
    };
    HeardNotes getHeardNotes() const noexcept;

    // Destroys the shifters the voices are done with and builds new ones ready for the next
    // interval change. The background thread every instance shares calls it every few
    // milliseconds; never the audio thread, unless the host renders offline.
    bool maintainShifters() { return voices.maintain(); }

    static constexpr int maxChannels = 32;
    // The largest host block, which is also the longest stretch the voices take at once.
    static constexpr int maxBlockSize = FastRubberBandPitchShifter::maxBlockSamples;
    // The most any gain may amplify (+12.04 dB): input and output gains go up to +24 dB
    // on their scale, but act only up to here.
    static constexpr float maxGain = 4.0f;
    // Every output sample lies within plus and minus this.
    static constexpr float outputLimit = 2.0f;

    juce::AudioProcessorValueTreeState parameterState;

private:
    using DryDelay = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;

    struct VoiceScales
    {
        float low, high;
        bool valid() const noexcept { return isValidPitchScale (low) && isValidPitchScale (high); }
    };

    // Gains and mix of one block, computed once at its start.
    struct BlockGains
    {
        float input, low, high, wet, dry, output;
    };

    // The voices' pitch ratios for the cached intervals: fixed ones with no key, and in a
    // key the ones the scale gives on the note heard.
    VoiceScales currentVoiceScales() const noexcept;
    int currentKey() const noexcept { return keyPitchClass.load (std::memory_order_relaxed); }
    BlockGains currentBlockGains() const noexcept;
    // The voices' latency, limited to half a second.
    int latencyOfShifters() const noexcept;
    // Sets the latency the host sees and the delay the dry path follows, together.
    void applyLatency (int latency);
    void reportNoLatency();
    void restartVoicesIfIntervalsChanged();
    void supplyWaitingVoicesWhenOffline();
    // In a key: listens to the chunk and moves the voices, without a restart, when the
    // note heard or the key changes.
    void followKey (juce::AudioBuffer<float>& buffer, int pos, int length) noexcept;
    // The note heard and the voices' notes at these scales, for the editor.
    void publishHeardNotes (VoiceScales scales) noexcept;
    void processChannelChunk (float* samples, int channel, int length, const BlockGains& gains) noexcept;

    double currentSampleRate = 44100.0;
    int currentBlockSize = 512;
    int reportedLatency = 0;

    std::atomic<int> loIntervalIndex { 0 };
    std::atomic<int> hiIntervalIndex { 0 };
    std::atomic<float> loVolDb { 0.0f };
    std::atomic<float> hiVolDb { 0.0f };
    std::atomic<float> inputDb { 0.0f };
    std::atomic<float> mixPercent { 100.0f };
    std::atomic<float> outputDb { 0.0f };
    std::atomic<int> keyPitchClass { scaleharmony::noKey };
    std::atomic<int> scaleIndex { 0 };

    VoiceShifters voices;
    std::vector<DryDelay> dryDelays;
    juce::AudioBuffer<float> loBuffer;
    juce::AudioBuffer<float> hiBuffer;

    std::atomic<bool> intervalsChanged { false };
    // The key or the scale changed, with a key on before and after.
    std::atomic<bool> harmonyChanged { false };

    KeyFollower keyFollower;

    // Calls maintainShifters on the background thread every instance shares.
    struct ShifterMaintainer : juce::TimeSliceClient
    {
        explicit ShifterMaintainer (QBMorvaneAudioProcessor& p)
            : processor (p)
        {
        }
        int useTimeSlice() override;
        QBMorvaneAudioProcessor& processor;
    };
    struct MaintenanceThread : juce::TimeSliceThread
    {
        MaintenanceThread();
        ~MaintenanceThread() override;
    };
    ShifterMaintainer shifterMaintainer { *this };
    juce::SharedResourcePointer<MaintenanceThread> maintenanceThread;
    std::atomic<int> heardNote { -1 }, lowVoiceNote { -1 }, highVoiceNote { -1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QBMorvaneAudioProcessor)
};
