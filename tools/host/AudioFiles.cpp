#include "AudioFiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tesk::host
{
    bool isAudioFileName (const juce::File& file)
    {
        return ! file.getFileName().startsWithChar ('.')
               && AudioFormats()->findFormatForFileExtension (file.getFileExtension()) != nullptr;
    }

    /** The file's stream, watched: which reads came back short once the header was read. */
    class AudioInput::WatchedStream final : public juce::InputStream
    {
    public:
        explicit WatchedStream (std::unique_ptr<juce::InputStream> sourceToUse) : source (std::move (sourceToUse)) {}

        juce::int64 getTotalLength() override { return source->getTotalLength(); }
        bool isExhausted() override
        {
            // A decoder that asks whether the bytes are gone wants more of them.
            const auto exhausted = source->isExhausted();
            dryRead = dryRead || (watching && exhausted);
            return exhausted;
        }
        juce::int64 getPosition() override { return source->getPosition(); }
        bool setPosition (juce::int64 position) override { return source->setPosition (position); }

        int read (void* destination, int maxBytes) override
        {
            const auto got = source->read (destination, maxBytes);
            if (watching && maxBytes > 0 && got < maxBytes)
            {
                shortRead = true;
                dryRead = dryRead || got <= 0;
            }
            return got;
        }

        bool watching = false;      // off while the formats probe the header
        bool shortRead = false;     // a read returned less than asked
        bool dryRead = false;       // a read returned nothing, or more was wanted after the end

    private:
        std::unique_ptr<juce::InputStream> source;
    };

    namespace
    {
        /** True for a file that begins as an Ogg stream does. */
        bool startsAsOgg (const juce::File& file)
        {
            char magic[4] = {};
            juce::FileInputStream in (file);
            return in.openedOk() && in.read (magic, 4) == 4 && std::memcmp (magic, "OggS", 4) == 0;
        }

        /**
            Whether an Ogg file ends as an encoder ends it: page after page, each
            whole, the last one flagged as the end of its stream. Vorbis decoders
            measure a file's length from the last whole page they find, so a file
            cut short reads as a shorter file (or, cut inside its first page of
            audio, as an empty one); its pages are what tell. Bytes after a page
            that ends the stream (a tag some programs append) are left alone.
        */
        bool oggEndsWhole (const juce::File& file)
        {
            constexpr int kHeaderBytes = 27; // "OggS", version, flags, granule, serial, sequence, checksum, segment count
            constexpr juce::uint8 kEndOfStream = 0x04;

            juce::FileInputStream in (file);
            if (! in.openedOk())
                return false;
            const auto size = in.getTotalLength();
            juce::int64 position = 0;
            auto lastPageEnds = false;

            while (position < size)
            {
                juce::uint8 header[kHeaderBytes], lacing[255];
                if (! in.setPosition (position) || in.read (header, kHeaderBytes) != kHeaderBytes
                    || std::memcmp (header, "OggS", 4) != 0)
                    return lastPageEnds;
                const int segments = header[26];
                if (in.read (lacing, segments) != segments)
                    return false;
                juce::int64 body = 0;
                for (int i = 0; i < segments; ++i)
                    body += lacing[i];
                position += kHeaderBytes + segments + body;
                lastPageEnds = (header[5] & kEndOfStream) != 0;
            }
            return position == size && lastPageEnds;
        }
    } // namespace

    std::unique_ptr<AudioInput> AudioInput::open (const juce::File& file, juce::String& error, juce::String& reason)
    {
        const auto refuse = [&] (const char* why, const juce::String& what) -> std::unique_ptr<AudioInput>
        {
            reason = why;
            error = "cannot read input (" + what + "): " + file.getFullPathName();
            return {};
        };

        if (! file.existsAsFile())
            return refuse ("unreadable", "no such file");

        if (! isAudioFileName (file))
            return refuse ("unsupported file type", "unsupported file type");

        std::unique_ptr<AudioInput> input (new AudioInput());
        input->file = file;

        // The formats that claim the file's extension try it in turn, each on a
        // fresh watched stream. (Held here: a temporary pointer would let the
        // shared formats go before the loop ran.)
        const AudioFormats formats;
        for (auto* format : *formats)
        {
            if (! format->canHandleFile (file))
                continue;
            auto source = file.createInputStream();
            if (source == nullptr)
                break;
            auto watched = std::make_unique<WatchedStream> (std::move (source));
            if (auto* reader = format->createReaderFor (watched.get(), false))
            {
                input->reader.reset (reader);
                input->stream = watched.release();      // the reader owns it now
                break;
            }
        }

        // Before anything the decoder made of it: a cut Ogg file can pass for a
        // shorter or an empty one, or (cut inside its header pages) for no audio file.
        const auto isOgg = startsAsOgg (file);
        if (isOgg && ! oggEndsWhole (file))
            return refuse ("truncated", "truncated: the file ends before its Ogg stream does");

        auto* reader = input->reader.get();
        if (reader == nullptr || reader->numChannels == 0 || ! (reader->sampleRate > 0.0))
            return refuse ("unreadable", "not a readable audio file");

        if (reader->lengthInSamples <= 0)
            return refuse ("empty", "empty, no samples");

        if (reader->sampleRate < kMinSampleRate || reader->sampleRate > kMaxSampleRate)
            return refuse ("unsupported sample rate", juce::String (reader->sampleRate) + " Hz, outside " + juce::String (kMinSampleRate, 0)
                                                          + " to " + juce::String (kMaxSampleRate, 0) + " Hz");

        const auto formatName = reader->getFormatName();

        // JUCE's MP3 reader counts every frame as 1152 samples, but MPEG-2 and 2.5
        // frames (the sample rates below 32 kHz) hold 576: its length for those is
        // twice what the file holds, which would read as a file cut in half.
        if (formatName.startsWith ("MP3") && reader->sampleRate < 32000.0)
            reader->lengthInSamples /= 2;
        input->kind = formatName.startsWith ("WAV") || formatName.startsWith ("AIFF") ? Kind::pcm
                    : formatName.startsWith ("FLAC")                                  ? Kind::flac
                                                                                      : Kind::lossy;

        if (input->kind == Kind::pcm)
        {
            // Uncompressed audio takes exactly channels x bytes per sample per frame:
            // a header that promises more than the whole file holds is lying.
            const auto bytesPerFrame = static_cast<juce::int64> (reader->numChannels) * std::max (1, static_cast<int> (reader->bitsPerSample) / 8);
            const auto framesThere = file.getSize() / bytesPerFrame;
            if (reader->lengthInSamples > framesThere)
                return refuse ("truncated", "truncated: its header promises " + juce::String (reader->lengthInSamples)
                                                + " samples, the file holds at most " + juce::String (framesThere));
        }

        if (input->kind == Kind::lossy)
        {
            // Bytes the decoder has buffered but not yet decoded hold audio still to
            // come: at a low bit rate, 64 KB are many seconds.
            const auto samplesPerByte = static_cast<double> (reader->lengthInSamples) / static_cast<double> (std::max<juce::int64> (1, file.getSize()));
            input->readAheadSlack = kLossyLengthSlack + static_cast<juce::int64> (std::ceil (samplesPerByte * kLossyReadAheadBytes));
        }

        input->stream->watching = true;
        return input;
    }

    AudioInput::~AudioInput() = default;

    double AudioInput::getSampleRate() const noexcept { return reader->sampleRate; }
    int AudioInput::getNumChannels() const noexcept { return static_cast<int> (reader->numChannels); }
    juce::int64 AudioInput::getLength() const noexcept { return reader->lengthInSamples; }

    bool AudioInput::read (juce::AudioBuffer<float>& dest, juce::int64 start, int numSamples, juce::String& error)
    {
        const auto channels = std::min (dest.getNumChannels(), getNumChannels());
        dest.clear (0, numSamples);

        const auto available = static_cast<int> (std::clamp<juce::int64> (getLength() - start, 0, numSamples));
        if (available == 0)
            return true;

        const auto decoded = reader->read (dest.getArrayOfWritePointers(), channels, start, available);
        const auto missingAfter = getLength() - (start + available);

        // Readers fill what they could not decode with silence: the stream's short
        // reads tell that apart from silence the file really holds. Uncompressed
        // readers ask for exactly the bytes of the samples wanted; a FLAC decoder
        // reads ahead, but never asks for more once a whole file's last frame is in.
        // Lossy decoders reach the end of the bytes while their buffers still hold
        // the last frames, so running dry only counts beyond that read-ahead.
        const auto ranShort = kind == Kind::pcm  ? stream->shortRead || ! decoded
                            : kind == Kind::flac ? stream->dryRead || ! decoded
                                                 : (! decoded && missingAfter > kLossyLengthSlack)
                                                       || (stream->dryRead && missingAfter > readAheadSlack);
        if (! ranShort)
            return true;

        error = "cannot read input (truncated or corrupt: the audio ends before sample " + juce::String (start + available)
                + " of the " + juce::String (getLength()) + " its header promises): " + file.getFullPathName();
        return false;
    }

    bool readWav (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate, juce::String& error)
    {
        juce::String reason;
        auto input = AudioInput::open (file, error, reason);

        if (input == nullptr)
            return false;

        if (input->getLength() > std::numeric_limits<int>::max())
        {
            error = "input too long: " + file.getFullPathName();
            return false;
        }

        buffer.setSize (input->getNumChannels(), static_cast<int> (input->getLength()));
        sampleRate = input->getSampleRate();
        return input->read (buffer, 0, buffer.getNumSamples(), error);
    }

    bool parseOutputFormat (const juce::String& text, OutputFormat& format)
    {
        const std::pair<const char*, OutputFormat> names[] = {
            { "wav", OutputFormat::wavFloat }, { "wav32f", OutputFormat::wavFloat },
            { "wav24", OutputFormat::wav24 },  { "wav16", OutputFormat::wav16 },
            { "flac", OutputFormat::flac24 },  { "flac24", OutputFormat::flac24 },
            { "flac16", OutputFormat::flac16 },
        };

        for (const auto& [name, value] : names)
            if (text.equalsIgnoreCase (name))
            {
                format = value;
                return true;
            }
        return false;
    }


    juce::String extensionFor (OutputFormat format)
    {
        return format == OutputFormat::flac24 || format == OutputFormat::flac16 ? ".flac" : ".wav";
    }

    StreamingAudioWriter::StreamingAudioWriter (const juce::File& target, OutputFormat format, double sampleRate, int numChannels)
        : staged (target)
    {
        auto stream = staged.createOutputStream();

        if (stream == nullptr)
        {
            juce::String why;
            staged.isComplete (why);
            error = "cannot write output (" + why + "): " + target.getFullPathName();
            return;
        }

        const auto isFlac = format == OutputFormat::flac24 || format == OutputFormat::flac16;
        const auto bits = format == OutputFormat::wavFloat ? 32
                        : (format == OutputFormat::wav16 || format == OutputFormat::flac16) ? 16 : 24;

        // JUCE's WAV writer stores 32-bit samples as IEEE float, so samples stay exact.
        juce::WavAudioFormat wav;
        juce::FlacAudioFormat flac;
        juce::AudioFormat& audioFormat = isFlac ? static_cast<juce::AudioFormat&> (flac) : wav;

        writer.reset (audioFormat.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (numChannels), bits, {}, 0));

        if (writer == nullptr)
        {
            error = "cannot write output (" + juce::String (numChannels) + " channels at " + juce::String (sampleRate)
                    + " Hz as " + (isFlac ? "FLAC" : "WAV") + "): " + target.getFullPathName();
            return;
        }

        stream.release();   // the writer owns it now
    }

    StreamingAudioWriter::~StreamingAudioWriter()
    {
        writer.reset();     // closes the stream before the staged file deletes the temporary
    }

    bool StreamingAudioWriter::write (const juce::AudioBuffer<float>& block, int numChannels, int numSamples)
    {
        if (writer != nullptr && writer->writeFromFloatArrays (block.getArrayOfReadPointers(), numChannels, numSamples))
            return true;
        if (error.isEmpty())
            error = describeFailure();
        return false;
    }

    juce::String StreamingAudioWriter::describeFailure() const
    {
        juce::String why;
        if (staged.isComplete (why) || why == "it is still being written")
            why = "the writer failed";
        return "cannot write output (" + why + "): " + staged.getTarget().getFullPathName();
    }

    bool StreamingAudioWriter::finish (juce::String& errorOut)
    {
        if (writer == nullptr || error.isNotEmpty())
        {
            errorOut = error.isNotEmpty() ? error : "cannot write output: " + staged.getTarget().getFullPathName();
            return false;
        }

        // The writer's destructor writes its last bytes and the header with the
        // final length, and ignores whether they were written: the staged file
        // kept that, and checks the file on the disk against it.
        writer.reset();
        juce::String why;
        if (! staged.isComplete (why))
        {
            errorOut = error = "cannot write output (" + why + "): " + staged.getTarget().getFullPathName();
            return false;
        }
        return true;
    }

    bool writeWavFloat (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, juce::String& error)
    {
        StreamingAudioWriter writer (file, OutputFormat::wavFloat, sampleRate, buffer.getNumChannels());

        if (writer.getError().isNotEmpty())
        {
            error = writer.getError();
            return false;
        }

        if (! writer.write (buffer, buffer.getNumChannels(), buffer.getNumSamples()))
        {
            error = writer.getError();
            return false;
        }

        return writer.finish (error) && commitTogether ({ &writer.getStaged() }, error);
    }

    bool stagePng (StagedFile& file, const juce::Image& image, juce::String& error)
    {
        {
            auto stream = file.createOutputStream();
            juce::PNGImageFormat png;
            if (stream != nullptr)
                png.writeImageToStream (image, *stream); // a failed write is in the staged file's record
        }

        juce::String why;
        if (file.isComplete (why))
            return true;
        error = "cannot write picture (" + why + "): " + file.getTarget().getFullPathName();
        return false;
    }
}
