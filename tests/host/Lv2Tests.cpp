// The built Tesk.lv2 as LV2 hosts outside JUCE see it: Debian's lilv tools read
// its description, and tesk-lv2apply (a lilv host that shares no code with
// JUCE) renders through it exactly what the VST3 renders. Everything that
// hosts the LV2 through JUCE runs in the format-parameterised suites.

#include "HostFixture.h"

#include <host/AudioFiles.h>

namespace
{
    /** Runs a program with LV2_PATH pointing at the build's LV2 folder, and at the
        system's LV2 vocabulary bundles (lv2core defines the plug-in classes), nothing else. */
    ProcessRun runWithBuildLv2Path (juce::StringArray command)
    {
        const auto lv2Folder = builtBundle (PluginFormat::lv2).getParentDirectory().getFullPathName();
        command.insert (0, "LV2_PATH=" + lv2Folder + ":/usr/lib/lv2");
        command.insert (0, "/usr/bin/env");
        return runProcess (command);
    }

    ProcessRun runRenderTool (juce::StringArray arguments)
    {
        arguments.insert (0, renderTool().getFullPathName());
        return runWithBuildLv2Path (arguments);
    }

    struct TempFolder
    {
        juce::File dir = juce::File::createTempFile ("tesk-lv2-test");
        TempFolder() { dir.createDirectory(); }
        ~TempFolder() { dir.deleteRecursively(); }
        juce::File operator/ (const juce::String& name) const { return dir.getChildFile (name); }
    };

    juce::AudioBuffer<float> readAudio (const juce::File& file)
    {
        juce::AudioBuffer<float> audio;
        double rate = 0.0;
        juce::String error;
        EXPECT_TRUE (tesk::host::readWav (file, audio, rate, error)) << error;
        return audio;
    }

    /** The largest absolute difference of two renders; infinity if their shapes differ. */
    float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return std::numeric_limits<float>::infinity();
        float worst = 0.0f;
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
        return worst;
    }
}

TEST (Lv2Bundle, LilvListsItAndDescribesItsPortsAndIdentity)
{
    // A producer's /usr/lib/lv2 holds other plug-ins too (Ardour's, x42, SWH, LSP): the
    // build's folder must add exactly one line to what lv2ls lists without it.
    const auto listed = runWithBuildLv2Path ({ "lv2ls" });
    ASSERT_EQ (listed.exitCode, 0) << listed.output;
    const auto others = runProcess ({ "/usr/bin/env", "LV2_PATH=/usr/lib/lv2", "lv2ls" });
    ASSERT_EQ (others.exitCode, 0) << others.output;
    auto added = juce::StringArray::fromLines (listed.output.trim());
    added.removeEmptyStrings();
    for (const auto& uri : juce::StringArray::fromLines (others.output))
        added.removeString (uri);
    EXPECT_EQ (added.joinIntoString (" "), juce::String (TESK_TEST_LV2_URI)) << "the bundle holds exactly one plug-in, under the URI hosts store";

    const auto info = runWithBuildLv2Path ({ "lv2info", TESK_TEST_LV2_URI });
    ASSERT_EQ (info.exitCode, 0) << info.output;
    for (const auto* expected : { "Name:              Tesk", "Class:             Gate Plugin", "Author:            Velmora",
                                  "Symbol:      audio_in_1", "Symbol:      audio_in_2", "Symbol:      audio_out_1",
                                  "Symbol:      audio_out_2", "Symbol:      enabled", "Designation: http://lv2plug.in/ns/lv2core#enabled" })
        EXPECT_TRUE (info.output.contains (expected)) << "missing \"" << expected << "\" in:\n" << info.output;

    // What a host would show wrongly if the bundle said it: an e-mail address that is
    // the bundle's own file, and a nameless preset for the single default program.
    EXPECT_FALSE (info.output.contains ("Author Email")) << info.output;
    EXPECT_FALSE (info.output.contains ("preset1")) << info.output;
}

