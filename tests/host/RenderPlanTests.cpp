// The render host's plan (what is read and written, decided before anything
// runs), its staged outputs and its streamed demo loop, tested without a plug-in.

#include <host/DemoLoop.h>
#include <host/RenderPicture.h>
#include <host/RenderPlan.h>
#include <host/StagedFiles.h>

#include <gtest/gtest.h>

#include <chrono>

namespace
{
    using namespace tesk::host;

    struct TempFolder
    {
        juce::File dir = juce::File::createTempFile ("tesk-plan-test");
        TempFolder() { dir.createDirectory(); }
        ~TempFolder() { dir.deleteRecursively(); }
        juce::File operator/ (const char* name) const { return dir.getChildFile (name); }
    };

    juce::File touch (const juce::File& file, const char* text = "audio")
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

    juce::StringArray namesUnder (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
            names.add (f.getRelativePathFrom (folder));
        names.sort (false);
        return names;
    }

    juce::StringArray inputsOf (const RenderPlan& plan, const juce::File& base)
    {
        juce::StringArray names;
        for (const auto& job : plan.jobs)
            names.add (job.files.input.getRelativePathFrom (base));
        return names;
    }
} // namespace

TEST (RenderPlan, NoOutputNamesAFileTheRenderReadsOrAnotherOutput)
{
    TempFolder temp;
    const auto input = touch (temp / "in.wav");
    const auto preset = touch (temp / "Mine.xml", "<TeskState/>");
    const auto state = touch (temp / "a.state", "state");
    const auto side = touch (temp / "kick.wav");
    const auto plugin = temp / "Gate.vst3";
    plugin.getChildFile ("Contents").createDirectory();
    const auto realFolder = temp / "real";
    realFolder.createDirectory();
    ASSERT_TRUE (realFolder.createSymbolicLink (temp / "alias", true));
    ASSERT_TRUE (input.createSymbolicLink (temp / "link.wav", true));

    struct Case
    {
        const char* what;
        std::function<void (RenderRequest&)> change;
        const char* error; // nullptr: the job is planned
    };
    const Case cases[] = {
        { "plain render", [] (RenderRequest&) {}, nullptr },
        { "--save-state over the input", [&] (RenderRequest& r)
          { r.saveState = input; },
          "refusing to overwrite an input" },
        { "--save-state over the output", [&] (RenderRequest& r)
          { r.saveState = r.output; },
          "two outputs of one render" },
        { "--save-state over the picture", [&] (RenderRequest& r)
          { r.wantPictures = true; r.picture = temp / "p.png"; r.saveState = r.picture; },
          "two outputs of one render" },
        { "--save-state over the preset read", [&] (RenderRequest& r)
          { r.saveState = preset; },
          "refusing to overwrite an input" },
        { "--save-state over --load-state", [&] (RenderRequest& r)
          { r.saveState = state; },
          "refusing to overwrite an input" },
        { "--out over the side-chain", [&] (RenderRequest& r)
          { r.output = side; },
          "refusing to overwrite an input" },
        { "--out over the input through a link", [&] (RenderRequest& r)
          { r.output = temp / "link.wav"; },
          "refusing to overwrite an input" },
        { "--out inside the plug-in bundle", [&] (RenderRequest& r)
          { r.output = plugin.getChildFile ("Contents/x.wav"); },
          "refusing to overwrite an input" },
        { "--dry-out is --out by another spelling", [&] (RenderRequest& r)
          { r.output = temp / "real/o.wav"; r.dryOutput = temp / "alias/o.wav"; },
          "two outputs of one render" },
        { "--dry-out is --out through ..", [&] (RenderRequest& r)
          { r.output = temp / "real/o.wav"; r.dryOutput = juce::File (temp.dir.getFullPathName() + "/new/../real/o.wav"); },
          "two outputs of one render" },
        { "--out is an existing folder", [&] (RenderRequest& r)
          { r.output = (temp / "real.wav"); r.output.createDirectory(); },
          "a folder has its name" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RenderRequest request;
        request.inputs.add (input);
        request.output = temp / "out.wav";
        request.plugin = plugin;
        request.sidechain = side;
        request.loadState = state;
        request.presetFile = preset;
        c.change (request);

        const auto plan = planRender (request);
        ASSERT_TRUE (plan.usageError.isEmpty()) << plan.usageError;
        ASSERT_EQ (plan.jobs.size(), 1u);
        if (c.error == nullptr)
            EXPECT_TRUE (plan.jobs[0].error.isEmpty()) << plan.jobs[0].error;
        else
            EXPECT_TRUE (plan.jobs[0].error.contains (c.error)) << plan.jobs[0].error;
    }
}

TEST (RenderPlan, ABatchWritesEachOutputOnceAndNeverOverAnInput)
{
    TempFolder temp;
    touch (temp / "a/take.wav");
    touch (temp / "b/take.flac");
    touch (temp / "b/other.wav");

    RenderRequest request;
    request.inputs.addArray ({ temp / "a", temp / "b" });
    request.outDir = temp / "out";
    request.wantPictures = true;
    auto plan = planRender (request);
    ASSERT_TRUE (plan.usageError.isEmpty()) << plan.usageError;
    ASSERT_EQ (plan.jobs.size(), 3u);
    EXPECT_TRUE (plan.jobs[0].error.isEmpty());
    EXPECT_EQ (plan.jobs[0].files.picture, temp / "out/take.png");
    EXPECT_TRUE (plan.jobs[1].error.isEmpty()) << "other.wav";
    EXPECT_EQ (plan.jobs[2].reason, "output name taken") << "b/take.flac would also write out/take.wav";

    // The output folder is an input folder: every output would replace its input.
    request.outDir = temp / "a";
    plan = planRender (request);
    EXPECT_EQ (plan.jobs[0].reason, "output would overwrite an input");
}

TEST (RenderPlan, RecursiveListsEachFileOnceAndNeverFollowsALinkToAFolder)
{
    TempFolder temp;
    const auto in = temp / "in";
    touch (in.getChildFile ("a.wav"));
    touch (in.getChildFile ("sub/b.wav"));
    touch (in.getChildFile ("notes.txt"));
    touch (in.getChildFile (".hidden.wav"));
    touch (temp / "elsewhere/c.wav");
    ASSERT_TRUE (in.createSymbolicLink (in.getChildFile ("self"), true));                        // a loop onto itself
    ASSERT_TRUE (in.getChildFile ("sub").createSymbolicLink (in.getChildFile ("sub/up"), true)); // a loop through a parent
    ASSERT_TRUE ((temp / "elsewhere").createSymbolicLink (in.getChildFile ("away"), true));      // outside the folder given
    ASSERT_TRUE (in.getChildFile ("a.wav").createSymbolicLink (in.getChildFile ("alias.wav"), true));

    RenderRequest request;
    request.inputs.add (in);
    request.recursive = true;
    request.outDir = temp / "out";

    const auto began = std::chrono::steady_clock::now();
    const auto plan = planRender (request);
    EXPECT_LT (std::chrono::steady_clock::now() - began, std::chrono::seconds (5));
    ASSERT_TRUE (plan.usageError.isEmpty()) << plan.usageError;
    EXPECT_EQ (inputsOf (plan, in), (juce::StringArray{ "a.wav", "alias.wav", "sub/b.wav" }));
}

TEST (RenderPlan, TheOutputsNameSaysWhatIsWrittenOrTheRequestIsRefused)
{
    TempFolder temp;
    const auto input = touch (temp / "in.wav");

    struct Case
    {
        const char* out;
        bool formatGiven;
        OutputFormat format;
        const char* dry;
        const char* png;
        const char* error; // nullptr: accepted
        OutputFormat expected = OutputFormat::wavFloat;
    };
    const Case cases[] = {
        { "x.wav", false, OutputFormat::wavFloat, nullptr, nullptr, nullptr, OutputFormat::wavFloat },
        { "x.WAV", true, OutputFormat::wav16, nullptr, nullptr, nullptr, OutputFormat::wav16 },
        { "x.flac", false, OutputFormat::wavFloat, nullptr, nullptr, nullptr, OutputFormat::flac24 },
        { "x.flac", true, OutputFormat::flac16, nullptr, nullptr, nullptr, OutputFormat::flac16 },
        { "x.aiff", false, OutputFormat::wavFloat, nullptr, nullptr, "a .aiff file" },
        { "x.mp3", true, OutputFormat::flac24, nullptr, nullptr, "a .mp3 file" },
        { "x", false, OutputFormat::wavFloat, nullptr, nullptr, "without an extension" },
        { "x.wav", true, OutputFormat::flac24, nullptr, nullptr, "--format writes .flac files" },
        { "x.flac", true, OutputFormat::wav24, nullptr, nullptr, "--format writes .wav files" },
        { "x.wav", false, OutputFormat::wavFloat, "dry.flac", nullptr, "--dry-out" },
        { "x.wav", false, OutputFormat::wavFloat, nullptr, "x.jpg", "--png" },
        { "x.wav", false, OutputFormat::wavFloat, "dry.wav", "x.png", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.out) + (c.formatGiven ? " with --format" : ""));
        RenderRequest request;
        request.inputs.add (input);
        request.output = temp / c.out;
        request.formatGiven = c.formatGiven;
        request.format = c.format;
        if (c.dry != nullptr)
            request.dryOutput = temp / c.dry;
        if (c.png != nullptr)
        {
            request.wantPictures = true;
            request.picture = temp / c.png;
        }

        const auto plan = planRender (request);
        if (c.error == nullptr)
        {
            EXPECT_TRUE (plan.usageError.isEmpty()) << plan.usageError;
            EXPECT_EQ (plan.format, c.expected);
        }
        else
        {
            EXPECT_TRUE (plan.usageError.contains (c.error)) << plan.usageError;
        }
    }
}

