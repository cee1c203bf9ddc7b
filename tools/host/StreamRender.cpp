/*
 * Renders one audio input, or a generated demo loop, through a hosted plug-in and writes the
 * results as a single all-or-nothing set of files. start() opens the inputs, which fix the sample
 * rate and channel count that everything after them is built from, then loads and prepares the
 * plug-in and opens the writers. run() pulls blocks through it and only records trouble in flags
 * and readError. finish() turns those records into a reason and a message, or stages the remaining
 * files and commits them all. The flags are plain members, so run() must have returned before
 * finish() is called.
 */
#include "StreamRender.h"

#include "HostedState.h"

#include <algorithm>
#include <cmath>

namespace tesk::host
{
    // Compares normalised values, then shows the parameter's own text: a parameter "Mix" reading
    // "50" with label "%" becomes "Mix 50 %". The result is empty when nothing differs from its
    // default.
    juce::String describeChangedParameters (juce::AudioProcessor& processor)
    {
        juce::StringArray changed;
        for (auto* parameter : processor.getParameters())
        {
            // Normalised values differ by float rounding only when they are equal.
            if (std::abs (parameter->getValue() - parameter->getDefaultValue()) <= 1.0e-4f)
                continue;
            auto text = parameter->getName (64) + " " + parameter->getCurrentValueAsText();
            if (parameter->getLabel().isNotEmpty())
                text << " " << parameter->getLabel();
            changed.add (text.trim());
        }
        return changed.joinIntoString (", ");
    }

    // Only a reference to the settings is kept, so the batch's settings must outlive the job.
    RenderJob::RenderJob (const BatchSettings& settingsToUse, RenderFiles filesToUse)
        : settings (settingsToUse), files (std::move (filesToUse))
    {
    }

    RenderJob::~RenderJob()
    {
        // A job abandoned between start and finish still hands the plug-ins back properly.
        if (started)
        {
            // finish() clears started, so the loops are never released twice. probeLoop can still
            // be null here, because started is set before the probe's loop is made.
            if (loop != nullptr) loop->release();
            if (probeLoop != nullptr) probeLoop->release();
        }
        writer.reset();
        dryWriter.reset();
        probe.reset();
        plugin.reset();
    }

    juce::String RenderJob::getDisplayName() const
    {
        return files.input == juce::File() ? juce::String ("demo loop") : files.input.getFileName();
    }

    double RenderJob::getProgress() const noexcept
    {
        // Before start() has worked out the total, or for an empty input without a tail, the total
        // is 0 and the division is skipped. Relaxed order is enough because the count is only
        // displayed and guards no other data.
        return totalSamples > 0 ? static_cast<double> (samplesDone.load (std::memory_order_relaxed)) / static_cast<double> (totalSamples) : 0.0;
    }

    // Always returns false, so a caller can record the failure and leave in one statement.
    bool RenderJob::fail (const juce::String& why, const juce::String& message)
    {
        reason = why;
        error = message;
        return false;
    }

    // Used for the rendering instance and for the gain probe, so both get the same sample rate,
    // bus request and set-up. Returns null after recording the failure with fail(); the
    // half-configured instance is then destroyed on return.
    std::unique_ptr<LoadedPlugin> RenderJob::loadConfigured (int sideChannels)
    {
        juce::String message;
        auto loaded = loadPlugin (settings.plugin, sampleRate, std::max (1, settings.render.blockSize), message);

        if (loaded == nullptr)
        {
            fail ("plug-in did not load", message);
            return {};
        }

        BusPlan thisPlan;
        if (! configureBuses (*loaded->instance, numChannels, sideChannels, thisPlan, message))
        {
            fail ("unsupported channel count", message + " (" + getDisplayName() + ")");
            return {};
        }
        // Stored only once the layout was accepted. The probe's call stores its plan here too, and
        // feedSide() uses this one plan for both instances.
        plan = thisPlan;

        if (settings.configure && ! settings.configure (*loaded->instance, message))
        {
            fail ("plug-in set-up failed", message);
            return {};
        }
        return loaded;
    }

