#pragma once

#include <juce_core/juce_core.h>

namespace tesk::host
{
    /** The places the render host looks for its default plug-in, and what it looks for. */
    struct PluginSearchPlaces
    {
        juce::File executable;                      // the running program, links resolved
        juce::File home;                            // the user's home folder
        juce::File systemFolder{ "/usr/lib/vst3" }; // where the .deb and distributions install VST3s
        juce::String bundleName{ "Tesk.vst3" };
        juce::String buildConfig{ "Release" }; // the artefacts folder a build tree writes into
    };

    /** One place a default plug-in may live, and the words that say where it is. */
    struct PluginCandidate
    {
        juce::File bundle;
        juce::String origin; // "installed beside tesk-render", "in ~/.vst3", ...
    };

    /** What the search found: the bundle (empty when none exists) and every place it looked. */
    struct LocatedPlugin
    {
        juce::File bundle;
        juce::String origin;
        juce::Array<PluginCandidate> searched;

        bool found() const { return bundle != juce::File(); }

        /** One line for an error: which places were looked at, or which one was taken. */
        juce::String describe() const;
    };

    /**
        The places to look, first choice first. A program inside a CMake build tree
        (its folder holds CMakeCache.txt) uses only the plug-in that build made, so a
        developer never renders an installed copy by accident. Anywhere else: the
        bundle installed beside the program (prefix/bin and prefix/lib/vst3, or the
        unpacked tarball's one folder), then the user's ~/.vst3, then the system's.
    */
    juce::Array<PluginCandidate> pluginCandidates (const PluginSearchPlaces& places);

    /** The first candidate that exists. Reads the file system, nothing else. */
    LocatedPlugin locateDefaultPlugin (const PluginSearchPlaces& places);

    /** The search places of the running program: its own file from /proc/self/exe
        (so a symlink or a PATH lookup does not matter), HOME, the build's config name. */
    PluginSearchPlaces searchPlacesForThisProgram (const juce::String& buildConfig);
} // namespace tesk::host
