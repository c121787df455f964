#pragma once

#include "engine/FastRubberBandPitchShifter.h"
#include "engine/Humanizer.h"
#include "engine/LiveVoices.h"
#include "engine/StudioEngine.h"
#include "engine/VoiceEngine.h"
#include "engine/VoiceGate.h"
#include "engine/VoicePan.h"
#include "engine/WanderingDelay.h"
#include "harmony/ChordRecognizer.h"
#include "harmony/KeyFollower.h"
#include "harmony/KeyboardHarmony.h"
#include "plugin/Parameters.h"
#include "plugin/SingingVoice.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

class QBMorvaneAudioProcessor : public juce::AudioProcessor, public juce::AudioProcessorValueTreeState::Listener
{
public:
    QBMorvaneAudioProcessor();
    ~QBMorvaneAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    // The host stopped the audio (a VST3 host's setProcessing (false)): the keys held are
    // let go with the next block.
    void reset() override;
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

    // The pitch ratio of a voice shifted by so many semitones (negative down); a ratio the
    // shifter cannot take makes the processor keep its voices as they are.
    static float voiceScale (int semitones) noexcept;
    static bool isValidPitchScale (float scale) noexcept;

    // What harmony in a key or from a keyboard is doing, for the editor's display: the note
    // heard and the notes the voices sing on it, as MIDI note numbers (-1 for none, or a
    // voice silent or off; all -1 with neither a key nor MIDI on).
    struct HeardNotes
    {
        int heard;
        std::array<int, numVoices> voices;
    };
    HeardNotes getHeardNotes() const noexcept;

    // The MIDI keys held and the chord they last named, for the editor's display; nothing
    // held and no chord with MIDI off.
    struct HeldKeys
    {
        std::array<std::uint32_t, 4> bits; // bit n % 32 of word n / 32: key n is held
        keyboardharmony::PitchClasses chord;

        bool isHeld (int note) const noexcept
        {
            return note >= 0 && note < 128 && (bits[(std::size_t) (note / 32)] >> (note % 32)) & 1u;
        }
    };
    HeldKeys getHeldKeys() const noexcept;

    // The chord last heard from the band on the sidechain, for the editor's display; none
    // (root -1) until one is heard, and with the MIDI selector on anything but Sidechain.
    ChordRecognizer::Chord getBandChord() const noexcept;

    // Destroys the shifters the voices are done with and builds new ones ready for the next
    // interval change. The background thread every instance shares calls it every few
    // milliseconds; never the audio thread, unless the host renders offline.
    bool maintainShifters() { return studioEngine.maintain(); }

    static constexpr int maxChannels = 32;
    // The largest host block, which is also the longest stretch the voices take at once.
    static constexpr int maxBlockSize = FastRubberBandPitchShifter::maxBlockSamples;
    // The most any gain may amplify (+12.04 dB): input and output gains go up to +24 dB
    // on their scale, but act only up to here.
    static constexpr float maxGain = 4.0f;
    // Every output sample lies within plus and minus this.
    static constexpr float outputLimit = 2.0f;

private:
    // Held while the members go when an LV2 host destroys the instance off the framework's
    // message thread (see the destructor); first, so that it goes last.
    std::optional<juce::MessageManagerLock> messageThreadHeld;

public:
    juce::AudioProcessorValueTreeState parameterState;

private:
    using DryDelay = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;

    // What the voices sing now, and the ratios that make it. A silent voice keeps the ratio
    // it had, so that it glides no further than it must when it sounds again.
    struct VoicePlan
    {
        keyboardharmony::VoiceNotes notes;
        VoiceRatios scales;
        // Every ratio of a voice on is one the engines take.
        bool valid() const noexcept;
    };

    // Gains and mix of one block, computed once at its start: each voice's gain into the left
    // and the right channel (both its volume, with its pan on two output channels).
    struct BlockGains
    {
        float input;
        std::array<float, numVoices> left, right;
        float wet, dry, output;
    };

    // What a voice's knobs set, as the audio thread reads them.
    struct VoiceSettings
    {
        std::atomic<bool> on { true };
        // Semitones from the note sung; noShift for a value no host should send.
        std::atomic<int> shift { 0 };
        std::atomic<float> volDb { 0.0f }, pan { 0.0f }, characterSemitones { 0.0f };
    };
    static constexpr int noShift = std::numeric_limits<int>::min();

