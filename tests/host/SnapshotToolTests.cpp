// tesk-snapshot as a child process: whatever way it ends, the private HOME it
// makes for its run (so no real preset is touched) must be gone afterwards.

#include "HostFixture.h"

namespace
{
    /** Runs the tool with TMPDIR (where it makes its temporary HOME) pointing at a folder of our own. */
    int runSnapshot (const juce::File& tempDir, const juce::StringArray& arguments, juce::String& output)
    {
        juce::StringArray command { "/usr/bin/env", "TMPDIR=" + tempDir.getFullPathName(), TESK_TEST_SNAPSHOT_TOOL };
        command.addArray (arguments);

        const auto run = runProcess (command, 60000);
        output = run.output;
        return run.exitCode;
    }
}

TEST (SnapshotTool, LeavesNoTemporaryHomeBehindOnSuccessOrFailure)
{
    const auto work = juce::File::createTempFile ("tesk-snapshot-test");
    ASSERT_TRUE (work.createDirectory());
    const auto tempDir = work.getChildFile ("tmp");
    ASSERT_TRUE (tempDir.createDirectory());

    struct Case
    {
        const char* what;
        juce::StringArray arguments;
        int exitCode;
    };

    const Case cases[] = {
        { "picture written", { "--out", work.getChildFile ("ok.png").getFullPathName(), "--set", "mix=0.5" }, 0 },
        { "unknown parameter (returns from inside the run)", { "--out", work.getChildFile ("bad.png").getFullPathName(), "--set", "nonsense=1" }, 1 },
        { "step view with CUSTOM steps, playing", { "--out", work.getChildFile ("steps.png").getFullPathName(), "--step-view",
                                                   "--custom-steps", "100,-,60,30", "--play-at", "0.6" }, 0 },
        { "steps that are no steps", { "--out", work.getChildFile ("bad-steps.png").getFullPathName(), "--custom-steps", "100,loud" }, 1 },
    };

    for (const auto& c : cases)
    {
        juce::String output;
        EXPECT_EQ (runSnapshot (tempDir, c.arguments, output), c.exitCode) << c.what << "\n" << output;
        EXPECT_EQ (tempDir.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
            << c.what << ": left behind in TMPDIR";
        tempDir.deleteRecursively();
        tempDir.createDirectory();
    }

    EXPECT_TRUE (work.getChildFile ("ok.png").existsAsFile());
    EXPECT_TRUE (work.getChildFile ("steps.png").existsAsFile());
    EXPECT_FALSE (work.getChildFile ("bad-steps.png").existsAsFile());
    work.deleteRecursively();
}
