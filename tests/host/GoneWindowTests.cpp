// Windows destroyed under Tesk's open window, in a host whose X error handler exits
// on any error it did not trap itself, as GDK's does (tests/host/GoneWindowHost.cpp).

#include "HostFixture.h"

class GoneWindows : public ::testing::TestWithParam<const char*>
{
};

TEST_P (GoneWindows, TheHostSurvivesAndKeepsItsOwnErrorHandling)
{
    const auto lv2Folder = builtBundle (PluginFormat::lv2).getParentDirectory();
    const auto run = runProcess ({ "/usr/bin/env", "LV2_PATH=" + lv2Folder.getFullPathName(),
                                   TESK_TEST_GONE_WINDOW_HOST, TESK_TEST_LV2_URI, GetParam() },
                                 60000);

    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains (juce::String ("the host survived: ") + GetParam())) << run.output;
}

// A host that keeps the keyboard on its own focus window and sends keys on to Tesk's
// as synthetic X events (Ardour's wrappers, with their keyboard button on).
TEST (ForwardedKeys, ReachTheControlsWhileTheKeyboardStaysWithTheHost)
{
    const auto lv2Folder = builtBundle (PluginFormat::lv2).getParentDirectory();
    const auto run = runProcess ({ "/usr/bin/env", "LV2_PATH=" + lv2Folder.getFullPathName(),
                                   TESK_TEST_GONE_WINDOW_HOST, TESK_TEST_LV2_URI, "keys" },
                                 60000);

    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("the host survived: keys")) << run.output;
}

// "embedding": the host's side of the embedding destroyed under XEmbed traffic;
// "focus": the host's focus window, which a click in Tesk's hands the keyboard back to, destroyed first.
INSTANTIATE_TEST_SUITE_P (Scenes, GoneWindows, ::testing::Values ("embedding", "focus"),
                          [] (const auto& scene) { return std::string (scene.param); });
