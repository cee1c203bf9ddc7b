// The built Tesk.lv2 as LV2 hosts outside JUCE see it: Debian's lilv tools read
// its description, and tesk-lv2apply (a lilv host that shares no code with
// JUCE) renders through it exactly what the VST3 renders. Everything that
// hosts the LV2 through JUCE runs in the format-parameterised suites.

#include "HostFixture.h"

#include <host/AudioFiles.h>
#include <processor/Parameters.h>

#include <cstdlib>

namespace
{
    /** A folder of links to the system's LV2 vocabulary bundles (those without a
        plug-in binary): plug-ins installed in /usr/lib/lv2 (a DAW brings its own) stay
        out of sight. LV2_PATH names folders of bundles, so the links are the way to
        give lilv some bundles of a folder but not others. */
    struct Lv2Vocabulary
    {
        juce::File dir = juce::File::createTempFile ("tesk-lv2-vocabulary");

        Lv2Vocabulary()
        {
            dir.createDirectory();
            for (const auto& bundle : juce::File ("/usr/lib/lv2").findChildFiles (juce::File::findDirectories, false, "*.lv2"))
                if (bundle.findChildFiles (juce::File::findFiles, true, "*.so").isEmpty())
                    bundle.createSymbolicLink (dir.getChildFile (bundle.getFileName()), true);
        }

        ~Lv2Vocabulary() { dir.deleteRecursively (false); }
    };

