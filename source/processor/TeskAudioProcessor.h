#pragma once

#include "GateEngine.h"
#include "Parameters.h"
#include "PresetLibrary.h"
#include "StepSource.h"
#include "TripleBuffer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <map>

/**
    The object a host creates for every Tesk instance: parameters, the gate
    engine, the block driver and the preset bookkeeping the editor shows.

    Threads: processBlock runs on the audio thread and touches only the engine,
    the parameters' atomics, the published CUSTOM steps and the few atomics it
    publishes for the window. Everything about presets runs on the message thread,
    except the host's state calls.
*/
class TeskAudioProcessor final : public juce::AudioProcessor,
                                 public StepSource
{
public:
    TeskAudioProcessor();
    ~TeskAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    // Preset snapshot: the reference values of the current preset. Message thread.

    /** Fills presetSnapshot with the current raw values of the preset parameters, and
        presetSnapshotSteps with CUSTOM's steps. */
    void capturePresetSnapshot();

    /** Rebuilds presetSnapshot from the named preset's file, without changing any
        parameter. The preset's kind picks the folder (Factory or User); the other
        folder is used only when that file is gone, so a user preset that shares a
        factory preset's name keeps its own values. Falls back to the current values
        when no file is found or it is unreadable. */
    void restorePresetSnapshot (const juce::String& name, bool isFactory);

    /** True while the preset parameters and CUSTOM's steps still hold their snapshot values (bypass is ignored). */
    bool matchesPresetSnapshot() const;

    /** The raw value a parameter had in the snapshot; its current raw value if the snapshot lacks it; else 0. */
    float getPresetSnapshotValue (const juce::String& parameterId) const;

    //==============================================================================
    // Preset library on disk. Message thread.

    /** The preset root below the per-user data folder; computes the path only. */
    static juce::File getPresetsFolder();
    static juce::File getFactoryPresetsFolder();
    static juce::File getUserPresetsFolder();

    /** The eleven factory preset names in their fixed order. */
    static juce::StringArray getFactoryPresetNames();

    /** Writes the factory preset files unless the install marker exists, and writes the
        marker only when all eleven files were written. Called when an editor opens. */
    void installFactoryPresets();

    /** Applies a preset file's preset parameters (never bypass), and its CUSTOM steps when it
        chose CUSTOM; a parameter added after the first nine that the file lacks takes its
        default, so an older preset sounds as it did. False and no change on failure. */
    bool loadPreset (const juce::File& file, bool isFactory);

    /** Saves the current state as a user preset, replacing any file of that legal name
        (asking first is the browser's part); the written file, or an empty File when the
        name is empty, has no legal file name, or the write failed. */
    juce::File saveUserPreset (const juce::String& name);

    /** Deletes a preset file that lies inside the User folder; false for anything else. */
    bool deleteUserPreset (const juce::File& file) const;

    /** Thread-safe copies of the current preset's name and kind (state calls may come from any thread). */
    juce::String getPresetName() const;
    bool getPresetIsFactory() const;

    /** The file the current preset came from: the one last loaded or saved (its name
        inside may differ from the file's, as in a renamed copy). After a state restore,
        and before any load, the file the name and kind lead to: the name made legal in
        the Factory or the User folder. The browser ticks, steps from and deletes this file. */
    juce::File getPresetFile() const;

    /** The host's bar at the start of the last block: where it began (quarter notes)
        and its time signature. From the host where it gives the bar start (with its
        time signature, 4/4 when it gives none), else bars of the host's time signature
        (4/4 without one) from song position 0.
        Kept for patterns that restart at every bar. */
    struct HostBar
    {
        double startPpq = 0.0;
        int numerator = 4;
        int denominator = 4;
        bool fromHost = false; // the host gave the bar start
    };

    /** The bar of the last block; audio thread only (or while no block runs). */
    const HostBar& getHostBar() const noexcept { return hostBar; }

    /** The bar a block at `ppq` lies in, from what the host's position gave. */
    static HostBar barAt (double ppq, const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) noexcept;

    /** Read-only view of the engine, for tests and diagnostics; only meaningful while no block runs. */
    const GateEngine& getEngine() const noexcept { return engine; }

    //==============================================================================
    // StepSource: what the step view reads and edits.
    StepPattern getShownSteps() const override;
    int getSoundingStep() const override;
    bool isCustomChosen() const override;
    int getNamedPatternIndex() const override;
    StepPattern getNamedSteps() const override;   // RANDOM's from its current draw, also while CUSTOM plays
    void setCustomSteps (const StepPattern& steps) override;

    /** CUSTOM's steps as they stand (chosen or not). Any thread but the audio thread. */
    StepPattern getCustomSteps() const;

    //==============================================================================
    juce::AudioProcessorValueTreeState apvts;

    /** Smoothed gate at the end of the last block with samples; written by the audio thread once per block. */
    std::atomic<float> liveGateLevel { 0.0f };

    /** Editor scale factor, 0.6 to 1.3; written by the editor on resize and by a state restore. */
    std::atomic<float> uiScale { 1.0f };

    /** Whether the window shows its step view; written by the editor and by a state restore. */
    std::atomic<bool> stepViewOpen { false };

private:
    static BusesProperties makeBusesProperties();

    HostBar hostBar;

    /** The block driver: parameters once, the play head, the engine. A host bypass
        outside the Bypass parameter forces the engine's bypass on. */
    void renderBlock (juce::AudioBuffer<float>& buffer, bool hostBypassed);

    /** The state tree of a host state block, or an invalid tree if the block is not one. */
    static juce::ValueTree parseStateBlock (const void* data, int sizeInBytes);

    /** A copy of the live tree whose PARAM values are the parameters' own. Call with
        stateLock held. */
    juce::ValueTree copyCurrentState();

    /** Tells the host and every listener the current value of each parameter. Never
        called with stateLock held: hosts answer it synchronously, and may take locks
        of their own there (see loadPreset). */
    static void notifyCurrentValues (const juce::Array<juce::AudioProcessorParameter*>& parameters);

    GateEngine engine;

    // Set by prepareToPlay, cleared by the first block with samples after it.
    bool smoothersSnapOnNextBlock = false;

    // The last good choices of the parameters the engine's rate and pattern come from.
    int rateChoice = 1;
    int rateExtraChoice = 0;
    int patternChoice = 0;
    bool customChosen = false;

    /** Loads the raw parameter values into the engine's parameter block, once each. Called by
        processBlock every block and by prepareToPlay before the engine snaps its smoothers. */
    void copyParametersToEngine() noexcept;

    // Raw parameter values, owned by apvts; the block driver reads each once per block.
    std::atomic<float>* rateValue = nullptr;
    std::atomic<float>* shapeValue = nullptr;
    std::atomic<float>* lengthValue = nullptr;
    std::atomic<float>* swingValue = nullptr;
    std::atomic<float>* humanizeValue = nullptr;
    std::atomic<float>* patternValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    std::atomic<float>* gainValue = nullptr;
    std::atomic<float>* bypassValue = nullptr;
    std::atomic<float>* anchorValue = nullptr;
    std::atomic<float>* rateExtraValue = nullptr;
    std::atomic<float>* customValue = nullptr;

    /** Stores CUSTOM's steps (already sanitized) for the message thread's readers and
        publishes them to the audio thread. Any thread but the audio thread. */
    void storeCustomSteps (const StepPattern& steps);

    // CUSTOM's steps as the window and the state calls see them, and the writer side of
    // the hand-over to the audio thread; the lock (never taken by the audio thread)
    // keeps the one writer the hand-over allows.
    mutable juce::SpinLock customStepsLock;
    StepPattern customSteps = StepPattern::full();
    TripleBuffer<StepPattern> publishedCustomSteps { StepPattern::full() };

    // Published by the audio thread once per block for the step view.
    std::atomic<int> soundingStep { -1 };
    std::atomic<juce::uint32> randomStepMask { 0 };

    juce::AudioParameterBool* bypassParameter = nullptr;   // owned by apvts

    /** Sets presetName, presetIsFactory and presetFile together under the preset lock;
        an empty file means the one the name and kind lead to. */
    void setPresetInfo (const juce::String& name, bool isFactory, const juce::File& file = {});

    /** Copies presetName and presetIsFactory together under the preset lock. */
    std::pair<juce::String, bool> getPresetInfo() const;

    // Guards presetName and presetIsFactory, which host state calls may touch from
    // their own thread while the editor loads or saves a preset. Held only to copy.
    mutable juce::SpinLock presetInfoLock;

    // Serialises host state calls (any thread) against preset operations (message
    // thread): a state save, a restore and a preset load or save each happen whole,
    // so parameters, preset name and snapshot always describe one and the same state.
    // Held only while values are copied or set: never across a call into the host
    // (a host may wait on a lock of its own there while another of its threads waits
    // here) and never across file access.
    juce::CriticalSection stateLock;

    // The restored state's children that name no parameter (a newer version's settings,
    // say), in their order; a state save appends copies of them. Under stateLock.
    juce::ValueTree unknownStateChildren { "UnknownStateChildren" };

    // Counts the restores, loads and saves that have landed; a save that wrote its file
    // claims the preset name only if nothing else landed meanwhile. Under stateLock.
    juce::uint64 stateGeneration = 0;

    // What deferred message-thread calls reach this instance through. The destructor
    // empties it under its lock, so a call either finishes before the instance goes or
    // finds nothing; the destructor never waits for the message thread to come round
    // (in an LV2 host that thread is the host's UI thread, serviced only when the host
    // chooses).
    struct DeferredCallTarget
    {
        juce::CriticalSection lock;
        TeskAudioProcessor* processor = nullptr;
    };
    std::shared_ptr<DeferredCallTarget> deferredCallTarget = std::make_shared<DeferredCallTarget>();

    /** Name of the current preset as the user or the file gave it (not made file-name-legal). */
    juce::String presetName { "Init" };

    /** The current preset came from the factory list. */
    bool presetIsFactory = true;

    /** The file the current preset was loaded from or saved to; empty when only its
        name and kind are known (a fresh instance, a restored state). */
    juce::File presetFile;

public:
    /** Raw value of each preset parameter as the current preset defines it. Message thread only. */
    std::map<juce::String, float> presetSnapshot;

    /** CUSTOM's steps as the current preset left them. Message thread only. */
    StepPattern presetSnapshotSteps = StepPattern::full();

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (TeskAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TeskAudioProcessor)
};
