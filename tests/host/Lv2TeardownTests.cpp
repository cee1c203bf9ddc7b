// Deleting an LV2 instance while another one's window is open, from a host's worker
// thread while the host's UI thread waits for that worker (tests/host/Lv2TeardownHost.cpp).

#include "HostFixture.h"

TEST (Lv2Teardown, AnInstanceIsDeletedWhileTheUiThreadWaitsForTheDeletingThread)
{
    // The host waits 5 s for its worker and then, to report rather than hang, runs the
    // window's idle until the worker is done: exit 1 means the deletion needed the UI thread.
    const auto lv2Folder = builtBundle (PluginFormat::lv2).getParentDirectory();
    const auto run = runProcess ({ "/usr/bin/env", "LV2_PATH=" + lv2Folder.getFullPathName(),
                                   TESK_TEST_LV2_TEARDOWN_HOST, TESK_TEST_LV2_URI },
                                 60000);

    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("deleted while the UI thread waited")) << run.output;
}
