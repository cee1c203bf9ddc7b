#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace tesk::host
{
    /** One entry of a VST3 module's factory class table, as the module reports it. */
    struct ClassInfo
    {
        int index = 0;
        juce::String category;
        juce::String name;
        juce::String vendor;
        juce::String version;
        juce::String sdkVersion;
        juce::String subCategories;
        juce::String classId;           // 32 hex digits, upper case
        int cardinality = 0;
        juce::uint32 classFlags = 0;
    };

    /** A VST3 module's factory information and class table. */
    struct FactoryInfo
    {
        juce::String vendor;
        juce::String url;
        juce::String email;
        juce::int32 flags = 0;
        juce::Array<ClassInfo> classes;
    };

    /** The platform binary inside a .vst3 bundle (or the file itself if it is not a bundle folder). */
    juce::File findModuleBinary (const juce::File& bundle);

    /** Opens the module, asks its factory for everything it lists and closes it again.
        Returns nothing and sets error when the module cannot be opened or has no factory.
        Do not call while instances of the same module are alive in this process.
    */
    std::optional<FactoryInfo> readFactoryInfo (const juce::File& bundle, juce::String& error);

    /** The class table as a JSON array. */
    juce::var toJson (const FactoryInfo& info);
}
