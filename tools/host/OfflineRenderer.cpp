#include "OfflineRenderer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <unistd.h>
#endif

namespace tesk::host
{
    // Derives the musical position from the sample count: at 120 BPM and 48000 Hz, 48000 samples
    // are 48000 * 120 / (60 * 48000) = 2 beats past startPpq. When the transport is not playing,
    // the beat position stays at startPpq while the sample and second counts still move on.
    juce::Optional<juce::AudioPlayHead::PositionInfo> SimulatedTransport::getPosition() const
    {
        PositionInfo info;
        info.setBpm (settings.bpm);
        info.setIsPlaying (settings.playing);
        info.setTimeSignature (TimeSignature {});
        info.setTimeInSamples (samplesRendered);
        info.setTimeInSeconds (static_cast<double> (samplesRendered) / settings.sampleRate);

        const auto elapsedBeats = settings.playing
            ? static_cast<double> (samplesRendered) * settings.bpm / (60.0 * settings.sampleRate)
            : 0.0;
        info.setPpqPosition (settings.startPpq + elapsedBeats);
        return info;
    }

    // Goes by the extension alone, and loadPlugin picks the hosting format from the answer.
    bool isLv2Bundle (const juce::File& bundle)
    {
        return bundle.hasFileExtension ("lv2");
    }

    namespace
    {
        /** Runs fn and returns what it wrote to standard error instead of showing it. */
        template <typename Fn>
        juce::String capturingStandardError (Fn&& fn)
        {
           #if JUCE_LINUX || JUCE_BSD || JUCE_MAC
            // The redirection works on the file descriptor, so it also catches output from native
            // libraries that bypass JUCE. It affects the whole process: whatever another thread
            // writes to standard error meanwhile is captured too. The temporary file is deleted
            // when closed.
            auto* captured = std::tmpfile();
            const auto saved = captured != nullptr ? dup (STDERR_FILENO) : -1;
            // Without a temporary file or a spare descriptor, fn still runs; its output then goes
            // to standard error as usual and the result is empty.
            if (saved < 0)
            {
                if (captured != nullptr)
                    std::fclose (captured);
                fn();
                return {};
            }
            // Pushes out text buffered earlier, which would otherwise end up in the capture.
            std::fflush (stderr);
            dup2 (fileno (captured), STDERR_FILENO);
            fn();
            // What fn left in the buffer must reach the temporary file before the descriptor is
            // switched back.
            std::fflush (stderr);
            dup2 (saved, STDERR_FILENO);
            close (saved);

            // The duplicated descriptor shares its file position with captured, which now stands
            // at the end of the text, so reading has to start over from the top.
            std::rewind (captured);
            juce::MemoryOutputStream text;
            char chunk[512];
            for (size_t n; (n = std::fread (chunk, 1, sizeof (chunk), captured)) > 0;)
                text.write (chunk, n);
            std::fclose (captured);
            return text.toString();
           #else
            fn();
            return {};
           #endif
        }

        /**
            Looks an LV2 bundle up. JUCE's LV2 hosting loads every bundle in the
            standard folders first (~/.lv2, /usr/lib/lv2, ...), so when the same
            plug-in is installed there, lilv keeps that copy and ignores the bundle
            asked for ("Duplicate plugin"): nothing is found, and the reason is
            turned into an error naming the installed copy. lilv also reports the
            failed lookup of the path as a URI, although the lookup as a file then
            succeeds; that line is dropped. Everything else lilv says is passed on.
        */
        void findLv2Bundle (juce::AudioPluginFormat& format, const juce::File& bundle,
                            juce::OwnedArray<juce::PluginDescription>& found, juce::String& error)
        {
            // The capture ends before the lines are examined, so the fprintf below reaches the
            // real standard error.
            const auto said = capturingStandardError ([&] { format.findAllTypesForFile (found, bundle.getFullPathName()); });
            const auto lines = juce::StringArray::fromLines (said);

            juce::String duplicateUri, installedCopy;
            for (const auto& line : lines)
            {
                // Takes the text between the first "<" and the last ">". If several duplicates are
                // reported, the last one wins, and the same goes for the installed copy.
                if (line.contains ("Duplicate plugin <"))
                    duplicateUri = line.fromFirstOccurrenceOf ("<", false, false).upToLastOccurrenceOf (">", false, false);
                else if (line.contains ("... found in "))
                    installedCopy = juce::URL (line.fromFirstOccurrenceOf ("... found in ", false, false).trim())
                                        .getLocalFile().getFullPathName();
            }

            // A duplicate counts as the cause only if the lookup came back empty and both the URI
            // and the other copy's location were read from the output.
            const auto shadowed = found.isEmpty() && duplicateUri.isNotEmpty() && installedCopy.isNotEmpty();
            if (shadowed)
                error = "cannot load the LV2 bundle " + bundle.getFullPathName() + ": its plug-in <" + duplicateUri
                        + "> is also installed in " + installedCopy
                        + ", and LV2 hosting takes the first copy it finds; move that copy away to render this one";

            const auto complaint = "attempt to map invalid URI `" + bundle.getFullPathName() + "'";
            for (const auto& line : lines)
            {
                // These lines are held back only when the error message already carries their
                // content; if a plug-in was found after all, they are printed like the rest.
                const auto aboutDuplicate = line.contains ("Duplicate plugin <") || line.contains ("... found in ")
                                            || line.contains ("... and ");
                if (line.isNotEmpty() && ! line.contains (complaint) && ! (shadowed && aboutDuplicate))
                    std::fprintf (stderr, "%s\n", line.toRawUTF8());
            }
        }
    }

