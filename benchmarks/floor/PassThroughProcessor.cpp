// The floor for the whole-plug-in benchmark: a VST3 effect that returns its
// input untouched and does nothing else. Rendered through the same host as
// Tesk, it shows what hosting alone costs (the VST3 layer, the buffer copies,
// the render loop), so Tesk's figure can be read as a multiple of it.

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
    class PassThroughProcessor final : public juce::AudioProcessor
    {
    public:
        PassThroughProcessor()
            : juce::AudioProcessor (BusesProperties()
                                        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                        .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
        {
        }

        const juce::String getName() const override { return "TeskFloor"; }
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        using juce::AudioProcessor::processBlock;

        bool isBusesLayoutSupported (const BusesLayout& layouts) const override
        {
            const auto in = layouts.getMainInputChannelSet();
            return in == layouts.getMainOutputChannelSet()
                && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
        }

        double getTailLengthSeconds() const override { return 0.0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}
    };
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PassThroughProcessor();
}
