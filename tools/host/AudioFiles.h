#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

namespace tesk::host
{
    /** Reads a WAV file (any channel count, 1 or 2 kept). Returns false and sets error on failure. */
    bool readWav (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate, juce::String& error);

    /** Writes 32-bit float WAV through a temporary file and a rename, so a failed
        write never leaves a half-written file in place of a good one. */
    bool writeWavFloat (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, juce::String& error);

    /** Draws input and output over time (peak envelope per pixel column, one lane each). */
    juce::Image drawComparison (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                                double sampleRate, const juce::String& title, int width = 1200, int height = 480);

    /** Writes a PNG through a temporary file and a rename. */
    bool writePng (const juce::File& file, const juce::Image& image, juce::String& error);
}