    std::unique_ptr<LoadedPlugin> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error)
    {
        if (! bundle.exists())
        {
            error = "no such module: " + bundle.getFullPathName();
            return {};
        }

        const auto lv2 = isLv2Bundle (bundle);
        auto loaded = std::make_unique<LoadedPlugin>();
        // The manager is stored in the result together with the instance it creates. It takes
        // ownership of the format added below, so the raw format pointer is valid for as long as
        // the manager lives and must not be deleted here.
        loaded->formats = std::make_unique<juce::AudioPluginFormatManager>();
        juce::AudioPluginFormat* format = nullptr;

        if (lv2)
            format = new juce::LV2PluginFormat();
        else
            format = new juce::VST3PluginFormat();

        loaded->formats->addFormat (format);

        juce::OwnedArray<juce::PluginDescription> found;
        juce::String whyNotFound;
        if (lv2)
            findLv2Bundle (*format, bundle, found, whyNotFound);
        else
            format->findAllTypesForFile (found, bundle.getFullPathName());

        if (found.isEmpty())
        {
            error = whyNotFound.isNotEmpty() ? whyNotFound
                                             : juce::String ("not a loadable ") + (lv2 ? "LV2 bundle: " : "VST3 module: ") + bundle.getFullPathName();
            return {};
        }

        // When the module lists several plug-ins, the first one is used. The description is copied
        // because found deletes its entries on return.
        loaded->description = *found.getFirst();
        loaded->instance = loaded->formats->createPluginInstance (loaded->description, sampleRate, blockSize, error);

        if (loaded->instance == nullptr)
        {
            // Keeps the format's own message if it gave one.
            if (error.isEmpty())
                error = "could not create an instance of " + loaded->description.name;
            return {};
        }

        return loaded;
    }

    // Accepts text that is one finite decimal number, apart from spaces around it; value is left
    // untouched on failure. "1.5-2" fails because parsing stops before the end, and "1e400"
    // because it exceeds a double's range.
    bool parseNumber (const juce::String& text, double& value)
    {
        const auto trimmed = text.trim();
        // The character filter turns away "inf" and "nan", which std::from_chars would accept.
        if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.-+eE"))
            return false;

        // std::from_chars, not JUCE's String::getDoubleValue: it reads any run of
        // digits without overflowing, ignores the locale, and says when the text is
        // not one whole number or lies beyond a double's range.
        const std::string utf8 = trimmed.toStdString();
        // std::from_chars takes no leading plus, so one is skipped. The check after it rejects a
        // second sign: "+5" gives 5, while "+-5" fails instead of being read as -5.
        const auto* begin = utf8.data() + (utf8.front() == '+' ? 1 : 0);
        if (begin != utf8.data() && (*begin == '+' || *begin == '-'))
            return false;
        const auto* end = utf8.data() + utf8.size();
        double parsed = 0.0;
        const auto [stop, problem] = std::from_chars (begin, end, parsed);
        if (problem != std::errc() || stop != end || ! std::isfinite (parsed))
            return false;
        value = parsed;
        return true;
    }

    juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id)
    {
        // JUCE plug-ins publish the hash of their string ID as the VST3 parameter ID,
        // and the plug-in's URI, a colon and the ID as the LV2 parameter's URI.
        const auto hashedId = juce::String (static_cast<juce::uint32> (id.hashCode()) & 0x7fffffffu);

        // An LV2 may publish a parameter both as a property and as a control port
        // ("sym:" and the port's symbol; Tesk does). The property comes first: JUCE's
        // LV2 host makes the instance anew in prepareToPlay and gives the new one the
        // ports' values from before, so a port set between loading and preparing would
        // be lost, while a property's value reaches the plug-in with the next block.
        for (const auto ports : { false, true })
        {
            for (auto* parameter : processor.getParameters())
            {
                if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                {
                    const auto hostedId = withId->getParameterID();
                    if (hostedId.startsWith ("sym:") != ports)
                        continue;
                    if (hostedId == id || hostedId == hashedId || hostedId.endsWith (":" + id))
                        return parameter;
                }
                else if (ports)
                {
                    continue;
                }

                if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
                    if (withId->paramID == id)
                        return parameter;
            }
        }

        for (auto* parameter : processor.getParameters())
            if (parameter->getName (256).equalsIgnoreCase (id))
                return parameter;

        return nullptr;
    }

    // Stepped parameters take a step index, others take a value in the parameter's own units. The
    // parameter is not touched unless the text passes the checks.
    bool setParameterFromText (juce::AudioProcessor& processor, const juce::String& id,
                               const juce::String& valueText, juce::String& error)
    {
        auto* parameter = findParameter (processor, id);

        if (parameter == nullptr)
        {
            error = "unknown parameter: " + id;
            return false;
        }

        const auto trimmed = valueText.trim();
        double value = 0.0;

        if (! parseNumber (trimmed, value))
        {
            error = "not a number for " + id + ": " + valueText;
            return false;
        }

        const auto numSteps = parameter->getNumSteps();
        const auto stepped = parameter->isDiscrete() || parameter->isBoolean();

        float normalised = 0.0f;

        // JUCE reports 0x7fffffff steps for a parameter without a real step count, which is
        // therefore treated as continuous. Requiring more than one step also keeps the division
        // below from dividing by zero.
        if (stepped && numSteps > 1 && numSteps < 0x7fffffff)
        {
            // With 4 steps, "2" becomes 2 / 3 = 0.667 in the normalised range; "1.5" is rejected
            // as not whole and "4" as beyond the last index, 3.
            const auto index = std::round (value);
            if (std::abs (index - value) > 1.0e-9 || index < 0.0 || index > numSteps - 1)
            {
                error = "value out of range for " + id + ": " + valueText + " (0 to " + juce::String (numSteps - 1) + ")";
                return false;
            }
            normalised = static_cast<float> (index / (numSteps - 1));
        }
        else
        {
            normalised = parameter->getValueForText (trimmed);

            // The plug-in clamps what it cannot take: read the value back to tell.
            const auto readBack = parameter->getText (normalised, 64).getDoubleValue();
            // The allowance grows with the value because displayed text is rounded: for 1000 it is
            // 1.0 + 0.05 = 1.05, for 0.5 it is 0.001 + 0.05 = 0.051.
            const auto tolerance = std::max (1.0e-3, std::abs (value) * 1.0e-3);

            // Written as a negated range test so that NaN is rejected as well.
            if (! (normalised >= 0.0f && normalised <= 1.0f) || std::abs (readBack - value) > tolerance + 0.05)
            {
                error = "value out of range for " + id + ": " + valueText;
                return false;
            }
        }

        // The gesture calls bracket the change the way a host or editor marks a user's edit.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalised);
        parameter->endChangeGesture();
        return true;
    }

    // Asks for exactly one input and one output bus, mono for 1 and stereo for any other count.
    // configureBuses is the one that deals with further buses.
    bool setChannelCount (juce::AudioProcessor& processor, int numChannels)
    {
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        return processor.setBusesLayout (layout);
    }

    namespace
    {
        // The result has numChannels channels in each case: a canonical set of another size is
        // replaced by unnamed discrete channels.
        juce::AudioChannelSet channelSetFor (int numChannels)
        {
            if (numChannels == 1)
                return juce::AudioChannelSet::mono();
            if (numChannels == 2)
                return juce::AudioChannelSet::stereo();
            const auto canonical = juce::AudioChannelSet::canonicalChannelSet (numChannels);
            return canonical.size() == numChannels ? canonical : juce::AudioChannelSet::discreteChannels (numChannels);
        }

        juce::String describeChannels (int numChannels)
        {
            return numChannels == 1 ? "mono" : numChannels == 2 ? "stereo" : juce::String (numChannels) + "-channel audio";
        }
    }

    // Tries layouts from the most to the least preferred and keeps the first one the processor
    // accepts. On success that layout is already applied and plan describes it; on failure plan
    // holds its defaults.
    bool configureBuses (juce::AudioProcessor& processor, int numChannels, int sideChannels,
                         BusPlan& plan, juce::String& error)
    {
        plan = {};
        const auto numInputs = processor.getBusCount (true);
        const auto numOutputs = processor.getBusCount (false);
        const auto name = processor.getName();

        if (numInputs == 0 || numOutputs == 0)
        {
            error = name + " has no audio input or no audio output";
            return false;
        }

        if (sideChannels > 0 && numInputs < 2)
        {
            error = name + " has no side input for --sidechain";
            return false;
        }

        // Side inputs either off (preferred) or on with the layout they have now,
        // which the render then feeds with silence.
        // A main bus that already has the input's channel count keeps its own set: an
        // LV2 plug-in whose ports name no speaker layout (most outside JUCE) has
        // discrete channels, and would refuse the named mono or stereo set.
        const auto mainSet = [&] (bool isInput)
        {
            const auto current = processor.getChannelLayoutOfBus (isInput, 0);
            return current.size() == numChannels ? current : channelSetFor (numChannels);
        };
        // Starts from the processor's current layout on each call, so the number of buses is right
        // and a refused attempt leaves nothing behind in the next one.
        const auto makeLayout = [&] (bool sidesOff, const juce::AudioChannelSet& sideSet)
        {
            auto layout = processor.getBusesLayout();
            layout.inputBuses.getReference (0) = mainSet (true);
            layout.outputBuses.getReference (0) = mainSet (false);

            for (int i = 1; i < numInputs; ++i)
            {
                auto& set = layout.inputBuses.getReference (i);
                // Bus 1 carries the requested side signal, so it gets that set even when the other
                // side buses are switched off.
                if (i == 1 && ! sideSet.isDisabled())
                    set = sideSet;
                else if (sidesOff)
                    set = juce::AudioChannelSet::disabled();
                else if (set.isDisabled())
                    set = processor.getBus (true, i)->getLastEnabledLayout();
            }

            for (int i = 1; i < numOutputs; ++i)
            {
                auto& set = layout.outputBuses.getReference (i);
                if (sidesOff)
                    set = juce::AudioChannelSet::disabled();
                else if (set.isDisabled())
                    set = processor.getBus (false, i)->getLastEnabledLayout();
            }
            return layout;
        };

        // A disabled set means no side signal was asked for, and the loop then makes one pass over
        // the two ways of treating the extra buses.
        juce::Array<juce::AudioChannelSet> sideCandidates { juce::AudioChannelSet::disabled() };
        if (sideChannels > 0)
        {
            sideCandidates = { channelSetFor (sideChannels) };
            // A mono side signal may also go to a plug-in that insists on a stereo side input. The
            // attempts then run: mono with the others off, mono with them on, stereo with them
            // off, stereo with them on.
            if (sideChannels == 1)
                sideCandidates.add (juce::AudioChannelSet::stereo());
        }

        for (const auto& sideSet : sideCandidates)
        {
            for (const auto sidesOff : { true, false })
            {
                if (! processor.setBusesLayout (makeLayout (sidesOff, sideSet)))
                    continue;

                plan.mainChannels = numChannels;
                // Counts buses beyond the main pair. With two inputs and one output that is 2 + 1
                // - 2 = 1; if the side signal uses that bus, nothing is left to describe.
                const auto extraBuses = numInputs + numOutputs - 2;

                if (! sideSet.isDisabled())
                {
                    plan.sideBus = 1;
                    plan.sideBusChannels = sideSet.size();
                }

                if (extraBuses - (plan.sideBus >= 0 ? 1 : 0) > 0)
                    plan.sideDescription = sidesOff ? "other buses disabled" : "other buses fed silence";
                return true;
            }
        }

        // Finds out which part was refused: if the main layout passes with the side bus disabled,
        // the side width was the obstacle. This can leave the processor in that layout although
        // the function returns false.
        if (sideChannels > 0 && processor.setBusesLayout (makeLayout (true, juce::AudioChannelSet::disabled())))
        {
            error = name + "'s side input does not take " + describeChannels (sideChannels);
            return false;
        }

        error = name + " does not take " + describeChannels (numChannels) + " in and out";
        return false;
    }

    BlockLoop::BlockLoop (juce::AudioProcessor& processorToUse, const RenderSettings& settingsToUse, int extraChannels)
        : processor (processorToUse), settings (settingsToUse), transport (settingsToUse), extra (extraChannels)
    {
        // A block size of 0 or less would give an empty block and stall any loop that steps by it.
        settings.blockSize = std::max (1, settings.blockSize);
    }

    void BlockLoop::prepare()
    {
        // prepareToPlay is what a host calls; it sets the rate and block size the
        // hosted instance reports (setting them first would make JUCE's VST3 host
        // skip the set-up as already done).
        processor.setPlayHead (settings.providePlayHead ? &transport : nullptr);

        // JUCE's LV2 hosting makes a new instance in prepareToPlay and restores it
        // from the control ports, which a parameter set since the last block has
        // not reached yet: such a value (a --set on a plug-in with control ports)
        // would be lost. Whatever prepareToPlay changed is set again.
        std::vector<float> before;
        for (auto* parameter : processor.getParameters())
            before.push_back (parameter->getValue());

        processor.prepareToPlay (settings.sampleRate, settings.blockSize);

        // The index is checked against both counts in case prepareToPlay changed the parameter
        // list.
        const auto& parameters = processor.getParameters();
        for (size_t i = 0; i < before.size() && i < (size_t) parameters.size(); ++i)
            if (! juce::exactlyEqual (parameters[(int) i]->getValue(), before[i]))
                parameters[(int) i]->setValue (before[i]);

        // The buffer must hold the larger of the input and output channel totals, since
        // processBlock works in place. extra raises that to what the caller wants to copy in and
        // out.
        const auto totalChannels = std::max (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
        block.setSize (std::max (totalChannels, extra), settings.blockSize);
    }

    // The play head is a member of this object, so it has to be detached before the loop is
    // destroyed, or the processor would keep a dangling pointer.
    void BlockLoop::release()
    {
        processor.releaseResources();
        processor.setPlayHead (nullptr);
    }

    // Returns a silent block for the caller to fill before calling process(). length should not
    // exceed the prepared block size, which is the maximum announced to the plug-in.
    juce::AudioBuffer<float>& BlockLoop::beginBlock (juce::int64 start, int length)
    {
        transport.setSamplesRendered (start);
        // The last argument avoids reallocation, so a shorter final block reuses the memory set
        // aside in prepare().
        block.setSize (block.getNumChannels(), length, false, false, true);
        // Channels the caller does not fill, such as those of extra buses, are thus fed silence
        // rather than the previous block's output.
        block.clear();
        return block;
    }

    void BlockLoop::process()
    {
        // A processor may leave events in the buffer, and these must not come back as input to the
        // next block.
        midi.clear();
        processor.processBlock (block, midi);
    }

    // Replaces the buffer's content with the plug-in's output at the same positions, without
    // shifting it for latency or adding a tail. 1000 samples in blocks of 512 run as 512 from 0
    // and 488 from 512.
    void renderInPlace (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer,
                        const RenderSettings& settings,
                        const std::function<void (juce::int64)>& beforeBlock)
    {
        // Uses the same lower limit as BlockLoop, so that start advances and the lengths fit the
        // prepared size.
        const auto blockSize = std::max (1, settings.blockSize);
        BlockLoop loop (processor, settings, buffer.getNumChannels());
        loop.prepare();

        for (juce::int64 start = 0; start < buffer.getNumSamples(); start += blockSize)
        {
            const auto length = static_cast<int> (std::min<juce::int64> (blockSize, buffer.getNumSamples() - start));

            // Called before the block is processed, so a parameter changed here takes effect from
            // sample start.
            if (beforeBlock)
                beforeBlock (start);

            auto& block = loop.beginBlock (start, length);

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                block.copyFrom (ch, 0, buffer, ch, static_cast<int> (start), length);

            loop.process();

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.copyFrom (ch, static_cast<int> (start), block, ch, 0, length);
        }

        loop.release();
    }
}
