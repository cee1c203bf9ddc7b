#pragma once

#include "OfflineRenderer.h"

#include <processor/StepPattern.h>

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace tesk::host
{
    /**
        What a render picture shows, gathered while the audio streams: for every
        pixel column the range of the input, of the output and of the gain the
        plug-in applied. Memory is a few floats per column, whatever the length.
    */
    class RenderPicture
    {
    public:
        static constexpr int kWidth = 1600;
        static constexpr int kHeight = 720;

        /** totalSamples is the whole render (input plus tail). */
        RenderPicture (juce::int64 totalSamples, double sampleRate);

        /** Adds one block: numChannels channels of input and output starting at sample start. */
        void addAudio (juce::int64 start, const float* const* input, int inputChannels,
                       const float* const* output, int outputChannels, int numSamples);

        /** Adds the gain for one block: the probe instance's output divided by its constant input level. */
        void addGain (juce::int64 start, const float* const* probeOutput, int numChannels, int numSamples, float probeLevel);

        /** The grid and the caption. stepQuarterNotes is 0 when the step length is unknown. */
        struct Labels
        {
            juce::String title;                 // plug-in, preset, file
            juce::String changedParameters;     // "Swing 60 %, Rate 1/16", or empty
            RenderSettings transport;
            double stepQuarterNotes = 0.0;
            juce::String stepName;              // "1/16" etc.
            std::optional<StepPattern> customSteps;     // Tesk's CUSTOM steps, drawn under the gain when it plays them
            bool stepsFromBar = false;          // CUSTOM's cycle restarts at every bar (else it counts from the song's start)
            juce::int64 inputSamples = 0;       // where the tail starts
        };

        juce::Image draw (const Labels& labels) const;

    private:
        struct Range
        {
            float low = 0.0f, high = 0.0f;
            double sum = 0.0;           // of the values added, for the mean
            juce::int64 count = 0;
            bool seen = false;
            void add (float lo, float hi) noexcept;
            void addValue (float value) noexcept;
            float mean() const noexcept { return count > 0 ? static_cast<float> (sum / static_cast<double> (count)) : 0.0f; }
        };

        int columnFor (juce::int64 sample) const noexcept;

        juce::int64 total;
        double sampleRate;
        std::vector<Range> input, output, gain;
        bool hasGain = false;
    };

    /** A step length in quarter notes read from a note-value text: "1/16" is 0.25,
        "1/8T" a triplet eighth (1/3), "1/4D" or "1/4." a dotted quarter (1.5); 0 if it is none. */
    double quarterNotesForNoteValue (const juce::String& text);
}
