#pragma once

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

namespace juce::detail
{
    // JUCE's own single-message dispatcher; declared here so tests can run the
    // message loop without enabling modal loops in the plug-in's configuration.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

/** Runs the message loop for a while, so deferred (callAsync) work happens. */
inline void pumpMessages (int milliseconds = 50)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

/** The per-user data folder every test binary works in (set up by the test main). */
inline juce::File testHome()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
}

/** Deletes a folder's contents after checking it lies inside the test home, never the real one. */
inline void wipeInsideTestHome (const juce::File& folder)
{
    ASSERT_TRUE (folder.isAChildOf (testHome())) << folder.getFullPathName();
    ASSERT_TRUE (testHome().getFileName().contains ("tesk-test-home")) << testHome().getFullPathName();
    folder.deleteRecursively();
}
