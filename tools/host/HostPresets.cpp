#include "HostPresets.h"

#include "OfflineRenderer.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace tesk::host
{
    namespace
    {
        /** Well-formed UTF-8 only (JUCE's own check lets malformed continuation bytes through). */
        bool isValidUtf8 (const char* text, size_t numBytes) noexcept
        {
            const auto* bytes = reinterpret_cast<const unsigned char*> (text);
            for (size_t i = 0; i < numBytes;)
            {
                const auto lead = bytes[i];
                const size_t length = lead < 0x80 ? 1 : lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3
                                    : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
                if (length == 0 || numBytes - i < length)
                    return false;
                for (size_t k = 1; k < length; ++k)
                    if ((bytes[i + k] & 0xc0) != 0x80)
                        return false;
                i += length;
            }
            return true;
        }
    }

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
        // Preset files come from users: text that is not valid UTF-8 is refused before
        // the framework's parser sees it (it can read past malformed sequences).
        std::unique_ptr<juce::XmlElement> xml;
        juce::MemoryBlock bytes;
        if (file.existsAsFile() && file.loadFileAsData (bytes) && bytes.getSize() > 0
            && bytes.getSize() < static_cast<size_t> (std::numeric_limits<int>::max()))
        {
            const auto text = juce::String::createStringFromData (bytes.getData(), static_cast<int> (bytes.getSize()));
            if (isValidUtf8 (text.toRawUTF8(), std::strlen (text.toRawUTF8())))
                xml = juce::parseXML (text);
        }

        if (xml == nullptr)
        {
            error = "cannot read preset: " + file.getFullPathName();
            return false;
        }

        auto* bypass = processor.getBypassParameter();

        for (const auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        {
            if (! child->hasAttribute ("value"))
                continue;

            auto* parameter = findParameter (processor, child->getStringAttribute ("id"));
            if (parameter == nullptr || parameter == bypass)
                continue;

            const auto value = child->getDoubleAttribute ("value");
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

        return true;
    }

    bool saveStateFile (juce::AudioProcessor& processor, const juce::File& file, juce::String& error)
    {
        juce::MemoryBlock state;
        processor.getStateInformation (state);

        if (! file.getParentDirectory().createDirectory() || ! file.replaceWithData (state.getData(), state.getSize()))
        {
            error = "cannot write state: " + file.getFullPathName();
            return false;
        }
        return true;
    }

    bool loadStateFile (juce::AudioProcessor& processor, const juce::File& file, juce::String& error)
    {
        juce::MemoryBlock state;

        if (! file.existsAsFile() || ! file.loadFileAsData (state) || state.getSize() == 0
            || state.getSize() > static_cast<size_t> (std::numeric_limits<int>::max()))
        {
            error = "cannot read state: " + file.getFullPathName();
            return false;
        }

        processor.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        return true;
    }
}
