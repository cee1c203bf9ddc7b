// Shared main for the test binaries: a JUCE message manager on the main thread
// (parameters, timers and hosted plug-ins need one) and a private, empty
// per-user data folder so no test ever reads or writes the real one.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cstdlib>

#if defined (__has_feature)
 #if __has_feature (address_sanitizer)
  #define TESK_TEST_LEAK_CHECKED 1
 #endif
#endif
#if defined (__SANITIZE_ADDRESS__)
 #define TESK_TEST_LEAK_CHECKED 1
#endif

#if TESK_TEST_LEAK_CHECKED && defined (__linux__)
 #include <dlfcn.h>
#endif

int main (int argc, char** argv)
{
    // JUCE resolves the per-user data folder on Linux from ~/.config (or a
    // user-dirs.dirs entry under it), so HOME itself must move; XDG_CONFIG_HOME
    // follows for anything that reads it directly. Child processes inherit both.
    const auto dataHome = juce::File::createTempFile ("tesk-test-home");
    dataHome.createDirectory();
    setenv ("HOME", dataHome.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", dataHome.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

   #if TESK_TEST_LEAK_CHECKED && defined (__linux__)
    // JUCE loads libX11 itself and unloads it at shutdown; what Xlib keeps in its own
    // globals for good (its locale and input-method tables, made on a window's first
    // keys or focus) is then unreachable and the leak checker reports it, with no
    // module left to name. Kept loaded, it stays reachable, as in any program linked
    // with Xlib.
    dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NODELETE);
   #endif

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

    dataHome.deleteRecursively();
    return result;
}
