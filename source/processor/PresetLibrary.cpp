#include "PresetLibrary.h"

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

    double findParameterValue (const juce::ValueTree& tree, const juce::String& parameterId, double fallback)
    {
        static const juce::Identifier idProperty { "id" }, valueProperty { "value" };

        for (const auto& child : tree)
            if (child.getProperty (idProperty).toString() == parameterId && child.hasProperty (valueProperty))
                return static_cast<double> (child.getProperty (valueProperty));

        return fallback;
    }

    std::unique_ptr<juce::XmlElement> parseStateXml (const juce::File& file, const juce::Identifier& stateType)
    {
        if (! file.existsAsFile())
            return {};

        auto xml = juce::parseXML (file);

        if (xml == nullptr || ! xml->hasTagName (stateType.toString()))
            return {};

        return xml;
    }
}