TEST (StagedFiles, TemporaryNamesAreNeverTakenForAudio)
{
    TempFolder temp;
    const auto target = temp / "take.wav";
    StagedFile staged (target);
    ASSERT_TRUE (staged.replaceWithData ("RIFF", 4));

    EXPECT_EQ (staged.getTemporary().getParentDirectory(), temp.dir) << "beside its target, so the rename stays on one disk";
    EXPECT_TRUE (isStagingName (staged.getTemporary()));
    EXPECT_FALSE (isAudioFileName (staged.getTemporary())) << staged.getTemporary().getFileName();

    // A later batch over the folder (as after a crash) sees no input in it.
    RenderRequest request;
    request.inputs.add (temp.dir);
    request.outDir = temp / "out";
    EXPECT_TRUE (planRender (request).jobs.empty());
}

TEST (StagedFiles, AJobsFilesArePutInPlaceAllTogetherOrNotAtAll)
{
    TempFolder temp;
    const auto write = [] (StagedFile& f, const char* text)
    { ASSERT_TRUE (f.replaceWithData (text, std::strlen (text))); };
    touch (temp / "a.wav", "old audio");
    touch (temp / "a-dry.wav", "old dry");

    {
        // The picture's name is taken by a folder: nothing changes.
        (temp / "a.png").createDirectory();
        StagedFile audio (temp / "a.wav"), dry (temp / "a-dry.wav"), picture (temp / "a.png");
        write (audio, "new audio");
        write (dry, "new dry");
        write (picture, "new picture");
        juce::String error;
        EXPECT_FALSE (commitTogether ({ &audio, &dry, &picture }, error));
        EXPECT_TRUE (error.contains ("a.png")) << error;
    }
    EXPECT_EQ ((temp / "a.wav").loadFileAsString(), "old audio");
    EXPECT_EQ ((temp / "a-dry.wav").loadFileAsString(), "old dry");
    EXPECT_EQ (namesUnder (temp.dir), (juce::StringArray{ "a-dry.wav", "a.png", "a.wav" })) << "no temporary or backup left";
    (temp / "a.png").deleteRecursively();

    {
        // The third rename fails after two succeeded: both are undone.
        StagedFile audio (temp / "a.wav"), dry (temp / "a-dry.wav"), picture (temp / "a.png");
        write (audio, "new audio");
        write (dry, "new dry");
        write (picture, "new picture");
        picture.getTemporary().deleteFile();
        juce::String error;
        EXPECT_FALSE (commitTogether ({ &audio, &dry, &picture }, error));
    }
    EXPECT_EQ ((temp / "a.wav").loadFileAsString(), "old audio");
    EXPECT_EQ ((temp / "a-dry.wav").loadFileAsString(), "old dry");
    EXPECT_EQ (namesUnder (temp.dir), (juce::StringArray{ "a-dry.wav", "a.wav" }));

    {
        std::atomic<bool> stopped{ true };
        StagedFile audio (temp / "a.wav");
        write (audio, "new audio");
        juce::String error;
        EXPECT_FALSE (commitTogether ({ &audio }, error, &stopped)) << "nothing is committed once a stop was asked for";
    }
    EXPECT_EQ ((temp / "a.wav").loadFileAsString(), "old audio");

    {
        StagedFile audio (temp / "a.wav"), picture (temp / "sub/a.png");
        write (audio, "new audio");
        write (picture, "new picture");
        juce::String error;
        EXPECT_TRUE (commitTogether ({ &audio, &picture }, error)) << error;
    }
    EXPECT_EQ ((temp / "a.wav").loadFileAsString(), "new audio");
    EXPECT_EQ ((temp / "sub/a.png").loadFileAsString(), "new picture");
    EXPECT_EQ (namesUnder (temp.dir), (juce::StringArray{ "a-dry.wav", "a.wav", "sub", "sub/a.png" }));
}