TEST (Lv2Bundle, DescribesTheNineParametersWithTheirRangesDefaultsAndChoices)
{
    // lv2info lists ports only; the parameters live in the plug-in's description as
    // lv2:Parameter properties, which hosts read from the bundle's Turtle files.
    juce::String turtle;
    for (const auto& file : builtBundle (PluginFormat::lv2).findChildFiles (juce::File::findFiles, false, "*.ttl"))
        turtle << file.loadFileAsString();
    ASSERT_TRUE (turtle.isNotEmpty());

    struct Expected { const char* id; const char* label; const char* range; };
    const Expected parameters[] = {
        { "rate", "Rate", "lv2:default 1 ;\n\tlv2:minimum 0 ;\n\tlv2:maximum 5" },
        { "shape", "Shape", "lv2:default 0.5 ;\n\tlv2:minimum 0 ;\n\tlv2:maximum 1" },
        { "length", "Length", "lv2:default 0.5 ;\n\tlv2:minimum 0 ;\n\tlv2:maximum 1" },
        { "swing", "Swing", "lv2:default 0 ;\n\tlv2:minimum 0 ;\n\tlv2:maximum 1" },
        { "humanize", "Humanize", "lv2:default 0 ;\n\tlv2:minimum 0 ;\n\tlv2:maximum 1" },
        { "pattern", "Pattern", "lv2:default 0 ;\n\tlv2:minimum 0 ;\n\tlv2:maximum 4" },
        { "mix", "Mix", "lv2:default 1 ;\n\tlv2:minimum 0 ;\n\tlv2:maximum 1" },
        { "gain", "Output", "lv2:default 0 ;\n\tlv2:minimum -24 ;\n\tlv2:maximum 12" },
        { "bypass", "Bypass", "lv2:default 0 ;\n\tlv2:minimum 0 ;\n\tlv2:maximum 1" },
    };

    for (const auto& p : parameters)
    {
        SCOPED_TRACE (p.id);
        const auto start = turtle.indexOf (juce::String ("plug:") + p.id + "\n\ta lv2:Parameter ;");
        ASSERT_GE (start, 0);
        const auto block = turtle.substring (start, turtle.indexOf (start, " .\n"));
        EXPECT_TRUE (block.contains (juce::String ("rdfs:label \"") + p.label + "\"")) << block;
        EXPECT_TRUE (block.contains (p.range)) << block;
        EXPECT_TRUE (turtle.contains (juce::String ("patch:writable")) && turtle.contains (juce::String ("\n\t\tplug:") + p.id));
    }

    // Choices are enumerations with the window's own labels; bypass is a toggle.
    const auto blockOf = [&] (const char* id)
    {
        const auto start = turtle.indexOf (juce::String ("plug:") + id + "\n\ta lv2:Parameter ;");
        return turtle.substring (start, turtle.indexOf (start, " .\n"));
    };
    const auto rate = blockOf ("rate");
    EXPECT_TRUE (rate.contains ("lv2:enumeration"));
    for (const auto* label : { "1/4", "1/8", "1/8T", "1/16", "1/16T", "1/32" })
        EXPECT_TRUE (rate.contains (juce::String ("rdfs:label \"") + label + "\"")) << label;
    const auto pattern = blockOf ("pattern");
    for (const auto* label : { "STRAIGHT", "OFFBEAT", "3-3-2", "GALLOP", "RANDOM" })
        EXPECT_TRUE (pattern.contains (juce::String ("rdfs:label \"") + label + "\"")) << label;
    EXPECT_TRUE (blockOf ("bypass").contains ("lv2:toggled"));
    EXPECT_TRUE (blockOf ("gain").contains ("units:unit units:db"));

    // The same version as the VST3, in LV2's words.
    EXPECT_TRUE (turtle.contains ("doap:revision \"1.1.4\"")) << turtle;
    EXPECT_TRUE (turtle.contains ("lv2:minorVersion 1 ;\n\tlv2:microVersion 4 ;")) << turtle;
    EXPECT_FALSE (blockOf ("shape").contains ("lv2:enumeration")) << "continuous parameters stay continuous";
}

