/*
 * Works out which plug-in bundle the host loads when none is named. Search places are gathered
 * from the running program and the platform, turned into an ordered list of candidate paths, and
 * tested against the disk until one exists. The result keeps the whole list, so a failed search
 * can still report where it looked. No state is shared between the functions; each works from the
 * values passed to it.
 */
#include "PluginLocator.h"

#include <algorithm>

#if JUCE_LINUX || JUCE_BSD
#include <climits>
#include <unistd.h>
#endif

namespace tesk::host
{
    juce::String LocatedPlugin::describe() const
    {
        if (found())
            return bundle.getFullPathName() + " (" + origin + ")";

        juce::StringArray places;
        for (const auto& candidate : searched)
            places.add (candidate.bundle.getFullPathName());
        return "no plug-in found; looked for " + places.joinIntoString (", ") + " (give one with --plugin)";
    }

    juce::Array<PluginCandidate> pluginCandidates (const PluginSearchPlaces& places)
    {
        const auto folder = places.executable.getParentDirectory();
        const auto programName = places.executable.getFileName();

        juce::Array<PluginCandidate> candidates;

        if (folder.getChildFile ("CMakeCache.txt").existsAsFile())
        {
            // With the defaults this gives Tesk_artefacts/Release/VST3/Tesk.vst3 below the
            // program's folder. It is returned as the sole candidate even if not built yet, so the
            // search then fails instead of falling through to an installed copy.
            const auto artefacts = folder.getChildFile ("Tesk_artefacts").getChildFile (places.buildConfig).getChildFile ("VST3");
            candidates.add ({ artefacts.getChildFile (places.bundleName), "made by the build tree of " + programName });
            return candidates;
        }

        // For a program in /opt/x/bin this is /opt/x/lib/vst3/Tesk.vst3.
        candidates.add ({ folder.getSiblingFile ("lib").getChildFile ("vst3").getChildFile (places.bundleName), "installed beside " + programName });
        candidates.add ({ folder.getChildFile (places.bundleName), "beside " + programName });
        if (places.home != juce::File())
            candidates.add ({ places.home.getChildFile (".vst3").getChildFile (places.bundleName), "in ~/.vst3" });
        candidates.add ({ places.systemFolder.getChildFile (places.bundleName), "in " + places.systemFolder.getFullPathName() });

        // /usr/bin's own prefix is the system folder: name that place once.
        juce::Array<PluginCandidate> unique;
        for (const auto& candidate : candidates)
        {
            // The earlier entry wins, so order is kept and a program in /usr/bin reports
            // "installed beside" rather than the system folder's wording.
            const auto seen = std::any_of (unique.begin(), unique.end(), [&] (const PluginCandidate& c)
                                           { return c.bundle == candidate.bundle; });
            if (! seen)
                unique.add (candidate);
        }
        return unique;
    }

    LocatedPlugin locateDefaultPlugin (const PluginSearchPlaces& places)
    {
        LocatedPlugin result;
        result.searched = pluginCandidates (places);

        for (const auto& candidate : result.searched)
        {
            // Accepts a folder or a single file, as a VST3 can be either.
            if (candidate.bundle.exists())
            {
                result.bundle = candidate.bundle;
                result.origin = candidate.origin;
                break;
            }
        }
        return result;
    }

    PluginSearchPlaces searchPlacesForThisProgram (const juce::String& buildConfig)
    {
        PluginSearchPlaces places;
        places.buildConfig = buildConfig;
        places.executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

#if JUCE_LINUX || JUCE_BSD
        // JUCE takes the program's file from dladdr, which gives argv[0] as typed: a
        // bare name when the shell found the program on PATH. The kernel's link is exact.
        char path[PATH_MAX];
        // readlink adds no terminator and returns the byte count, or -1 on failure, so the length
        // is passed on explicitly and a failure leaves JUCE's answer in place.
        const auto length = readlink ("/proc/self/exe", path, sizeof (path) - 1);
        if (length > 0)
            places.executable = juce::File (juce::String::fromUTF8 (path, (int)length));
#endif

#if JUCE_WINDOWS
        // Replaces the struct's /usr/lib/vst3 default, which other platforms keep.
        places.systemFolder = juce::File::getSpecialLocation (juce::File::globalApplicationsDirectory).getChildFile ("Common Files").getChildFile ("VST3");
#endif

        places.home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        return places;
    }
} // namespace tesk::host
