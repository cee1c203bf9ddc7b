#include "AudioFiles.h"

namespace tesk::host
{

    bool isAudioFileName (const juce::File& file)
    {
        return ! file.getFileName().startsWithChar ('.')
               && AudioFormats()->findFormatForFileExtension (file.getFileExtension()) != nullptr;
    }

    std::unique_ptr<juce::AudioFormatReader> openAudioReader (const juce::File& file, juce::String& error)
    {
        if (! file.existsAsFile())
        {
            error = "cannot read input (no such file): " + file.getFullPathName();
            return {};
        }

        if (! isAudioFileName (file))
        {
            error = "cannot read input (unsupported file type): " + file.getFullPathName();
            return {};
        }

        std::unique_ptr<juce::AudioFormatReader> reader (AudioFormats()->createReaderFor (file));

        if (reader == nullptr || reader->numChannels == 0 || ! (reader->sampleRate > 0.0))
        {
            error = "cannot read input (not a readable audio file): " + file.getFullPathName();
            return {};
        }

        if (reader->lengthInSamples <= 0)
        {
            error = "cannot read input (empty, no samples): " + file.getFullPathName();
            return {};
        }

        return reader;
    }

    bool readWav (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate, juce::String& error)
    {
        auto reader = openAudioReader (file, error);

        if (reader == nullptr)
            return false;

        if (reader->lengthInSamples > std::numeric_limits<int>::max())
        {
            error = "input too long: " + file.getFullPathName();
            return false;
        }

        const auto length = static_cast<int> (reader->lengthInSamples);
        buffer.setSize (static_cast<int> (reader->numChannels), length);
        reader->read (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), 0, length);
        sampleRate = reader->sampleRate;
        return true;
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

    StreamingAudioWriter::StreamingAudioWriter (const juce::File& targetFile, OutputFormat format, double sampleRate, int numChannels)
        : target (targetFile)
    {
        if (! target.getParentDirectory().createDirectory())
        {
            error = "cannot write output folder: " + target.getParentDirectory().getFullPathName();
            return;
        }

        temp = std::make_unique<juce::TemporaryFile> (target);
        auto stream = temp->getFile().createOutputStream();

        if (stream == nullptr)
        {
            error = "cannot write output: " + target.getFullPathName();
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
        writer.reset();     // closes the stream before the temporary file is deleted
        temp.reset();
    }

    bool StreamingAudioWriter::write (const juce::AudioBuffer<float>& block, int numChannels, int numSamples)
    {
        return writer != nullptr && writer->writeFromFloatArrays (block.getArrayOfReadPointers(), numChannels, numSamples);
    }

    bool StreamingAudioWriter::commit (juce::String& errorOut)
    {
        if (writer == nullptr)
        {
            errorOut = error.isNotEmpty() ? error : "cannot write output: " + target.getFullPathName();
            return false;
        }

        writer.reset();     // flushes the header with the final length

        if (! temp->overwriteTargetFileWithTemporary())
        {
            errorOut = "cannot replace output: " + target.getFullPathName();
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
            error = "cannot write output: " + file.getFullPathName();
            return false;
        }

        return writer.commit (error);
    }

    bool writePng (const juce::File& file, const juce::Image& image, juce::String& error)
    {
        if (! file.getParentDirectory().createDirectory())
        {
            error = "cannot write output folder: " + file.getParentDirectory().getFullPathName();
            return false;
        }

        juce::TemporaryFile temp (file);
        {
            auto stream = temp.getFile().createOutputStream();
            juce::PNGImageFormat png;

            if (stream == nullptr || ! png.writeImageToStream (image, *stream))
            {
                error = "cannot write picture: " + file.getFullPathName();
                return false;
            }
        }

        if (! temp.overwriteTargetFileWithTemporary())
        {
            error = "cannot replace picture: " + file.getFullPathName();
            return false;
        }

        return true;
    }
}