    bool RenderJob::start()
    {
        juce::String message;

        if (files.input != juce::File())
        {
            juce::String why;
            // The input comes first because loading the plug-in needs its sample rate, and
            // choosing the buses needs its channel count.
            reader = AudioInput::open (files.input, message, why);
            if (reader == nullptr)
                return fail (why, message);
            sampleRate = reader->getSampleRate();
            numChannels = reader->getNumChannels();
            inputSamples = reader->getLength();
        }
        else
        {
            demo = std::make_unique<DemoLoop> (settings.demoSampleRate, settings.demoSeconds);
            sampleRate = demo->getSampleRate();
            numChannels = DemoLoop::numChannels;
            inputSamples = demo->getLength();
        }

        auto sideChannels = 0;
        if (settings.sidechain != juce::File())
        {
            juce::String why;
            sideReader = AudioInput::open (settings.sidechain, message, why);
            if (sideReader == nullptr)
                return fail ("unreadable side-chain", message.replace ("cannot read input", "cannot read side-chain"));
            // Both files are read at the same sample positions and nothing here resamples. At
            // sample 480000 a 48 kHz input is 10 s in, while a 44.1 kHz side-chain would already
            // be at about 10.9 s.
            if (! juce::approximatelyEqual (sideReader->getSampleRate(), sampleRate))
                return fail ("side-chain rate differs", "side-chain runs at " + juce::String (sideReader->getSampleRate()) + " Hz, "
                             + getDisplayName() + " at " + juce::String (sampleRate) + " Hz: " + settings.sidechain.getFullPathName());
            sideChannels = sideReader->getNumChannels();
        }

        plugin = loadConfigured (sideChannels);
        if (plugin == nullptr)
            return false;

        auto& processor = *plugin->instance;
        changedParameters = describeChangedParameters (processor);
        // Tesk's step length: rateExtra's when it is not OFF, else rate's.
        auto* rate = findParameter (processor, "rateExtra");
        // A missing parameter and a text that gives no positive note length are treated alike:
        // both fall back to "rate". If that gives none either, stepName stays empty.
        if (rate == nullptr || quarterNotesForNoteValue (rate->getCurrentValueAsText()) <= 0.0)
            rate = findParameter (processor, "rate");
        if (rate != nullptr)
        {
            stepQuarterNotes = quarterNotesForNoteValue (rate->getCurrentValueAsText());
            if (stepQuarterNotes > 0.0)
                stepName = rate->getCurrentValueAsText();
        }

        if (files.picture != juce::File())
        {
            customSteps = chosenCustomSteps (processor);
            if (auto* anchor = findParameter (processor, "anchor"))
                stepsFromBar = anchor->getValue() >= 0.5f;
        }

        if (files.picture != juce::File())
        {
            probe = loadConfigured (sideChannels);
            if (probe == nullptr)
                return false;
        }

        auto render = settings.render;
        render.sampleRate = sampleRate;
        render.blockSize = std::max (1, render.blockSize);

        loop = std::make_unique<BlockLoop> (processor, render, numChannels);
        loop->prepare();
        // Set as soon as the first loop is prepared, so that if a later step of start() fails, the
        // destructor still releases it.
        started = true;
        if (probe != nullptr)
        {
            probeLoop = std::make_unique<BlockLoop> (*probe->instance, render, numChannels);
            probeLoop->prepare();
        }

        // The tail is known once the plug-in is prepared.
        if (settings.renderTail)
        {
            const auto tailSeconds = processor.getTailLengthSeconds();
            // An infinite or NaN tail becomes the 60 s maximum, and a negative one becomes 0.
            const auto seconds = std::isfinite (tailSeconds) ? std::clamp (tailSeconds, 0.0, kMaxTailSeconds) : kMaxTailSeconds;
            // Rounds up so that a fraction of a sample is still rendered: 0.48 becomes 1. The
            // small subtraction keeps a product that float rounding left just above a whole
            // number, such as 22050.0000000001, from gaining an extra sample.
            tailSamples = static_cast<juce::int64> (std::ceil (seconds * sampleRate - 1.0e-6));
        }
        totalSamples = inputSamples + tailSamples;

        writer = std::make_unique<StreamingAudioWriter> (files.output, settings.format, sampleRate, numChannels);
        // Checked before any block is processed, so an output that cannot be opened fails the job
        // without a render.
        if (writer->getError().isNotEmpty())
            return fail ("cannot write", writer->getError());

        if (files.dryOutput != juce::File())
        {
            // The dry copy is a float WAV whatever format the main output has.
            dryWriter = std::make_unique<StreamingAudioWriter> (files.dryOutput, OutputFormat::wavFloat, sampleRate, numChannels);
            if (dryWriter->getError().isNotEmpty())
                return fail ("cannot write", dryWriter->getError());
        }

        if (files.picture != juce::File())
            picture = std::make_unique<RenderPicture> (totalSamples, sampleRate);

        inputBlock.setSize (numChannels, render.blockSize);
        if (sideReader != nullptr)
            sideBlock.setSize (sideReader->getNumChannels(), render.blockSize);
        return true;
    }

