#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace tesk::host
{
    /** How the simulated transport and the block loop behave. */
    struct RenderSettings
    {
        double sampleRate = 48000.0;
        int blockSize = 512;
        double bpm = 120.0;
        double startPpq = 0.0;
        bool playing = true;
        bool providePlayHead = true;
    };

    /**
        A host transport for offline rendering. While playing, the position of a
        block is startPpq + samplesBefore * bpm / (60 * sampleRate); when stopped
        it stays at startPpq.
    */
    class SimulatedTransport final : public juce::AudioPlayHead
    {
    public:
        explicit SimulatedTransport (const RenderSettings& settingsToUse) : settings (settingsToUse) {}

        /** Moves the transport to the block that starts after this many rendered samples. */
        void setSamplesRendered (juce::int64 samples) noexcept { samplesRendered = samples; }

        juce::Optional<PositionInfo> getPosition() const override;

    private:
        RenderSettings settings;
        juce::int64 samplesRendered = 0;
    };

    /** Owns the format manager a hosted instance needs for as long as it lives. */
    struct LoadedPlugin
    {
        std::unique_ptr<juce::AudioPluginFormatManager> formats;
        juce::PluginDescription description;
        std::unique_ptr<juce::AudioPluginInstance> instance;

        ~LoadedPlugin() { instance.reset(); }
    };

    /** True for a path that names an LV2 bundle (a folder ending in .lv2). */
    bool isLv2Bundle (const juce::File& bundle);

    /** Loads the first audio effect of a .vst3 module or a .lv2 bundle through JUCE's
        VST3 or LV2 hosting, chosen by the bundle's extension.
        Must be called on the message thread. Returns nothing and sets error on failure.
    */
    std::unique_ptr<LoadedPlugin> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error);

    /** A plain decimal number (digits, sign, point, exponent) that is finite; false otherwise. */
    bool parseNumber (const juce::String& text, double& value);

    /** Finds a hosted parameter by its ID, by the hash a JUCE plug-in derives its
        VST3 parameter ID from, or by its name (ignoring case). */
    juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id);

    /** Sets a parameter from a value in its own units: a choice index or 0/1 for a
        stepped parameter, otherwise the value as the plug-in reads it from text
        (dB, 0..1, ...). Returns false and sets error for an unknown ID or a value
        that is not a number or out of range.
    */
    bool setParameterFromText (juce::AudioProcessor& processor, const juce::String& id,
                               const juce::String& valueText, juce::String& error);

    /** Sets the main buses to mono or stereo on both sides. */
    bool setChannelCount (juce::AudioProcessor& processor, int numChannels);

    /** How a plug-in's buses were set up for a render. */
    struct BusPlan
    {
        int mainChannels = 0;
        int sideBus = -1;               // input bus fed from a side-chain source, or -1
        int sideBusChannels = 0;        // that bus's channel count
        juce::String sideDescription;   // what happened to the side inputs, for the report
    };

    /**
        Sets the main input and output buses to numChannels. Every other bus is
        disabled where the plug-in allows it, otherwise left on and fed silence.
        With sideChannels > 0 the first side input is enabled for a source of that
        many channels (a mono source may feed a stereo side input).
        Call before prepareToPlay. Returns false and sets error when the plug-in
        refuses the main layout or the side input.
    */
    bool configureBuses (juce::AudioProcessor& processor, int numChannels, int sideChannels,
                         BusPlan& plan, juce::String& error);

    /**
        The per-block steps every offline render takes: the transport moved to the
        block, a cleared buffer sized to the block, the plug-in's processBlock.
        prepare() and release() run on the message thread (the VST3 hosting asks
        for it); the blocks may run on any one thread in between.
    */
    class BlockLoop
    {
    public:
        BlockLoop (juce::AudioProcessor& processorToUse, const RenderSettings& settingsToUse, int extraChannels = 0);

        void prepare();
        void release();

        /** Moves the transport to the block starting at this sample and clears the buffer. */
        juce::AudioBuffer<float>& beginBlock (juce::int64 start, int length);

        void process();

        juce::AudioBuffer<float>& getBlock() noexcept { return block; }

    private:
        juce::AudioProcessor& processor;
        RenderSettings settings;
        SimulatedTransport transport;
        juce::AudioBuffer<float> block;
        juce::MidiBuffer midi;
        int extra = 0;
    };

    /**
        Prepares the processor and renders the buffer in place, block by block,
        with a simulated transport. The buffer's channel count must match the
        buses. The optional callback runs before each block with the block's
        first sample index, so callers can automate.
    */
    void renderInPlace (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer,
                        const RenderSettings& settings,
                        const std::function<void (juce::int64)>& beforeBlock = {});
}
