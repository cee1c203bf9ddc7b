// tesk-render as a user runs it: a child process with arguments, checked by
// its exit code, its one-line errors and the files it writes.

#include "HostFixture.h"

#include <host/AudioFiles.h>

namespace
{
    struct Run
    {
        int exitCode = -1;
        juce::String output;
    };

    Run runTool (const juce::StringArray& arguments)
    {
        juce::StringArray command { renderTool().getFullPathName() };
        command.addArray (arguments);

        juce::ChildProcess process;
        Run run;
        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return run;

        run.output = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);
        run.exitCode = static_cast<int> (process.getExitCode());
        return run;
    }

    struct TempFolder
    {
        juce::File dir = juce::File::createTempFile ("tesk-render-test");
        TempFolder() { dir.createDirectory(); }
        ~TempFolder() { dir.deleteRecursively(); }
        juce::File operator/ (const char* name) const { return dir.getChildFile (name); }
    };

    juce::File writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
    {
        juce::String error;
        EXPECT_TRUE (tesk::host::writeWavFloat (file, audio, 44100.0, error)) << error;
        return file;
    }
}

TEST (RenderTool, InfoPrintsTheClassTableAndParametersAsJson)
{
    const auto run = runTool ({ "--info" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto json = juce::JSON::parse (run.output);
    const auto* classes = json["factory"]["classes"].getArray();
    ASSERT_NE (classes, nullptr) << run.output;
    ASSERT_EQ (classes->size(), 3);
    EXPECT_EQ ((*classes)[0]["category"].toString(), "Audio Module Class");
    EXPECT_EQ ((*classes)[0]["sdkVersion"].toString(), "VST 3.7.12");
    EXPECT_EQ ((*classes)[2]["subCategories"].toString(), "");

    const auto* parameters = json["parameters"].getArray();
    ASSERT_NE (parameters, nullptr);
    ASSERT_EQ (parameters->size(), 9);
    EXPECT_EQ ((*parameters)[7]["name"].toString(), "Output");
    EXPECT_EQ ((*parameters)[7]["default"].toString(), "0.0");
    EXPECT_EQ ((*parameters)[0]["numSteps"], juce::var (6));
    EXPECT_TRUE ((*parameters)[8]["isBypass"]);
}

TEST (RenderTool, RendersMonoFilesMonoAndWritesExactFloatSamples)
{
    TempFolder temp;
    const auto input = writeWav (temp / "in.wav", makeNoise (1, 22050, 0.5f));
    const auto out = temp / "out.wav";

    const auto run = runTool ({ "--in", input.getFullPathName(), "--out", out.getFullPathName(),
                                "--set", "bypass=1", "--set", "gain=-6", "--block", "100", "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.isEmpty()) << run.output;

    juce::AudioBuffer<float> rendered;
    double sampleRate = 0.0;
    juce::String error;
    ASSERT_TRUE (tesk::host::readWav (out, rendered, sampleRate, error)) << error;
    EXPECT_EQ (sampleRate, 44100.0);
    ASSERT_EQ (rendered.getNumChannels(), 1);
    ASSERT_EQ (rendered.getNumSamples(), 22050);

    // Bypass was set before the render prepared the plug-in, so it holds from the
    // first sample: the float WAV holds the input bit for bit.
    const auto dry = makeNoise (1, 22050, 0.5f);
    for (int i = 0; i < 22050; ++i)
        ASSERT_EQ (rendered.getSample (0, i), dry.getSample (0, i)) << i;
}

TEST (RenderTool, DemoRenderWritesAudioAndAPicture)
{
    TempFolder temp;
    const auto run = runTool ({ "--seconds", "2", "--out", (temp / "demo.wav").getFullPathName(),
                                "--dry-out", (temp / "dry.wav").getFullPathName(),
                                "--png", (temp / "demo.png").getFullPathName(), "--stopped", "--bpm", "90" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("real time")) << run.output;

    juce::AudioBuffer<float> wet, dry;
    double rate = 0.0;
    juce::String error;
    ASSERT_TRUE (tesk::host::readWav (temp / "demo.wav", wet, rate, error)) << error;
    ASSERT_TRUE (tesk::host::readWav (temp / "dry.wav", dry, rate, error)) << error;
    EXPECT_EQ (wet.getNumSamples(), 96000);
    EXPECT_GT (dry.getRMSLevel (0, 0, 96000), 0.05f);
    EXPECT_LT (wet.getRMSLevel (0, 0, 96000), dry.getRMSLevel (0, 0, 96000)) << "the gate removes energy";

    const auto picture = juce::ImageFileFormat::loadFrom (temp / "demo.png");
    EXPECT_TRUE (picture.isValid());
}

TEST (RenderTool, FailuresExitNonZeroWithOneLineAndLeaveOutputsAlone)
{
    TempFolder temp;
    const auto goodInput = writeWav (temp / "in.wav", makeNoise (2, 4410, 0.5f));
    const auto notWav = temp / "notes.txt";
    notWav.replaceWithText ("not audio");
    const auto existing = temp / "keep.wav";
    existing.replaceWithText ("previous render");

    struct Case { const char* what; juce::StringArray args; const char* expect; };
    const Case cases[] = {
        { "missing module", { "--plugin", (temp / "Nope.vst3").getFullPathName(), "--out", existing.getFullPathName() }, "no such module" },
        { "not a module", { "--plugin", notWav.getFullPathName(), "--out", existing.getFullPathName() }, "module" },
        { "missing input", { "--in", (temp / "missing.wav").getFullPathName(), "--out", existing.getFullPathName() }, "cannot read input" },
        { "input not WAV", { "--in", notWav.getFullPathName(), "--out", existing.getFullPathName() }, "cannot read input" },
        { "unknown parameter", { "--in", goodInput.getFullPathName(), "--out", existing.getFullPathName(), "--set", "wobble=1" }, "unknown parameter" },
        { "value not a number", { "--in", goodInput.getFullPathName(), "--out", existing.getFullPathName(), "--set", "mix=lots" }, "not a number" },
        { "gain out of range", { "--in", goodInput.getFullPathName(), "--out", existing.getFullPathName(), "--set", "gain=30" }, "out of range" },
        { "choice out of range", { "--in", goodInput.getFullPathName(), "--out", existing.getFullPathName(), "--set", "rate=6" }, "out of range" },
        { "choice not whole", { "--in", goodInput.getFullPathName(), "--out", existing.getFullPathName(), "--set", "pattern=1.5" }, "out of range" },
        { "unwritable output", { "--in", goodInput.getFullPathName(), "--out", notWav.getChildFile ("x.wav").getFullPathName() }, "cannot write" },
        { "unknown option", { "--loud" }, "unknown option" },
        { "bad block size", { "--block", "0", "--out", existing.getFullPathName() }, "--block" },
        { "missing preset", { "--preset", "No Such Preset", "--out", existing.getFullPathName() }, "no such preset" },
        { "preset not XML", { "--preset", notWav.getFullPathName(), "--out", existing.getFullPathName() }, "cannot read preset" },
        { "missing state", { "--load-state", (temp / "none.state").getFullPathName(), "--out", existing.getFullPathName() }, "cannot read state" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = runTool (c.args);
        EXPECT_NE (run.exitCode, 0);
        const auto lines = juce::StringArray::fromLines (run.output.trimEnd());
        EXPECT_EQ (lines.size(), 1) << run.output;
        EXPECT_TRUE (run.output.startsWith ("tesk-render: error: ")) << run.output;
        EXPECT_TRUE (run.output.contains (c.expect)) << run.output;
        EXPECT_EQ (existing.loadFileAsString(), "previous render") << "a failed run leaves the old output in place";
    }
}
