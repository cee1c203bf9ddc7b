#pragma once

#include <juce_core/juce_core.h>

#if ! JUCE_WINDOWS
 #include <cstdlib>

namespace tesk::tools
{
    /**
        A private HOME for this run, so no real preset or setting is read or
        written, removed however main returns. Not on Windows: the per-user
        folder there comes from the shell, and no variable moves it.
    */
    struct TemporaryHome
    {
        explicit TemporaryHome (const char* prefix) : folder (juce::File::createTempFile (prefix))
        {
            folder.createDirectory();
            setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        }

        ~TemporaryHome() { folder.deleteRecursively(); }

        const juce::File folder;

        JUCE_DECLARE_NON_COPYABLE (TemporaryHome)
    };
} // namespace tesk::tools
#endif