TEST (DemoLoop, StreamsTheSameLoopInAnyBlockSizeAtAnyLength)
{
    // An hour at the highest rate is more samples than an int counts, and is
    // never held in memory: only its length is known up front.
    EXPECT_EQ (DemoLoop (768000.0, 3600.0).getLength(), juce::int64{ 768000 } * 3600);

    const auto whole = makeDemoLoop (44100.0, 3.0);
    ASSERT_EQ (whole.getNumSamples(), 132300);
    EXPECT_GT (whole.getRMSLevel (0, 0, whole.getNumSamples()), 0.05f);
    EXPECT_LT (whole.getMagnitude (0, whole.getNumSamples()), 0.9f);

    for (const auto blockSize : { 1, 511, 4096 })
    {
        SCOPED_TRACE (blockSize);
        DemoLoop loop (44100.0, 3.0);
        juce::AudioBuffer<float> block (2, blockSize);
        for (juce::int64 start = 0; start < loop.getLength(); start += blockSize)
        {
            const auto n = static_cast<int> (std::min<juce::int64> (blockSize, loop.getLength() - start));
            loop.render (block, start, n);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (block.getSample (ch, i), whole.getSample (ch, static_cast<int> (start) + i)) << ch << " " << start + i;
        }
    }
}

TEST (RenderPicture, AnyTempoAndLengthDrawsTheGridInBoundedTime)
{
    struct Case
    {
        double bpm, sampleRate, seconds;
    };
    const Case cases[] = { { 998.9, 8000.0, 3600.0 }, { 1.0e12, 8000.0, 3600.0 }, { 1.0e-300, 48000.0, 1.0 }, { 120.0, 768000.0, 3600.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bpm);
        const auto total = static_cast<juce::int64> (c.sampleRate * c.seconds);
        RenderPicture picture (total, c.sampleRate);
        RenderPicture::Labels labels;
        labels.transport.bpm = c.bpm;
        labels.stepQuarterNotes = 0.25;
        labels.inputSamples = total;

        const auto began = std::chrono::steady_clock::now();
        const auto image = picture.draw (labels);
        EXPECT_TRUE (image.isValid());
        EXPECT_LT (std::chrono::steady_clock::now() - began, std::chrono::seconds (10));
    }
}