    bool RenderJob::readInput (juce::int64 start, int length)
    {
        // Shrinks for a short last block without giving up the memory from start(): 1000 samples
        // in blocks of 512 are read as 512 and 488.
        inputBlock.setSize (numChannels, length, false, false, true);

        if (demo != nullptr)
        {
            demo->render (inputBlock, start, length);
            return true;
        }

        if (! reader->read (inputBlock, start, length, readError))
            return false;

        if (sideReader == nullptr)
            return true;

        sideBlock.setSize (sideBlock.getNumChannels(), length, false, false, true);
        if (sideReader->read (sideBlock, start, length, readError))
            return true;
        // Both readers report through readError, so the wording has to tell the user which of the
        // two files failed.
        readError = readError.replace ("cannot read input", "cannot read side-chain");
        return false;
    }

    void RenderJob::feedSide (juce::AudioBuffer<float>& block, juce::AudioProcessor& processor, int length) const
    {
        if (plan.sideBus < 0 || sideReader == nullptr)
            return;

        for (int ch = 0; ch < plan.sideBusChannels; ++ch)
        {
            // A mono side-chain feeds every channel of a wider side input.
            const auto source = std::min (ch, sideBlock.getNumChannels() - 1);
            const auto index = processor.getChannelIndexInProcessBlockBuffer (true, plan.sideBus, ch);
            // The plug-in's buffer index is checked because a channel may have no place in this
            // block.
            if (index >= 0 && index < block.getNumChannels())
                block.copyFrom (index, 0, sideBlock, source, 0, length);
        }
    }

