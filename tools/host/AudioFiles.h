#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include "StagedFiles.h"

namespace tesk::host
{
    /** Reads a whole audio file of any format the host knows, every channel.
        Returns false and sets error on failure. For tests and small files; the
        render path streams through AudioInput instead. */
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

    /**
        An input file read block by block, trusting no header: a file that holds
        fewer samples than its header says (cut short, or a header that lies) is
        an error as soon as the reading reaches the missing part, never silence.
        WAV and AIFF are checked against the file's size before anything is read
        and against every read; FLAC fails when its decoder runs out of bytes
        before the promised length; Ogg Vorbis and MP3, whose decoders read ahead
        and whose lengths are measured or estimated from the data, fail when the
        decoder runs out more than kLossyLengthSlack samples before the length
        given, or the bytes run out before it by more than the decoder's read-ahead
        (kLossyReadAheadBytes, in samples at the file's own bytes per sample).
    */
    class AudioInput
    {
    public:
        /** Opens a file; nothing, an error naming the file and a short reason
            ("unreadable", "unsupported file type", "empty", "truncated",
            "unsupported sample rate") when it cannot be rendered. */
        static std::unique_ptr<AudioInput> open (const juce::File& file, juce::String& error, juce::String& reason);

        ~AudioInput();

        double getSampleRate() const noexcept;
        int getNumChannels() const noexcept;
        juce::int64 getLength() const noexcept;

        /** Reads numSamples from start into the first channels of dest (silence past
            the end). False, with an error naming the file, when the file turns out
            shorter than its length or its decoder fails. */
        bool read (juce::AudioBuffer<float>& dest, juce::int64 start, int numSamples, juce::String& error);

        /** How far before the promised end a lossy decoder may legitimately run dry. */
        static constexpr int kLossyLengthSlack = 8192;

        /** How many bytes ahead of its output a lossy decoder may read: JUCE's MP3
            reader buffers 8192, libvorbisfile reads in chunks of up to 65536. */
        static constexpr int kLossyReadAheadBytes = 65536;

    private:
        class WatchedStream;
        enum class Kind { pcm, flac, lossy };

        AudioInput() = default;

        juce::File file;
        WatchedStream* stream = nullptr;     // owned by the reader
        std::unique_ptr<juce::AudioFormatReader> reader;
        Kind kind = Kind::pcm;
        juce::int64 readAheadSlack = 0;     // samples, for lossy files
    };

    /** The sample rates the host renders at, for files and the demo loop alike. */
    inline constexpr double kMinSampleRate = 8000.0;
    inline constexpr double kMaxSampleRate = 768000.0;

    /** What a render is written as. */
    enum class OutputFormat { wavFloat, wav24, wav16, flac24, flac16 };

    /** "wav" (32-bit float), "wav24", "wav16", "flac" (24-bit), "flac16"; false for anything else. */
    bool parseOutputFormat (const juce::String& text, OutputFormat& format);

    /** ".wav" or ".flac". */
    juce::String extensionFor (OutputFormat format);

    /**
        Writes audio block by block into a staged file beside the target (see
        StagedFile); finish() completes the file and checks that all of it, the
        header with its final length too, reached the disk; the caller then
        commits it together with the job's other files. Destroyed without a
        commit, the temporary file is deleted: nothing half-written ever carries
        the target's name.
    */
    class StreamingAudioWriter
    {
    public:
        StreamingAudioWriter (const juce::File& target, OutputFormat format, double sampleRate, int numChannels);
        ~StreamingAudioWriter();

        /** Empty while the writer is fine; otherwise why it could not start or
            what failed ("cannot write output (No space left on device): ..."). */
        const juce::String& getError() const noexcept { return error; }

        /** False once any write failed; getError() then says why. */
        bool write (const juce::AudioBuffer<float>& block, int numChannels, int numSamples);

        /** Completes the file (the header gets its final length); true when the
            whole file is on the disk, ready to commit; otherwise errorOut says why. */
        bool finish (juce::String& errorOut);

        StagedFile& getStaged() noexcept { return staged; }

    private:
        juce::String describeFailure() const;

        StagedFile staged;
        std::unique_ptr<juce::AudioFormatWriter> writer;
        juce::String error;
    };

    /** Writes a PNG into a staged file, to be committed with the job's other files;
        false, with error saying why, when it did not reach the disk whole. */
    bool stagePng (StagedFile& file, const juce::Image& image, juce::String& error);
}
