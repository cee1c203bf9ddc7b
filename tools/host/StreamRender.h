#pragma once

#include "AudioFiles.h"
#include "DemoLoop.h"
#include "OfflineRenderer.h"
#include "RenderPicture.h"
#include "RenderPlan.h"

#include <atomic>

namespace tesk::host
{
    /** What every file of a batch shares. */
    struct BatchSettings
    {
        juce::File plugin;
        RenderSettings render;                  // the sample rate comes from each file
        OutputFormat format = OutputFormat::wavFloat;
        bool renderTail = false;                // also render the plug-in's reported tail
        juce::File sidechain;                   // fed into the first side input, if any
        double demoSampleRate = 48000.0;        // the demo loop, rendered when a job has no input
        double demoSeconds = 8.0;

        /** Sets up a freshly loaded instance (state, preset, parameters); message thread.
            Runs for the rendering instance and again for the picture's gain probe. */
        std::function<bool (juce::AudioPluginInstance&, juce::String& error)> configure;

        juce::String presetLabel;               // for the picture's caption
        const std::atomic<bool>* cancel = nullptr;
    };

    /** Longest tail rendered, whatever the plug-in reports (some report an infinite one). */
    inline constexpr double kMaxTailSeconds = 60.0;

    /** Level of the constant signal the gain probe renders: low enough that an
        output gain of +12 dB stays clear of a limiter. */
    inline constexpr float kGainProbeLevel = 0.25f;

    /**
        One file through one plug-in instance, streamed: blocks are read, processed
        and written one at a time, so memory does not grow with the file.

        start() and finish() run on the message thread (loading, preparing and
        releasing a hosted plug-in must); run() may run on a worker thread in
        between. Every file of the job (output, dry output, picture, the saved
        state) is written under a temporary name, and finish() puts them in place
        together, only when all of them reached the disk whole (every write and
        the closing sync checked, the file's size equal to what was written): a
        failed, refused or stopped job leaves every target as it was.

        An input that turns out shorter than its header says fails the job
        ("truncated") when the reading reaches the gap.

        The picture's gain curve comes from a second instance set up the same way
        (same state, preset and parameters, same transport, same side-chain
        signal) that renders a constant signal of kGainProbeLevel in step with the
        real one: its output divided by that level is the gain the plug-in applied.
    */
    class RenderJob
    {
    public:
        RenderJob (const BatchSettings& settings, RenderFiles files);
        ~RenderJob();

        bool start();
        void run();
        bool finish();

        /** Why the job failed: a one-line message naming the file, and a short reason for the summary. */
        const juce::String& getError() const noexcept { return error; }
        const juce::String& getReason() const noexcept { return reason; }

        const RenderFiles& getFiles() const noexcept { return files; }
        juce::String getDisplayName() const;

        /** Fraction rendered, 0..1; safe from any thread. */
        double getProgress() const noexcept;
        juce::int64 getTotalSamples() const noexcept { return totalSamples; }
        juce::int64 getTailSamples() const noexcept { return tailSamples; }
        double getSampleRate() const noexcept { return sampleRate; }
        int getNumChannels() const noexcept { return numChannels; }
        double getElapsedSeconds() const noexcept { return elapsedSeconds; }
        const BusPlan& getBusPlan() const noexcept { return plan; }

    private:
        bool fail (const juce::String& why, const juce::String& message);
        std::unique_ptr<LoadedPlugin> loadConfigured (int sideChannels);
        bool readInput (juce::int64 start, int length);
        void feedSide (juce::AudioBuffer<float>& block, juce::AudioProcessor& processor, int length) const;
        RenderPicture::Labels pictureLabels() const;

        const BatchSettings& settings;
        RenderFiles files;
        juce::String error, reason;

        std::unique_ptr<AudioInput> reader, sideReader;
        std::unique_ptr<DemoLoop> demo;                 // the demo loop, when there is no input file
        double sampleRate = 0.0;
        int numChannels = 0;
        juce::int64 inputSamples = 0, tailSamples = 0, totalSamples = 0;

        std::unique_ptr<LoadedPlugin> plugin, probe;
        std::unique_ptr<BlockLoop> loop, probeLoop;
        BusPlan plan;
        juce::AudioBuffer<float> inputBlock, sideBlock;

        std::unique_ptr<StreamingAudioWriter> writer, dryWriter;
        std::unique_ptr<RenderPicture> picture;
        juce::String changedParameters, stepName;
        double stepQuarterNotes = 0.0;
        std::optional<StepPattern> customSteps;         // when CUSTOM plays, for the picture
        bool stepsFromBar = false;

        std::atomic<juce::int64> samplesDone { 0 };
        juce::String readError;                         // set by run() when an input falls short
        bool writeFailed = false, cancelled = false, started = false;
        double elapsedSeconds = 0.0;
    };

    /** The parameters that differ from their defaults, as "Name value" texts. */
    juce::String describeChangedParameters (juce::AudioProcessor& processor);
}
