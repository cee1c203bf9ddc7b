#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

namespace tesk::host
{
    /** Reads a whole audio file of any format the host knows, every channel.
        Returns false and sets error on failure. For tests and small files; the
        render path streams through openAudioReader instead. */
    bool readWav (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate, juce::String& error);

    /** Writes 32-bit float WAV through a temporary file and a rename, so a failed
        write never leaves a half-written file in place of a good one. */
    bool writeWavFloat (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, juce::String& error);

    /** The formats the render host reads and writes, shared while any user holds them
        and deleted after the last one lets go: a static that lived to the process's
        exit would outlive JUCE's leak checks there. Use as AudioFormats()->... */
    struct BasicAudioFormats final : juce::AudioFormatManager
    {
        BasicAudioFormats() { registerBasicFormats(); }
    };
    using AudioFormats = juce::SharedResourcePointer<BasicAudioFormats>;

    /** True when the file's extension is one the host reads. */
    bool isAudioFileName (const juce::File& file);

    /** Opens a reader for a file; nothing and an error naming the file when it is
        missing, not a known format, unreadable or empty. */
    std::unique_ptr<juce::AudioFormatReader> openAudioReader (const juce::File& file, juce::String& error);

    /** What a render is written as. */
    enum class OutputFormat { wavFloat, wav24, wav16, flac24, flac16 };

    /** "wav" (32-bit float), "wav24", "wav16", "flac" (24-bit), "flac16"; false for anything else. */
    bool parseOutputFormat (const juce::String& text, OutputFormat& format);

    /** ".wav" or ".flac". */
    juce::String extensionFor (OutputFormat format);

    /**
        Writes audio block by block into a temporary file beside the target and
        renames it into place on commit(). Destroyed without a commit, it deletes
        the temporary file: nothing half-written ever carries the target's name.
    */
    class StreamingAudioWriter
    {
    public:
        StreamingAudioWriter (const juce::File& target, OutputFormat format, double sampleRate, int numChannels);
        ~StreamingAudioWriter();

        /** Empty when the writer is ready; otherwise why it could not start. */
        const juce::String& getError() const noexcept { return error; }

        bool write (const juce::AudioBuffer<float>& block, int numChannels, int numSamples);

        /** Finishes the file and renames it over the target. */
        bool commit (juce::String& errorOut);

    private:
        juce::File target;
        std::unique_ptr<juce::TemporaryFile> temp;
        std::unique_ptr<juce::AudioFormatWriter> writer;
        juce::String error;
    };

    /** Writes a PNG through a temporary file and a rename. */
    bool writePng (const juce::File& file, const juce::Image& image, juce::String& error);
}
