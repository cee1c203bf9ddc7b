#include "PresetLibrary.h"

#include "StateXml.h"

#include <cstring>
#include <limits>

namespace PresetLibrary
{
    juce::File presetFileIn (const juce::File& folder, const juce::String& name)
    {
        return folder.getChildFile (juce::File::createLegalFileName (name) + ".xml");
    }

    PresetList listPresets (const juce::File& factoryFolder, const juce::File& userFolder,
                            const juce::StringArray& factoryNames)
    {
        PresetList list;

        for (const auto& name : factoryNames)
        {
            const auto file = presetFileIn (factoryFolder, name);
            if (file.existsAsFile())
                list.files.add (file);
        }

        list.numFactoryPresets = list.files.size();

        auto userFiles = userFolder.findChildFiles (juce::File::findFiles, false, "*.xml",
                                                    juce::File::FollowSymlinks::yes);

        // Case-insensitive on every platform, so the order is the same everywhere.
        struct IgnoringCase
        {
            static int compareElements (const juce::File& a, const juce::File& b)
            {
                return a.getFullPathName().compareIgnoreCase (b.getFullPathName());
            }
        };
        IgnoringCase comparator;
        userFiles.sort (comparator, true);

        list.files.addArray (userFiles);
        return list;
    }

    juce::ValueTree readStateBytes (const void* data, size_t numBytes, const juce::Identifier& stateType)
    {
        if (data == nullptr || numBytes < 2 || numBytes >= static_cast<size_t> (std::numeric_limits<int>::max()))
            return {};

        const auto* bytes = static_cast<const unsigned char*> (data);
        juce::ValueTree tree;

        if ((bytes[0] == 0xff && bytes[1] == 0xfe) || (bytes[0] == 0xfe && bytes[1] == 0xff))
        {
            // UTF-16 with a byte-order mark: the framework converts it to UTF-8 first.
            const auto text = juce::String::createStringFromData (data, static_cast<int> (numBytes));
            tree = StateXml::parse (text.toRawUTF8(), std::strlen (text.toRawUTF8()));
        }
        else
        {
            tree = StateXml::parse (data, numBytes);
        }

        if (! tree.isValid() || ! tree.getType().toString().equalsIgnoreCase (stateType.toString()))
            return {};

        return tree;
    }

    juce::ValueTree readStateFile (const juce::File& file, const juce::Identifier& stateType)
    {
        juce::MemoryBlock bytes;

        if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
            return {};

        return readStateBytes (bytes.getData(), bytes.getSize(), stateType);
    }

    double findParameterValue (const juce::ValueTree& tree, const juce::String& parameterId, double fallback)
    {
        static const juce::Identifier idProperty { "id" }, valueProperty { "value" };

        for (const auto& child : tree)
            if (child.getProperty (idProperty).toString() == parameterId && child.hasProperty (valueProperty))
                return static_cast<double> (child.getProperty (valueProperty));

        return fallback;
    }

}