    // The voices' notes and pitch ratios: fixed intervals with neither a key nor MIDI, in a
    // key the ones the scale gives on the note heard, and with MIDI on the keys held or the
    // chord. `silentScales` are the ratios a silent voice keeps.
    VoicePlan currentVoicePlan (const VoiceRatios& silentScales) const noexcept;
    // The intervals the knobs set, as plain ratios.
    VoiceRatios knobScales() const noexcept;
    static VoiceRatios scalesOf (const keyboardharmony::VoiceKnobs& knobs) noexcept;
    keyboardharmony::VoiceKnobs voiceKnobs() const noexcept;
    bool isVoiceOn (std::size_t v) const noexcept { return voiceSettings[v].on.load (std::memory_order_relaxed); }
    // The voices the engines make now.
    VoicesOn sungVoices() const noexcept;
    int currentKey() const noexcept { return keyPitchClass.load (std::memory_order_relaxed); }
    keyboardharmony::Mode currentMidiMode() const noexcept
    {
        return (keyboardharmony::Mode) midiModeIndex.load (std::memory_order_relaxed);
    }
    Engine currentEngine() const noexcept { return (Engine) engineIndex.load (std::memory_order_relaxed); }
    HarmonyEngine& engineFor (Engine engine) noexcept;
    // Every engine, prepared alike.
    std::array<HarmonyEngine*, numEngines> allEngines() noexcept
    {
        return { &studioEngine, &liveEngine, &voiceEngine };
    }
    // The voices follow the input's notes (a key, or MIDI) and glide rather than restart.
    bool followsNotes() const noexcept
    {
        return currentKey() != scaleharmony::noKey || currentMidiMode() != keyboardharmony::Mode::off;
    }
    float humanizeShare() const noexcept;
    // A mono input heard in two output channels: the dry voice in both, each harmony voice
    // placed by its pan.
    bool spreadsMonoToStereo() const noexcept
    {
        return getMainBusNumInputChannels() == 1 && getMainBusNumOutputChannels() == 2;
    }
    // In Sidechain mode: hears the chunk of the sidechain (the mean of its channels, which
    // follow the main input's in the buffer) and moves the voices when the chord changes.
    void listenToTheBand (const juce::AudioBuffer<float>& buffer, int pos, int length) noexcept;
    void publishBandChord() noexcept;
    BlockGains currentBlockGains() const noexcept;
    // Sets the latency the host sees, the active engine's, and the delay the dry path follows,
    // together; an engine with none (Live) leaves the dry path's delay as it was (unheard,
    // ready for a switch back) and the dry voice passes as it comes.
    void applyLatency();
    void reportNoLatency();
    void restartVoicesIfIntervalsChanged();
    // A voice switched on starts from silence and fades in a latency on, where it sings what
    // is heard now; one switched off fades out at once, and the engines stop making it when
    // the fade has ended.
    void switchVoicesOnAndOff() noexcept;
    // How long after its latency a voice just switched on begins to fade in.
    int voiceEntrySamples() const noexcept;
    // Every voice on, of every channel of the chunk, from the active engine, into the voice
    // buffers.
    void renderVoices (juce::AudioBuffer<float>& buffer, int numChannels, int pos, int length) noexcept;
    void supplyWaitingVoicesWhenOffline();
    // MIDI switched on or off since the last block: off forgets the keys and opens the voices.
    void noticeMidiModeChange() noexcept;
    // Lets go of every key held, as All Notes Off on every channel does, when the host's
    // transport stops or the host stopped the audio: a key whose release a host never sends
    // (a VST3 host's all-notes-off has no way in) leaves no voice singing it.
    void releaseKeysWhenTheMusicStops() noexcept;
    // Hands the keyboard the messages from `message` on that come at or before `pos` (all of
    // them with `pos` at the block's end); returns where the next one is, or `end`.
    int takeMidiUpTo (juce::MidiBufferIterator& message, juce::MidiBufferIterator last, int pos, int end) noexcept;
    // In a key or with MIDI: listens to the chunk and moves the voices, without a restart,
    // when the note heard, the key or the keys held change.
    void followNotes (juce::AudioBuffer<float>& buffer, int numChannels, int pos, int length) noexcept;
    // Opens or closes each voice, a latency on, where it sings what was heard now.
    void gateVoices (const keyboardharmony::VoiceNotes& notes) noexcept;
    // The note heard and the voices' notes, for the editor.
    void publishHeardNotes (const keyboardharmony::VoiceNotes& notes) noexcept;
    void publishHeldKeys() noexcept;
    // Humanized: where each voice's timing and pitch wander to at every sample of the chunk;
    // false when every voice passes as it comes.
    bool wanderVoices (int length) noexcept;
    // The voices, each by its first singer or its choir, faded by their gates, added up into
    // the wet mix of each output channel (`wetMix`).
    void mixVoices (int numChannels, bool spreads, int length, const BlockGains& gains, bool wandering,
                    bool gated) noexcept;
    // One voice's choir of `count` singers into the wet mix: each singer its own copy of the
    // voice, behind by its own wander, placed by its own gains.
    void mixChoir (SingingVoice& voice, std::size_t v, int count, int numChannels, bool spreads, int length,
                   const BlockGains& gains, bool wandering, bool gated, std::array<bool, 2>& started) noexcept;
    // The choir of one voice, as the singers left it in `choirMix`, into the wet mix, held at the
    // power the voice would have alone; true when that hold is settled at 1.
    bool addChoirAtItsVoicesPower (SingingVoice& voice, std::size_t v, int outputs, bool spreads, int length,
                                   const BlockGains& gains, bool gated, int count,
                                   std::array<bool, 2>& started) noexcept;
    // Mixes one channel's chunk in place, the voices from the wet mix; with `spreadTo`, a mono
    // input also into a second output channel.
    void processChannelChunk (float* samples, float* spreadTo, int channel, int length,
                              const BlockGains& gains) noexcept;

