#pragma once

#include "MessagePump.h"

#include <gtest/gtest.h>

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
