// Shared main for the test binaries: a JUCE message manager on the main thread
// (parameters, timers and hosted plug-ins need one) and a private, empty
// per-user data folder so no test ever reads or writes the real one.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    // JUCE resolves the per-user data folder on Linux from ~/.config (or a
    // user-dirs.dirs entry under it), so HOME itself must move; XDG_CONFIG_HOME
    // follows for anything that reads it directly. Child processes inherit both.
    const auto dataHome = juce::File::createTempFile ("tesk-test-home");
    dataHome.createDirectory();
    setenv ("HOME", dataHome.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", dataHome.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

    dataHome.deleteRecursively();
    return result;
}