    double currentSampleRate = 44100.0;
    int currentBlockSize = 512;
    int reportedLatency = 0;

    std::array<VoiceSettings, numVoices> voiceSettings;
    std::atomic<int> choirIndex { 0 };
    std::atomic<float> choirSpreadPercent { 0.0f };
    std::atomic<float> inputDb { 0.0f };
    std::atomic<float> mixPercent { 100.0f };
    std::atomic<float> outputDb { 0.0f };
    std::atomic<int> keyPitchClass { scaleharmony::noKey };
    std::atomic<int> scaleIndex { 0 };
    std::atomic<int> midiModeIndex { 0 };
    std::atomic<int> engineIndex { 0 };
    std::atomic<float> humanizePercent { 0.0f };

    // The engines, all prepared alike so that a switch builds nothing.
    StudioEngine studioEngine;
    LiveVoices liveEngine;
    VoiceEngine voiceEngine;
    // The engine the audio thread runs, which follows the parameter at the next block.
    HarmonyEngine* activeEngine = &studioEngine;
    std::vector<DryDelay> dryDelays;

    std::atomic<bool> intervalsChanged { false };
    // The key or the scale changed, with a key on before and after.
    std::atomic<bool> harmonyChanged { false };

    KeyFollower keyFollower;

    // Harmony from a keyboard, all on the audio thread.
    keyboardharmony::Keyboard keyboard;
    keyboardharmony::Mode activeMidiMode = keyboardharmony::Mode::off;
    bool keysMoved = false;
    bool transportWasPlaying = false;
    std::atomic<bool> keysToRelease { false };
    VoiceRatios playingScales {};

    // The harmony voices, in the order of the parameters' voice list: what each sang, its
    // gate, its singers.
    std::array<SingingVoice, numVoices> voices;
    // The wet mix of each output channel, a choir's, and a singer's copy of its voice, for one
    // chunk.
    juce::AudioBuffer<float> wetMix, choirMix, choirCopy;
    // How long a choir's power is measured over, to hold it at its voice's.
    static constexpr double choirPowerSeconds = 0.3;
    float choirPowerCoefficient = 0.0f;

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
    std::atomic<int> heardNote { -1 };
    std::array<std::atomic<int>, numVoices> voiceNotes {};
    std::array<std::atomic<std::uint32_t>, 4> heldKeyBits {};
    std::atomic<int> chordClasses { 0 };

    // Harmony from the band, all on the audio thread but the chord published for the editor.
    ChordRecognizer bandListener;
    std::vector<float> sidechainMono;
    ChordRecognizer::Chord bandChord;
    std::atomic<int> bandChordRoot { -1 }, bandChordQuality { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QBMorvaneAudioProcessor)
};