    /** Runs a program with LV2_PATH pointing at the build's LV2 folder, and at the
        system's LV2 vocabulary bundles (lv2core defines the plug-in classes), nothing else. */
    ProcessRun runWithBuildLv2Path (juce::StringArray command)
    {
        static const Lv2Vocabulary vocabulary;
        const auto lv2Folder = builtBundle (PluginFormat::lv2).getParentDirectory().getFullPathName();
        command.insert (0, "LV2_PATH=" + lv2Folder + ":" + vocabulary.dir.getFullPathName());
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

// Hosts build their own controls and automation lanes from control ports, and store
// port values by index or symbol: today's ports keep their indices and symbols, and
// each parameter follows as an input control port, in the parameters' order, named
// by its ID, with the name, range and default of its lv2:Parameter property.
TEST (Lv2Bundle, TodaysPortsKeepTheirIndicesAndEachParameterFollowsAsAControlPort)
{
    const auto info = runWithBuildLv2Path ({ "lv2info", TESK_TEST_LV2_URI });
    ASSERT_EQ (info.exitCode, 0) << info.output;
    std::map<int, juce::String> ports;
    auto current = -1;
    for (const auto& line : juce::StringArray::fromLines (info.output))
    {
        const auto trimmed = line.trim();
        if (trimmed.startsWith ("Port ") && trimmed.endsWith (":"))
            current = trimmed.fromFirstOccurrenceOf ("Port ", false, false).getIntValue();
        else if (current >= 0)
            ports[current] << trimmed << "\n";
    }
    const auto field = [] (const juce::String& block, const char* name)
    { return block.fromFirstOccurrenceOf (juce::String ("\n") + name, false, false).upToFirstOccurrenceOf ("\n", false, false).trim(); };

    const char* today[] { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2", "in", "out", "latency", "freeWheeling", "enabled" };
    ASSERT_EQ (ports.size(), std::size (today) + TeskParameters::allIds.size()) << info.output;
    for (size_t i = 0; i < std::size (today); ++i)
        EXPECT_EQ (field ("\n" + ports[(int) i], "Symbol:"), today[i]) << "port " << i;

    juce::String turtle;
    for (const auto& file : builtBundle (PluginFormat::lv2).findChildFiles (juce::File::findFiles, false, "*.ttl"))
        turtle << file.loadFileAsString();
    for (size_t i = 0; i < TeskParameters::allIds.size(); ++i)
    {
        const juce::String id (TeskParameters::allIds[i]);
        SCOPED_TRACE (id.toStdString());
        const auto port = "\n" + ports[(int) (std::size (today) + i)];
        const auto start = turtle.indexOf ("plug:" + id + "\n\ta lv2:Parameter ;");
        ASSERT_GE (start, 0);
        const auto property = turtle.substring (start, turtle.indexOf (start, " .\n"));
        const auto number = [&] (const char* key) { return property.fromFirstOccurrenceOf (key, false, false).getFloatValue(); };

        EXPECT_EQ (field (port, "Symbol:"), id);
        EXPECT_TRUE (port.contains ("lv2core#ControlPort") && port.contains ("lv2core#InputPort")) << port;
        EXPECT_TRUE (property.contains ("rdfs:label \"" + field (port, "Name:") + "\"")) << port << property;
        EXPECT_FLOAT_EQ (field (port, "Minimum:").getFloatValue(), number ("lv2:minimum "));
        EXPECT_FLOAT_EQ (field (port, "Maximum:").getFloatValue(), number ("lv2:maximum "));
        EXPECT_FLOAT_EQ (field (port, "Default:").getFloatValue(), number ("lv2:default "));
        EXPECT_EQ (port.contains ("lv2core#enumeration"), property.contains ("lv2:enumeration") && ! property.contains ("lv2:toggled"));
        EXPECT_EQ (port.contains ("lv2core#toggled"), property.contains ("lv2:toggled"));
    }
    EXPECT_TRUE (turtle.contains ("lv2:symbol \"gain\" ;\n\t\tlv2:name \"Output\" ;\n\t\tunits:unit units:db ;"))
        << "the Output port is in decibels, as its property is";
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

//==============================================================================
// Time as real hosts tell it. Ardour and jalv send time:Position with a bar and a
// beat within it, and only when the transport changes; Carla sends time:beat as
// the beat within the bar. tesk-lv2apply speaks each way (-T); under the same
// transport the LV2 must gate on exactly the samples the VST3 does.
namespace
{
    constexpr double kTransportRate = 48000.0;

    /** A steady stereo 0.5 for `seconds`: every opening of the gate shows in the output. */
    juce::File writeDc (const juce::File& file, double seconds)
    {
        juce::AudioBuffer<float> dc (2, static_cast<int> (seconds * kTransportRate));
        for (int ch = 0; ch < dc.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (dc.getWritePointer (ch), 0.5f, dc.getNumSamples());
        juce::String error;
        EXPECT_TRUE (tesk::host::writeWavFloat (file, dc, kTransportRate, error)) << error;
        return file;
    }

    /** Samples where the gate opens: the output rises through half the input's level. */
    std::vector<int> openings (const juce::AudioBuffer<float>& audio)
    {
        std::vector<int> found;
        const auto* left = audio.getReadPointer (0);
        for (int i = 1; i < audio.getNumSamples(); ++i)
            if (left[i - 1] < 0.25f && left[i] >= 0.25f)
                found.push_back (i);
        return found;
    }

    std::string describe (const std::vector<int>& samples, size_t count = 8)
    {
        std::string text;
        for (size_t i = 0; i < std::min (count, samples.size()); ++i)
            text += (i > 0 ? ", " : "") + std::to_string (samples[i]);
        return text;
    }

    /** The VST3 through the render host, rolling at `bpm` from `startPpq`. */
    juce::AudioBuffer<float> renderVst3 (const juce::File& input, const juce::File& out, double bpm, double startPpq,
                                         const juce::StringArray& extra = {})
    {
        juce::StringArray args { "--in", input.getFullPathName(), "--out", out.getFullPathName(), "--quiet",
                                 "--bpm", juce::String (bpm), "--start-ppq", juce::String (startPpq) };
        args.addArray (extra);
        const auto run = runRenderTool (args);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return readAudio (out);
    }

    /** The LV2 through tesk-lv2apply, told the transport the way `profile` tells it. */
    juce::AudioBuffer<float> renderLv2 (const juce::File& input, const juce::File& out, const char* profile, double bpm,
                                        double startPpq, const juce::StringArray& changes = {}, int block = 512)
    {
        juce::StringArray args { juce::File (TESK_TEST_LV2APPLY).getFullPathName(), "-b", juce::String (block),
                                 "-T", profile, "-B", juce::String (bpm), "-P", juce::String (startPpq) };
        args.addArray (changes);
        args.addArray ({ "-i", input.getFullPathName(), "-o", out.getFullPathName(), TESK_TEST_LV2_URI });
        const auto run = runWithBuildLv2Path (args);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return readAudio (out);
    }
}

TEST (Lv2Transport, EachHostsWayOfTellingTimeGatesOnTheSamplesTheVst3Does)
{
    TempFolder temp;
    const auto input = writeDc (temp / "dc.wav", 4.0);

    struct Transport { const char* name; double bpm; double startPpq; };
    // A bar start at 120 BPM, and the middle of a bar (beat 2.5 of bar 3) at 97 BPM.
    const Transport transports[] = { { "120 BPM from bar 1", 120.0, 0.0 }, { "97 BPM from mid-bar", 97.0, 9.5 } };

    for (const auto& t : transports)
    {
        const auto vst3 = renderVst3 (input, temp / "vst3.wav", t.bpm, t.startPpq);
        const auto expected = openings (vst3);
        ASSERT_GE (expected.size(), 8u) << t.name;
        std::cout << "[ figures  ] " << t.name << ", VST3 openings: " << describe (expected) << std::endl;

        for (const auto* profile : { "ardour", "jalv", "carla", "inblock" })
        {
            SCOPED_TRACE (std::string (t.name) + ", " + profile);
            const auto lv2 = renderLv2 (input, temp / (juce::String (profile) + ".wav"), profile, t.bpm, t.startPpq);
            const auto got = openings (lv2);
            std::cout << "[ figures  ]   LV2 as " << profile << ": " << describe (got)
                      << "; largest |LV2 - VST3| " << largestDifference (vst3, lv2) << std::endl;
            EXPECT_EQ (got, expected);
            EXPECT_LE (largestDifference (vst3, lv2), 1.0e-6f);
        }
    }
}

// Every meter and tempo note value, each host's way: the song position and the
// tempo a VST3 host gives in quarter notes are what the LV2 must arrive at, from
// Ardour's barBeat in odd units and its tempo in the tempo's own note value, from
// JUCE's quarter-note barBeat, from the time vocabulary's beats of the meter.
TEST (Lv2Transport, EveryMeterAndTempoNoteValueGatesOnTheSamplesTheVst3Does)
{
    TempFolder temp;
    const auto input = writeDc (temp / "dc.wav", 4.0);

    struct Case
    {
        const char* name;
        juce::StringArray hostArgs; // meter, tempo note, changes
        double quarterBpm;
        double startPpq;
        juce::StringArray settings; // -c SYMBOL VALUE for the LV2, --set for the VST3
        int from = 0;               // openings compared from this sample on
    };

    const Case cases[] = {
        { "6/8", { "-m", "6", "8" }, 120.0, 0.0, {} },
        { "6/8 from the middle of a bar, 1/16", { "-m", "6", "8" }, 120.0, 4.75, { "rate", "3" } },
        { "2/2", { "-m", "2", "2" }, 120.0, 0.0, {} },
        { "3/2 from its third beat", { "-m", "3", "2" }, 97.0, 4.0, {} },
        { "7/8", { "-m", "7", "8" }, 97.0, 0.0, {} },
        { "4/4 then 7/8 from sample 96 000, swing 0.6", { "-C", "96000", "7", "8" }, 120.0, 0.0, { "swing", "0.6" } },
        { "9/8", { "-m", "9", "8" }, 120.0, 0.0, {} },
        { "12/8", { "-m", "12", "8" }, 120.0, 0.0, {} },
        { "7/16", { "-m", "7", "16" }, 120.0, 0.0, {} },
        { "5/4", { "-m", "5", "4" }, 120.0, 0.0, {} },
        { "120 eighth notes a minute", { "-N", "8" }, 60.0, 0.0, {} },
        // Ardour does not say which note its tempo counts, so its first cycle runs as
        // if quarter notes, and the first opening is shaped for a step twice as long;
        // from its report of the next cycle on, Tesk keeps time as the VST3.
        { "6/8 at 60 half notes a minute", { "-m", "6", "8", "-N", "2" }, 120.0, 0.0, {}, 24000 },
    };

    for (const auto& c : cases)
    {
        juce::StringArray vst3Settings;
        juce::StringArray lv2Settings;
        for (int i = 0; i + 1 < c.settings.size(); i += 2)
        {
            vst3Settings.addArray ({ "--set", c.settings[i] + "=" + c.settings[i + 1] });
            lv2Settings.addArray ({ "-c", c.settings[i], c.settings[i + 1] });
        }
        const auto vst3 = renderVst3 (input, temp / "vst3.wav", c.quarterBpm, c.startPpq, vst3Settings);
        const auto from = [&c] (std::vector<int> found)
        {
            found.erase (std::remove_if (found.begin(), found.end(), [&c] (int n) { return n < c.from; }), found.end());
            return found;
        };
        const auto expected = from (openings (vst3));
        ASSERT_GE (expected.size(), 8u) << c.name;
        std::cout << "[ figures  ] " << c.name << ", VST3 openings: " << describe (expected) << std::endl;

        for (const std::string profile : { "ardour", "jalv", "carla", "juce", "inblock" })
        {
            // Carla's first message at the very start of bar 0 reads exactly like JUCE's
            // hosting's, tempo apart, in a meter not counted in quarter notes: nothing in
            // it tells them apart, and Tesk takes JUCE's way until the next message
            // (HostTransport's own tests cover that).
            const auto quarterMeter = ! c.hostArgs.contains ("-m") || c.hostArgs[c.hostArgs.indexOf ("-m") + 2] == "4";
            if (profile == "carla" && std::abs (c.startPpq) < 1.0e-9 && ! quarterMeter)
                continue;

            SCOPED_TRACE (c.name + (", " + profile));
            // The host's tempo in its own note value.
            auto args = c.hostArgs;
            const auto note = args.contains ("-N") ? args[args.indexOf ("-N") + 1].getDoubleValue() : 4.0;
            args.addArray (lv2Settings);
            const auto lv2 = renderLv2 (input, temp / (profile + ".wav"), profile.c_str(),
                                        c.quarterBpm * note / 4.0, c.startPpq, args);
            const auto got = from (openings (lv2));
            std::cout << "[ figures  ]   LV2 as " << profile << ": " << describe (got)
                      << "; largest |LV2 - VST3| " << largestDifference (vst3, lv2) << std::endl;
            ASSERT_EQ (got.size(), expected.size()) << "got " << describe (got, 40);
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_NEAR (got[i], expected[i], 1) << "opening " << i;
        }
    }
}

// A relocation, a tempo change and a stop, each told at a frame that is not a
// block boundary: Ardour splits its cycle there, a host that sends the message
// inside the cycle gives its frame. From that sample on the gate follows the new
// transport exactly as a VST3 started there does.
TEST (Lv2Transport, AJumpOrTempoChangeTakesEffectOnTheSampleItIsSentFor)
{
    TempFolder temp;
    const auto input = writeDc (temp / "dc.wav", 4.0);
    constexpr int at = 48000 + 100;   // 1 s and 100 samples: inside a 512-sample block
    constexpr int settle = 2048;       // past the envelope that was open when the change came

    struct Change { const char* name; juce::StringArray args; double bpmAfter; double ppqAfter; };
    const Change changes[] = {
        { "jump to bar 3 beat 2.25", { "-R", juce::String (at), "10.25" }, 120.0, 10.25 },
        // Rolling from 0 at 120 BPM, the position at the change is at/24000 beats.
        { "tempo to 97", { "-M", juce::String (at), "97" }, 97.0, at / 24000.0 },
    };

    for (const auto& change : changes)
    {
        const auto after = openings (renderVst3 (writeDc (temp / "rest.wav", 3.0), temp / "after.wav", change.bpmAfter, change.ppqAfter));
        std::vector<int> expected;
        for (const auto sample : after)
            if (sample >= settle)
                expected.push_back (sample + at);

        for (const auto* profile : { "ardour", "inblock" })
        {
            SCOPED_TRACE (std::string (change.name) + ", " + profile);
            const auto lv2 = openings (renderLv2 (input, temp / "lv2.wav", profile, 120.0, 0.0, change.args));
            std::vector<int> got;
            for (const auto sample : lv2)
                if (sample >= at + settle)
                    got.push_back (sample);
            // The gate's smoother carries what was open before the change, so the
            // crossing may land a sample either way; a change applied at the block's
            // start instead would be up to 412 samples off, a wrong position thousands.
            ASSERT_GE (expected.size(), 4u);
            ASSERT_EQ (got.size(), expected.size()) << "expected " << describe (expected) << "\ngot " << describe (got);
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_NEAR (got[i], expected[i], 2) << "opening " << i;
        }
    }
}

// The factory presets are LV2 presets in the bundle: a host's own preset menu
// lists them by name (lv2info reads the same Turtle a host reads), and applying
// one through lilv's state restore, as a host's menu does, sounds exactly like
// choosing it in Tesk's own browser (the render host's --preset loads it there).
TEST (Lv2Bundle, HostPresetMenusListTheFactoryPresetsAndApplyTheBrowsersValues)
{
    const auto info = runWithBuildLv2Path ({ "lv2info", TESK_TEST_LV2_URI });
    ASSERT_EQ (info.exitCode, 0) << info.output;
    const auto presetsSection = info.output.fromFirstOccurrenceOf ("Presets:", false, false);
    for (const auto& name : { "Init", "Nibble", "Machine Gun", "Gentle Hiccup", "Gallop", "Chomp", "Triplet Bite",
                              "Swing Snack", "Three Three Two", "Offbeat Munch", "Feral" })
        EXPECT_TRUE (presetsSection.contains (name)) << "missing preset \"" << name << "\" in:\n" << info.output;

    TempFolder temp;
    const auto input = temp / "input.wav";
    {
        const auto made = runRenderTool ({ "--seconds", "3", "--out", (temp / "demo.wav").getFullPathName(),
                                           "--dry-out", input.getFullPathName() });
        ASSERT_EQ (made.exitCode, 0) << made.output;
    }

    for (const auto& name : { "Swing Snack", "Three Three Two", "Gentle Hiccup", "Feral" })
    {
        SCOPED_TRACE (name);
        const auto vst3 = temp / "vst3.wav", lv2 = temp / "lv2.wav";
        // --open-editor installs the factory presets as a first window does; the
        // browser then loads the named one.
        const auto browser = runRenderTool ({ "--open-editor", "--no-playhead", "--preset", name, "--in", input.getFullPathName(),
                                              "--out", vst3.getFullPathName(), "--quiet" });
        ASSERT_EQ (browser.exitCode, 0) << browser.output;
        const auto host = runWithBuildLv2Path ({ juce::File (TESK_TEST_LV2APPLY).getFullPathName(), "-p", name,
                                                 "-i", input.getFullPathName(), "-o", lv2.getFullPathName(), TESK_TEST_LV2_URI });
        ASSERT_EQ (host.exitCode, 0) << host.output;

        const auto expected = readAudio (vst3);
        const auto got = readAudio (lv2);
        EXPECT_LE (largestDifference (expected, got), 1.0e-6f);
        EXPECT_GT (largestDifference (readAudio (input), got), 0.01f) << "the preset changes the sound";
    }
}

// A bundled preset carries only what Tesk's browser sets: chosen from a host's
// menu (lilv's state restore, as Ardour and jalv do) while Bypass is on, the
// plug-in stays bypassed; and no preset holds a window size to impose.
TEST (Lv2Bundle, HostPresetMenusLeaveBypassAndTheWindowAlone)
{
    const auto presets = juce::File (TESK_TEST_LV2).getChildFile ("presets.ttl").loadFileAsString();
    auto rest = presets;
    int blocks = 0;
    while (rest.contains (":StateString> \""))
    {
        rest = rest.fromFirstOccurrenceOf (":StateString> \"", false, false);
        juce::MemoryBlock block;
        ASSERT_TRUE (block.fromBase64Encoding (rest.upToFirstOccurrenceOf ("\"", false, false)));
        ASSERT_GT (block.getSize(), 8u);
        const auto xml = juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, static_cast<int> (block.getSize()) - 8);
        EXPECT_TRUE (xml.contains ("id=\"rate\"")) << xml;
        EXPECT_FALSE (xml.contains ("id=\"bypass\"")) << xml;
        EXPECT_FALSE (xml.contains ("uiScale")) << xml;
        EXPECT_FALSE (xml.contains ("CustomSteps")) << xml;
        EXPECT_FALSE (xml.contains ("stepViewOpen")) << xml;
        for (const auto* later : { "<PARAM id=\"anchor\" value=\"0.0\"/>", "<PARAM id=\"rateExtra\" value=\"0.0\"/>",
                                   "<PARAM id=\"custom\" value=\"0.0\"/>" })
            EXPECT_TRUE (xml.contains (later)) << "the later parameters at their defaults: " << xml;
        ++blocks;
    }
    EXPECT_EQ (blocks, 11);

    TempFolder temp;
    const auto input = writeDc (temp / "dc.wav", 1.0);
    const auto out = temp / "out.wav";
    const auto run = runWithBuildLv2Path ({ juce::File (TESK_TEST_LV2APPLY).getFullPathName(), "-c", "bypass", "1",
                                            "-p", "Feral", "-A", "12288", "-i", input.getFullPathName(),
                                            "-o", out.getFullPathName(), TESK_TEST_LV2_URI });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // Bypassed, the input comes back untouched, before the preset and after it.
    EXPECT_LE (largestDifference (readAudio (input), readAudio (out)), 1.0e-6f);
}


// Debian's lv2file, a minimal lilv host: it offers urid:map, urid:unmap and the
// block-length options but not bufsz:boundedBlockLength, which the framework's
// wrapper used to insist on ("Failed to instantiate plugin!"). It renders what
// tesk-lv2apply renders, at its own default block length, at short and long ones,
// and with a preset from the bundle applied through its -P.
TEST (Lv2Bundle, Lv2fileAMinimalHostRendersWhatTeskLv2applyRenders)
{
#if defined (TESK_TEST_SANITIZER_BUILD)
    // lv2file is not built with the sanitizer, so it cannot load this build's
    // instrumented bundle: it would render nothing. The release suite runs it.
    GTEST_SKIP() << "an uninstrumented host cannot load a sanitizer build's plug-in";
#endif
    const juce::File lv2file ("/usr/bin/lv2file");
    if (! lv2file.existsAsFile())
    {
        if (std::getenv ("TESK_REQUIRE_THIRD_PARTY_PLUGINS") != nullptr)
            FAIL() << lv2file.getFullPathName() << " is missing (Debian package lv2file)";
        GTEST_SKIP() << lv2file.getFullPathName() << " is not installed (Debian package lv2file)";
    }

    TempFolder temp;
    const auto input = temp / "input.wav";
    {
        const auto made = runRenderTool ({ "--seconds", "3", "--out", (temp / "demo.wav").getFullPathName(),
                                           "--dry-out", input.getFullPathName() });
        ASSERT_EQ (made.exitCode, 0) << made.output;
    }

    struct Case
    {
        const char* blockLength; // lv2file's -b; nullptr: its default
        const char* preset;      // nullptr: Tesk's defaults
        const char* port = nullptr;       // lv2file's -p SYMBOL:VALUE, a parameter's control port
        const char* value = nullptr;
    };
    const Case cases[] { { nullptr, nullptr }, { "100", nullptr }, { "8192", nullptr }, { nullptr, "Swing Snack" },
                         { "37", "Three Three Two" }, { nullptr, nullptr, "swing", "0.6" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("-b ") + (c.blockLength ? c.blockLength : "(default)") + ", preset "
                      + (c.preset ? c.preset : "(none)") + ", port " + (c.port ? c.port : "(none)"));
        const auto viaLv2file = temp / "lv2file.wav", viaLv2apply = temp / "lv2apply.wav";

        juce::StringArray minimal { lv2file.getFullPathName() };
        if (c.blockLength != nullptr)
            minimal.addArray ({ "-b", c.blockLength });
        if (c.preset != nullptr)
            minimal.addArray ({ "-P", c.preset });
        if (c.port != nullptr)
            minimal.addArray ({ "-p", juce::String (c.port) + ":" + c.value });
        minimal.addArray ({ "-i", input.getFullPathName(), "-o", viaLv2file.getFullPathName(), TESK_TEST_LV2_URI });
        const auto ran = runWithBuildLv2Path (minimal);
        ASSERT_EQ (ran.exitCode, 0) << ran.output;
        EXPECT_FALSE (ran.output.contains ("Failed")) << ran.output;

        juce::StringArray reference { juce::File (TESK_TEST_LV2APPLY).getFullPathName() };
        if (c.preset != nullptr)
            reference.addArray ({ "-p", c.preset });
        if (c.port != nullptr)
            reference.addArray ({ "-c", c.port, c.value });
        reference.addArray ({ "-i", input.getFullPathName(), "-o", viaLv2apply.getFullPathName(), TESK_TEST_LV2_URI });
        const auto applied = runWithBuildLv2Path (reference);
        ASSERT_EQ (applied.exitCode, 0) << applied.output;

        const auto expected = readAudio (viaLv2apply);
        const auto got = readAudio (viaLv2file);
        EXPECT_EQ (got.getNumSamples(), expected.getNumSamples());
        EXPECT_LE (largestDifference (expected, got), 1.0e-6f);
        EXPECT_GT (largestDifference (readAudio (input), got), 0.01f) << "the gate acts on lv2file's render";
    }
}
