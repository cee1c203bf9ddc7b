#include "HostPresets.h"

#include "OfflineRenderer.h"

#include "HostedState.h"

#include <processor/PresetLibrary.h>
#include <processor/StateXml.h>

#include <cmath>

namespace tesk::host
{
    juce::File presetsFolderFor (const juce::PluginDescription& description)
    {
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
            .getChildFile ("Application Support")
            .getChildFile (juce::File::createLegalFileName (description.manufacturerName))
            .getChildFile (juce::File::createLegalFileName (description.name))
            .getChildFile ("Presets");
    }

    juce::Array<juce::File> listPresetFiles (const juce::File& presetsFolder, bool includeFactory, bool includeUser)
    {
        struct IgnoringCase
        {
            static int compareElements (const juce::File& a, const juce::File& b)
            {
                return a.getFileName().compareIgnoreCase (b.getFileName());
            }
        };

        juce::Array<juce::File> result;
        for (const auto& [folder, wanted] : { std::pair { "Factory", includeFactory }, std::pair { "User", includeUser } })
        {
            if (! wanted)
                continue;
            auto files = presetsFolder.getChildFile (folder).findChildFiles (juce::File::findFiles, false, "*.xml");
            IgnoringCase comparator;
            files.sort (comparator);
            result.addArray (files);
        }
        return result;
    }

    juce::File resolvePreset (const juce::String& pathOrName, const juce::File& presetsFolder)
    {
        const auto asPath = juce::File::getCurrentWorkingDirectory().getChildFile (pathOrName);
        if (asPath.existsAsFile())
            return asPath;

        const auto fileName = juce::File::createLegalFileName (pathOrName) + ".xml";
        for (const auto* folder : { "Factory", "User" })
        {
            const auto candidate = presetsFolder.getChildFile (folder).getChildFile (fileName);
            if (candidate.existsAsFile())
                return candidate;
        }

        return {};
    }

    bool applyPresetFile (juce::AudioProcessor& processor, const juce::File& file, juce::String& error)
    {
        // Preset files come from users: read with the same strict reader the plug-in
        // uses (the framework's XML parser can hang or overrun on malformed files).
        juce::MemoryBlock bytes;
        const auto tree = file.existsAsFile() && file.loadFileAsData (bytes)
                              ? StateXml::parse (bytes.getData(), bytes.getSize())
                              : juce::ValueTree();

        if (! tree.isValid())
        {
            error = "cannot read preset: " + file.getFullPathName();
            return false;
        }

        auto* bypass = processor.getBypassParameter();

        for (const auto& child : tree)
        {
            if (! child.hasType ("PARAM") || ! child.hasProperty ("value"))
                continue;

            // Presets never switch bypass: neither the host's bypass (in LV2 the enabled
            // port) nor the plug-in's own Bypass parameter.
            const auto id = child.getProperty ("id").toString();
            auto* parameter = findParameter (processor, id);
            if (parameter == nullptr || parameter == bypass || id == "bypass")
                continue;

            // A value that is not a number reads as 0, as the plug-in's own loader reads it;
            // infinities are clamped to the range's ends below like any other value.
            const auto read = static_cast<double> (child.getProperty ("value"));
            const auto value = std::isnan (read) ? 0.0 : read;
            const auto numSteps = parameter->getNumSteps();
            float normalised = 0.0f;

            if (parameter->isDiscrete() && numSteps > 1 && numSteps < 0x7fffffff)
            {
                const auto index = juce::jlimit (0.0, static_cast<double> (numSteps - 1), std::round (value));
                normalised = static_cast<float> (index / (numSteps - 1));
            }
            else
            {
                normalised = juce::jlimit (0.0f, 1.0f, parameter->getValueForText (juce::String (value)));
            }

            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (normalised);
            parameter->endChangeGesture();
        }

        // Tesk keeps CUSTOM's steps beside its parameters: a preset that chose CUSTOM
        // brings its steps (the full pattern when it names none), as the plug-in loads it.
        if (PresetLibrary::findParameterValue (tree, "custom", 0.0) >= 0.5)
        {
            if (auto* instance = dynamic_cast<juce::AudioPluginInstance*> (&processor))
            {
                const auto stepsTree = PresetLibrary::findCustomSteps (tree);
                return applyCustomSteps (*instance, stepsTree.isValid() ? PresetLibrary::customStepsFromTree (stepsTree)
                                                                        : StepPattern::full(), error);
            }
        }

        return true;
    }

    bool loadStateFile (juce::AudioProcessor& processor, const juce::File& file, juce::String& error)
    {
        // Far beyond any plug-in's state, and checked before reading: a wrong file
        // given by mistake is refused instead of read whole into memory.
        constexpr juce::int64 kMaxStateBytes = 64 * 1024 * 1024;
        juce::MemoryBlock state;

        if (! file.existsAsFile() || file.getSize() > kMaxStateBytes || ! file.loadFileAsData (state) || state.getSize() == 0)
        {
            error = "cannot read state: " + file.getFullPathName();
            return false;
        }

        processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        return true;
    }
}