// lv2apply's own interface (-c SYMBOL VALUE) through tesk-lv2apply: the same
// settings through the LV2 and the VST3 (render host, no play head) give the
// same audio. Neither format gets a time position, so both free-run from
// position 0 at 120 BPM.
TEST (Lv2Bundle, AnIndependentLv2HostRendersWhatTheVst3Renders)
{
    TempFolder temp;
    const auto input = temp / "input.wav";
    {
        const auto made = runRenderTool ({ "--seconds", "3", "--out", (temp / "demo.wav").getFullPathName(),
                                           "--dry-out", input.getFullPathName() });
        ASSERT_EQ (made.exitCode, 0) << made.output;
    }

    struct Case { const char* name; std::vector<std::pair<const char*, const char*>> settings; };
    const std::vector<Case> cases = {
        { "defaults", {} },
        { "rate 1/4", { { "rate", "0" } } },
        { "rate 1/8T", { { "rate", "2" } } },
        { "rate 1/16", { { "rate", "3" } } },
        { "rate 1/16T", { { "rate", "4" } } },
        { "rate 1/32", { { "rate", "5" } } },
        { "OFFBEAT", { { "pattern", "1" } } },
        { "3-3-2", { { "pattern", "2" } } },
        { "GALLOP", { { "pattern", "3" } } },
        { "RANDOM, humanize", { { "pattern", "4" }, { "humanize", "1" } } },
        { "swing", { { "swing", "1" }, { "rate", "3" } } },
        { "shape and length at 0", { { "shape", "0" }, { "length", "0" } } },
        { "shape and length at 1", { { "shape", "1" }, { "length", "1" } } },
        { "mix and gain down", { { "mix", "0.3" }, { "gain", "-24" } } },
        { "gain up, limiter", { { "gain", "12" } } },
        { "bypass", { { "bypass", "1" } } },
    };

    std::cout << "[ figures  ] largest |LV2 - VST3| per case:" << std::endl;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto vst3 = temp / (juce::String (c.name) + "-vst3.wav");
        const auto lv2 = temp / (juce::String (c.name) + "-lv2.wav");

        juce::StringArray renderArgs { "--no-playhead", "--in", input.getFullPathName(), "--out", vst3.getFullPathName() };
        juce::StringArray lv2Args { juce::File (TESK_TEST_LV2APPLY).getFullPathName(), "-i", input.getFullPathName(),
                                    "-o", lv2.getFullPathName() };
        for (const auto& [id, value] : c.settings)
        {
            renderArgs.addArray ({ "--set", juce::String (id) + "=" + value });
            // The LV2 host's own bypass is the lv2:enabled port, which the plug-in
            // follows every block; the bypass property is the same switch.
            if (juce::String (id) == "bypass")
                lv2Args.addArray ({ "-c", "enabled", juce::String (1 - juce::String (value).getIntValue()) });
            else
                lv2Args.addArray ({ "-c", id, value });
        }
        lv2Args.add (TESK_TEST_LV2_URI);

        const auto vst3Run = runRenderTool (renderArgs);
        ASSERT_EQ (vst3Run.exitCode, 0) << vst3Run.output;
        const auto lv2Run = runWithBuildLv2Path (lv2Args);
        ASSERT_EQ (lv2Run.exitCode, 0) << lv2Run.output;

        const auto expected = readAudio (vst3);
        const auto got = readAudio (lv2);
        const auto difference = largestDifference (expected, got);
        std::cout << "[ figures  ]   " << c.name << ": " << difference << std::endl;
        EXPECT_LE (difference, 1.0e-6f);

        if (juce::String (c.name) == "bypass")
        {
            // Set before the first block, bypass holds from the first sample: the untouched input.
            EXPECT_EQ (difference, 0.0f);
            EXPECT_EQ (largestDifference (readAudio (input), got), 0.0f) << "a bypassed render is the input, bit for bit";
        }
    }
}

// LV2 hosting reads the standard folders (~/.lv2, /usr/lib/lv2, ...) before the
// bundle asked for, and lilv keeps the first copy of a plug-in it meets. A user
// who ran the demo (which installs into ~/.lv2) and then points the render host
// at the build's bundle must be told which copy is in the way, not "not loadable".
TEST (Lv2Bundle, RenderHostNamesAnInstalledCopyThatHidesTheBundleAskedFor)
{
    TempFolder home;
    const auto installed = (home / ".lv2").getChildFile ("Tesk.lv2");
    ASSERT_TRUE (installed.createDirectory());
    ASSERT_TRUE (builtBundle (PluginFormat::lv2).copyDirectoryTo (installed));

    const auto renderIn = [&] (const juce::File& bundle, const juce::File& out)
    {
        return runProcess ({ "/usr/bin/env", "HOME=" + home.dir.getFullPathName(), renderTool().getFullPathName(),
                             "--plugin", bundle.getFullPathName(), "--seconds", "1", "--quiet", "--out", out.getFullPathName() });
    };

    const auto hidden = renderIn (builtBundle (PluginFormat::lv2), home / "hidden.wav");
    EXPECT_EQ (hidden.exitCode, 1) << hidden.output;
    EXPECT_TRUE (hidden.output.contains ("<" TESK_TEST_LV2_URI "> is also installed in " + installed.getFullPathName())) << hidden.output;
    EXPECT_FALSE (hidden.output.contains ("Duplicate plugin")) << "the error stands in for lilv's warning\n" << hidden.output;
    EXPECT_FALSE ((home / "hidden.wav").exists());

    const auto direct = renderIn (installed, home / "direct.wav");
    EXPECT_EQ (direct.exitCode, 0) << "the installed copy itself loads\n" << direct.output;
    EXPECT_TRUE ((home / "direct.wav").existsAsFile());
}
