#include "AudioFiles.h"

namespace tesk::host
{
    bool readWav (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate, juce::String& error)
    {
        if (! file.existsAsFile())
        {
            error = "cannot read input (no such file): " + file.getFullPathName();
            return false;
        }

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

        if (reader == nullptr || reader->numChannels == 0 || reader->sampleRate <= 0.0)
        {
            error = "cannot read input (not a WAV file): " + file.getFullPathName();
            return false;
        }

        if (reader->lengthInSamples > std::numeric_limits<int>::max())
        {
            error = "input too long: " + file.getFullPathName();
            return false;
        }

        const auto channels = static_cast<int> (std::min (2u, reader->numChannels));
        const auto length = static_cast<int> (reader->lengthInSamples);
        buffer.setSize (channels, length);
        reader->read (&buffer, 0, length, 0, true, channels > 1);
        sampleRate = reader->sampleRate;
        return true;
    }

    bool writeWavFloat (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, juce::String& error)
    {
        if (! file.getParentDirectory().createDirectory())
        {
            error = "cannot write output folder: " + file.getParentDirectory().getFullPathName();
            return false;
        }

        juce::TemporaryFile temp (file);
        {
            auto stream = temp.getFile().createOutputStream();

            if (stream == nullptr)
            {
                error = "cannot write output: " + file.getFullPathName();
                return false;
            }

            // JUCE's WAV writer stores 32-bit samples as IEEE float, so samples stay exact.
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                                  static_cast<unsigned int> (buffer.getNumChannels()),
                                                                                  32, {}, 0));
            if (writer != nullptr)
                stream.release();   // the writer owns it now

            if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
            {
                error = "cannot write output: " + file.getFullPathName();
                return false;
            }
        }

        if (! temp.overwriteTargetFileWithTemporary())
        {
            error = "cannot replace output: " + file.getFullPathName();
            return false;
        }

        return true;
    }

    juce::Image drawComparison (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                                double sampleRate, const juce::String& title, int width, int height)
    {
        juce::Image image (juce::Image::RGB, width, height, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff17141f));

        const auto header = 28;
        const auto laneHeight = (height - header) / 2;

        g.setColour (juce::Colours::white.withAlpha (0.85f));
        g.setFont (juce::FontOptions (15.0f));
        g.drawText (title, 10, 4, width - 20, header - 8, juce::Justification::centredLeft);

        const auto drawLane = [&] (const juce::AudioBuffer<float>& buffer, int top, juce::Colour colour, const juce::String& label)
        {
            const auto mid = static_cast<float> (top + laneHeight / 2);
            const auto scale = static_cast<float> (laneHeight) * 0.45f;
            g.setColour (juce::Colours::white.withAlpha (0.08f));
            g.drawHorizontalLine (static_cast<int> (mid), 0.0f, static_cast<float> (width));

            const auto numSamples = buffer.getNumSamples();
            g.setColour (colour);

            for (int x = 0; x < width && numSamples > 0; ++x)
            {
                const auto from = static_cast<int> (static_cast<juce::int64> (numSamples) * x / width);
                const auto to = std::max (from + 1, static_cast<int> (static_cast<juce::int64> (numSamples) * (x + 1) / width));
                float low = 0.0f, high = 0.0f;

                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                {
                    const auto range = juce::FloatVectorOperations::findMinAndMax (buffer.getReadPointer (ch, from), std::min (to, numSamples) - from);
                    low = std::min (low, range.getStart());
                    high = std::max (high, range.getEnd());
                }

                g.drawVerticalLine (x, mid - high * scale, mid - low * scale + 1.0f);
            }

            g.setColour (juce::Colours::white.withAlpha (0.7f));
            g.drawText (label, 10, top + 4, 200, 18, juce::Justification::centredLeft);
        };

        drawLane (input, header, juce::Colour (0xff8f86a8), "input");
        drawLane (output, header + laneHeight, juce::Colour (0xffc6f432), "output");

        // One tick a second along the bottom.
        g.setColour (juce::Colours::white.withAlpha (0.25f));
        const auto seconds = input.getNumSamples() / std::max (1.0, sampleRate);
        for (int s = 1; s < static_cast<int> (seconds); ++s)
        {
            const auto x = static_cast<float> (s / seconds * width);
            g.drawVerticalLine (static_cast<int> (x), static_cast<float> (height - 8), static_cast<float> (height));
        }

        return image;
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
