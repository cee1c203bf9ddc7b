// Where tesk-render finds its default plug-in: the locator over a table of
// layouts built in a temporary folder (a build tree, a /usr-style prefix, an
// unpacked tarball, ~/.vst3, the system folder), and the real program copied
// into such layouts, asked with --info which one it took.

#include "HostFixture.h"

#include <host/PluginLocator.h>

namespace
{
    struct TempFolder
    {
        juce::File dir = juce::File::createTempFile ("tesk-locator-test");
        TempFolder() { dir.createDirectory(); }
        ~TempFolder() { dir.deleteRecursively(); }
        juce::File operator/ (const juce::String& relative) const { return dir.getChildFile (relative); }
    };

    /** A stand-in bundle: the locator only asks whether it exists. */
    void makeBundle (const juce::File& bundle)
    {
        ASSERT_TRUE (bundle.getChildFile ("Contents").createDirectory().wasOk()) << bundle.getFullPathName();
    }
} // namespace

TEST (PluginLocator, TakesTheFirstPlaceThatHoldsTheBundleInTheOrderUsersExpect)
{
    struct Case
    {
        const char* what;
        const char* executable;           // below the temporary folder
        std::vector<const char*> present; // bundles (and files) that exist
        const char* expected;             // "" when nothing may be found
        const char* origin;
    };
    const Case cases[] = {
        { "installed beside the program in a prefix wins over the user's and the system's",
          "usr/bin/tesk-render",
          { "usr/lib/vst3/Tesk.vst3", "home/.vst3/Tesk.vst3", "system/Tesk.vst3" },
          "usr/lib/vst3/Tesk.vst3",
          "installed beside tesk-render" },
        { "the unpacked tarball's own bundle, beside the program",
          "tesk-1.1.4-linux-x86_64/tesk-render",
          { "tesk-1.1.4-linux-x86_64/Tesk.vst3", "home/.vst3/Tesk.vst3" },
          "tesk-1.1.4-linux-x86_64/Tesk.vst3",
          "beside tesk-render" },
        { "~/.local/bin (install.sh) finds the user's ~/.vst3 before the system's",
          "home/.local/bin/tesk-render",
          { "home/.vst3/Tesk.vst3", "system/Tesk.vst3" },
          "home/.vst3/Tesk.vst3",
          "in ~/.vst3" },
        { "the system folder when nothing closer holds one",
          "opt/tools/tesk-render",
          { "system/Tesk.vst3" },
          "system/Tesk.vst3",
          "in " },
        { "a build tree takes the bundle its build made, not an installed one",
          "build/tesk-render",
          { "build/CMakeCache.txt", "build/Tesk_artefacts/Release/VST3/Tesk.vst3", "home/.vst3/Tesk.vst3", "system/Tesk.vst3" },
          "build/Tesk_artefacts/Release/VST3/Tesk.vst3",
          "made by the build tree of tesk-render" },
        { "a build tree whose build made no bundle finds nothing rather than an installed one",
          "build/tesk-render",
          { "build/CMakeCache.txt", "home/.vst3/Tesk.vst3", "system/Tesk.vst3" },
          "",
          "" },
        { "nothing anywhere", "usr/bin/tesk-render", {}, "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TempFolder temp;
        for (const auto* path : c.present)
        {
            if (juce::String (path).endsWith (".vst3"))
                makeBundle (temp / path);
            else
                ASSERT_TRUE ((temp / path).create().wasOk());
        }

        tesk::host::PluginSearchPlaces places;
        places.executable = temp / c.executable;
        places.home = temp / "home";
        places.systemFolder = temp / "system";

        const auto located = tesk::host::locateDefaultPlugin (places);
        if (juce::String (c.expected).isEmpty())
        {
            EXPECT_FALSE (located.found()) << located.bundle.getFullPathName();
            // The error names every place it looked, so a user knows where to put it.
            for (const auto& candidate : located.searched)
                EXPECT_TRUE (located.describe().contains (candidate.bundle.getFullPathName())) << located.describe();
            EXPECT_TRUE (located.describe().contains ("--plugin")) << located.describe();
            continue;
        }
        EXPECT_EQ (located.bundle, temp / c.expected);
        EXPECT_TRUE (located.origin.startsWith (c.origin)) << located.origin;
        EXPECT_TRUE (located.describe().contains (located.bundle.getFullPathName()) && located.describe().contains (located.origin)) << located.describe();
    }
}

TEST (PluginLocator, NamesEachPlaceOnceForAProgramInTheSystemPrefix)
{
    // /usr/bin/tesk-render: "beside it" is /usr/lib/vst3, which is the system folder too.
    tesk::host::PluginSearchPlaces places;
    places.executable = juce::File ("/usr/bin/tesk-render");
    places.home = juce::File ("/home/producer");
    places.systemFolder = juce::File ("/usr/lib/vst3");

    juce::StringArray paths;
    for (const auto& candidate : tesk::host::pluginCandidates (places))
        paths.add (candidate.bundle.getFullPathName());
    EXPECT_EQ (paths.joinIntoString (" "), "/usr/lib/vst3/Tesk.vst3 /usr/bin/Tesk.vst3 /home/producer/.vst3/Tesk.vst3");
}

TEST (RenderToolLocation, AnInstalledCopyTakesThePluginBesideItThenTheUsersAndSaysWhich)
{
    // The real program copied out of the build tree, as a package installs it.
    TempFolder temp;
    const auto prefix = temp / "prefix";
    const auto program = prefix.getChildFile ("bin/tesk-render");
    ASSERT_TRUE (program.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (renderTool().copyFileTo (program));
    ASSERT_TRUE (program.setExecutePermission (true));
    const auto home = temp / "home";
    ASSERT_TRUE (home.createDirectory().wasOk());

    const auto info = [&]
    {
        return runProcess ({ "/usr/bin/env", "HOME=" + home.getFullPathName(), program.getFullPathName(), "--info" });
    };

    // Nothing beside it and none in ~/.vst3: an error naming the places, unless the
    // machine has a Tesk in the system folder (then that one, by name).
    const auto systemBundle = juce::File ("/usr/lib/vst3/Tesk.vst3");
    const auto none = info();
    if (systemBundle.exists())
    {
        EXPECT_EQ (juce::JSON::parse (none.output)["module"]["path"].toString(), systemBundle.getFullPathName()) << none.output;
    }
    else
    {
        EXPECT_EQ (none.exitCode, 1) << none.output;
        EXPECT_TRUE (none.output.contains ("tesk-render: error: no plug-in found; looked for " + prefix.getChildFile ("lib/vst3/Tesk.vst3").getFullPathName()))
            << none.output;
        EXPECT_TRUE (none.output.contains (home.getChildFile (".vst3/Tesk.vst3").getFullPathName())) << none.output;
        EXPECT_FALSE (none.output.contains (builtBundle().getFullPathName())) << "an installed copy must not fall back on the build tree";
    }

    // In ~/.vst3 (the build's bundle linked there, as a user's install would hold it).
    ASSERT_TRUE (home.getChildFile (".vst3").createDirectory().wasOk());
    ASSERT_TRUE (builtBundle().createSymbolicLink (home.getChildFile (".vst3/Tesk.vst3"), true));
    const auto user = info();
    ASSERT_EQ (user.exitCode, 0) << user.output;
    auto json = juce::JSON::parse (user.output);
    EXPECT_EQ (json["module"]["path"].toString(), home.getChildFile (".vst3/Tesk.vst3").getFullPathName());
    EXPECT_EQ (json["module"]["foundBy"].toString(), "in ~/.vst3");

    // Installed beside it in the prefix: that one wins over the user's.
    ASSERT_TRUE (prefix.getChildFile ("lib/vst3").createDirectory().wasOk());
    ASSERT_TRUE (builtBundle().createSymbolicLink (prefix.getChildFile ("lib/vst3/Tesk.vst3"), true));
    const auto beside = info();
    ASSERT_EQ (beside.exitCode, 0) << beside.output;
    json = juce::JSON::parse (beside.output);
    EXPECT_EQ (json["module"]["path"].toString(), prefix.getChildFile ("lib/vst3/Tesk.vst3").getFullPathName());
    EXPECT_EQ (json["module"]["foundBy"].toString(), "installed beside tesk-render");
    EXPECT_EQ (json["plugin"]["name"].toString(), "Tesk");

    // A broken install beside another copy of the program: the error names the bundle it took.
    const auto broken = temp / "broken";
    const auto brokenProgram = broken.getChildFile ("bin/tesk-render");
    ASSERT_TRUE (brokenProgram.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (program.copyFileTo (brokenProgram));
    ASSERT_TRUE (brokenProgram.setExecutePermission (true));
    ASSERT_TRUE (broken.getChildFile ("lib/vst3/Tesk.vst3/Contents").createDirectory().wasOk());
    const auto failed = runProcess ({ "/usr/bin/env", "HOME=" + home.getFullPathName(), brokenProgram.getFullPathName(), "--info" });
    EXPECT_EQ (failed.exitCode, 1) << failed.output;
    EXPECT_TRUE (failed.output.contains ("(with " + broken.getChildFile ("lib/vst3/Tesk.vst3").getFullPathName() + " (installed beside tesk-render))"))
        << failed.output;
}

TEST (RenderToolLocation, TheBuildTreesProgramTakesItsOwnBuildsPlugin)
{
    const auto run = runProcess ({ renderTool().getFullPathName(), "--info" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto json = juce::JSON::parse (run.output);
    EXPECT_EQ (json["module"]["path"].toString(), builtBundle().getFullPathName());
    EXPECT_EQ (json["module"]["foundBy"].toString(), "made by the build tree of tesk-render");
}