    void RenderJob::run()
    {
        const auto began = juce::Time::getMillisecondCounterHiRes();
        const auto blockSize = std::max (1, settings.render.blockSize);
        auto& processor = *plugin->instance;

        for (juce::int64 start = 0; start < totalSamples; start += blockSize)
        {
            if (settings.cancel != nullptr && settings.cancel->load())
            {
                // Set only when blocks were left unrendered. A stop that arrives after the last
                // block is caught by commitTogether() in finish().
                cancelled = true;
                break;
            }

            const auto length = static_cast<int> (std::min<juce::int64> (blockSize, totalSamples - start));
            if (! readInput (start, length))
                break;

            auto& block = loop->beginBlock (start, length);
            // The plug-in works in place on this block, so the input is copied in and inputBlock
            // stays dry for the dry file and the picture.
            for (int ch = 0; ch < numChannels; ++ch)
                block.copyFrom (ch, 0, inputBlock, ch, 0, length);
            feedSide (block, processor, length);
            loop->process();

            if (! writer->write (block, numChannels, length))
                writeFailed = true;

            // The dry file ends with the input and leaves the tail out. With 1000 input samples
            // and blocks of 512, the second block writes 488 samples and later blocks write none.
            if (dryWriter != nullptr && start < inputSamples)
                if (! dryWriter->write (inputBlock, numChannels, static_cast<int> (std::min<juce::int64> (length, inputSamples - start))))
                    writeFailed = true;

            if (picture != nullptr)
            {
                picture->addAudio (start, inputBlock.getArrayOfReadPointers(), numChannels,
                                   block.getArrayOfReadPointers(), numChannels, length);

                // The same start and length keep the probe's transport in step with the real
                // render. If a probe sample comes out at 0.125, the gain there is 0.125 / 0.25 =
                // 0.5.
                auto& probeBlock = probeLoop->beginBlock (start, length);
                for (int ch = 0; ch < numChannels; ++ch)
                    juce::FloatVectorOperations::fill (probeBlock.getWritePointer (ch), kGainProbeLevel, length);
                feedSide (probeBlock, *probe->instance, length);
                probeLoop->process();
                picture->addGain (start, probeBlock.getArrayOfReadPointers(), numChannels, length, kGainProbeLevel);
            }

            samplesDone.store (start + length, std::memory_order_relaxed);

            if (writeFailed)
                break;
        }

        elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - began) / 1000.0;
    }

    RenderPicture::Labels RenderJob::pictureLabels() const
    {
        RenderPicture::Labels labels;
        labels.title = plugin->description.name + "   |   " + (settings.presetLabel.isNotEmpty() ? settings.presetLabel : juce::String ("no preset"))
                       + "   |   " + getDisplayName() + "  ->  " + files.output.getFileName();
        labels.changedParameters = changedParameters;
        // These are the batch's settings as given, not start()'s copy with the file's sample rate
        // filled in.
        labels.transport = settings.render;
        labels.stepQuarterNotes = stepQuarterNotes;
        labels.stepName = stepName;
        labels.customSteps = customSteps;
        labels.stepsFromBar = stepsFromBar;
        labels.inputSamples = inputSamples;
        return labels;
    }

    bool RenderJob::finish()
    {
        if (started)
        {
            // Released before any of the returns below, so failed and cancelled jobs hand the
            // plug-ins back as well.
            loop->release();
            if (probeLoop != nullptr)
                probeLoop->release();
            started = false;
        }

        if (cancelled)
            return fail ("interrupted", "interrupted: " + files.output.getFullPathName() + " was not written");

        if (readError.isNotEmpty())
            return fail (readError.contains ("side-chain") ? "unreadable side-chain" : "truncated", readError);

        // One flag covers both writers. The main writer's error is reported if it has one,
        // otherwise the dry writer's.
        if (writeFailed)
            return fail ("cannot write", (writer->getError().isNotEmpty() || dryWriter == nullptr) ? writer->getError() : dryWriter->getError());

        // Everything is staged first; only then is anything put in place.
        juce::String message;
        std::vector<StagedFile*> staged;

        if (! writer->finish (message))
            return fail ("cannot write", message);
        staged.push_back (&writer->getStaged());

        if (dryWriter != nullptr)
        {
            if (! dryWriter->finish (message))
                return fail ("cannot write", message);
            staged.push_back (&dryWriter->getStaged());
        }

        // Declared at this level because staged holds bare pointers to them until the commit. On
        // an early return their destructors delete the temporary files.
        std::unique_ptr<StagedFile> pictureFile, stateFile;
        if (picture != nullptr)
        {
            pictureFile = std::make_unique<StagedFile> (files.picture);
            if (! stagePng (*pictureFile, picture->draw (pictureLabels()), message))
                return fail ("cannot write", message);
            staged.push_back (pictureFile.get());
        }

        if (files.state != juce::File())
        {
            juce::MemoryBlock state;
            // Taken from the rendering instance after the render, so it includes whatever
            // processing changed in the state.
            plugin->instance->getStateInformation (state);
            stateFile = std::make_unique<StagedFile> (files.state);
            if (! stateFile->replaceWithData (state.getData(), state.getSize()))
            {
                juce::String why;
                // Called only to fetch the system's words for the failure; its result is already
                // known.
                stateFile->isComplete (why);
                return fail ("cannot write", "cannot write state (" + why + "): " + files.state.getFullPathName());
            }
            staged.push_back (stateFile.get());
        }

        // The cancel flag is passed on so that a stop arriving while the files were being staged
        // still leaves every target untouched.
        if (! commitTogether (staged, message, settings.cancel))
            return fail (message.startsWith ("interrupted") ? "interrupted" : "cannot write", message);

        return true;
    }
}
