// tesk-render as a user runs it: a child process with arguments, checked by
// its exit code, its one-line errors and the files it writes.

#include "HostFixture.h"

#include <host/AudioFiles.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <pty.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    using Run = ProcessRun;

    // Puts the built tool's path in front, so callers pass just the options that follow it. Tests
    // judge the returned run by its exit code and by one output text that holds reports and error
    // lines alike.
    Run runTool (const juce::StringArray& arguments)
    {
        juce::StringArray command { renderTool().getFullPathName() };
        command.addArray (arguments);
        return runProcess (command, 60000);
    }

    // Scratch folder tied to a test's scope: the destructor also runs when an ASSERT leaves the
    // test early. deleteRecursively does not follow symbolic links by default, so tests may link
    // to folders from inside it without the link targets being emptied.
    struct TempFolder
    {
        // createTempFile just picks an unused name and creates nothing on disk; the constructor
        // then turns that name into a folder.
        juce::File dir = juce::File::createTempFile ("tesk-render-test");
        TempFolder() { dir.createDirectory(); }
        ~TempFolder() { dir.deleteRecursively(); }
        // The name may hold subfolders, as in "in/a.wav". Nothing is created here, so the parent
        // has to exist, or be made by writeAudio, before the file is written.
        juce::File operator/ (const char* name) const { return dir.getChildFile (name); }
    };

    // For inputs that must come back bit for bit: samples are stored as floats at a fixed 44.1
    // kHz. A failed write is recorded with EXPECT, since gtest's ASSERT macros need a function
    // that returns void; the test then goes on with the file as it is.
    juce::File writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
    {
        juce::String error;
        EXPECT_TRUE (tesk::host::writeWavFloat (file, audio, 44100.0, error)) << error;
        return file;
    }

    /** Writes audio with one of JUCE's writers: the file's extension picks the format. */
    juce::File writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, int bits = 16, double rate = 44100.0)
    {
        // The comparison is case-sensitive and any extension not listed falls through to WAV, so a
        // misspelt name gives a WAV under that name rather than an error.
        std::unique_ptr<juce::AudioFormat> format;
        const auto ext = file.getFileExtension();
        if (ext == ".aiff")       format = std::make_unique<juce::AiffAudioFormat>();
        else if (ext == ".flac")  format = std::make_unique<juce::FlacAudioFormat>();
        else if (ext == ".ogg")   format = std::make_unique<juce::OggVorbisAudioFormat>();
        else                      format = std::make_unique<juce::WavAudioFormat>();

        // Lets callers name a file in a folder that does not exist yet, such as stems/sub/fx.wav,
        // without creating the folder first.
        file.getParentDirectory().createDirectory();
        // A JUCE file output stream on an existing file starts at its end, so without this a
        // second write to the same name would append to the old audio.
        file.deleteFile();
        auto stream = file.createOutputStream();
        // Ogg's quality index 5 of its list is a middle setting; the others ignore it.
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(),
                                                                                  bits, {}, ext == ".ogg" ? 5 : 0));
        // The writer is null when the format refuses the combination of rate, channels and depth.
        // The stream then still belongs to the unique_ptr and is closed by the early return.
        EXPECT_NE (writer, nullptr) << file.getFullPathName();
        if (writer == nullptr)
            return file;
        // On success the writer has taken over the stream and deletes it, so the unique_ptr has to
        // let go or the stream would be deleted twice.
        stream.release();
        // The header's final lengths are written when the writer is destroyed. That happens as
        // this function returns, so the file is complete by the time the caller sees it.
        EXPECT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
        return file;
    }

    // Reads a whole file back as float samples, with its rate stored through the pointer when one
    // is given. In spite of the name of the host function it calls, the tests also pass it AIFF,
    // FLAC and Ogg files.
    juce::AudioBuffer<float> readAudio (const juce::File& file, double* rate = nullptr)
    {
        juce::AudioBuffer<float> audio;
        double sampleRate = 0.0;
        juce::String error;
        // A failure is recorded but does not stop the test, because a value must be returned;
        // callers that go on to compare then also fail on the buffer's size.
        EXPECT_TRUE (tesk::host::readWav (file, audio, sampleRate, error)) << error;
        if (rate != nullptr)
            *rate = sampleRate;
        return audio;
    }

    /** A short tone burst every 50 ms: plenty of edges for a gate. */
    juce::AudioBuffer<float> makeBursts (int channels, int samples, float amplitude = 0.5f)
    {
        // The result depends on nothing but the arguments, so calling this again with the same
        // ones gives identical samples.
        juce::AudioBuffer<float> buffer (channels, samples);
        // The level alternates every 2205 samples, 50 ms at 44.1 kHz: samples 0 to 2204 play at
        // the full amplitude, 2205 to 4409 at 0.3 of it, then full again. Each channel is shifted
        // by one radian, so swapped or duplicated channels show up in a comparison.
        for (int i = 0; i < samples; ++i)
            for (int ch = 0; ch < channels; ++ch)
                buffer.setSample (ch, i, amplitude * std::sin (0.07f * (float) i + (float) ch) * ((i / 2205) % 2 == 0 ? 1.0f : 0.3f));
        return buffer;
    }

    // Lists files at any depth as paths relative to the folder. Hidden files are included, so
    // leftover temporary files are seen even under a dotted name. Folders are not listed
    // themselves and linked folders are not entered. An empty or missing folder gives an empty
    // list.
    juce::StringArray filesUnder (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
            names.add (f.getRelativePathFrom (folder));
        // Directory order depends on the file system, so the names are sorted, case-sensitively.
        // Lists compared with the result must be in the same order, for example "bass.png" before
        // "bass.wav".
        names.sort (false);
        return names;
    }

    // Exact comparison without a tolerance. The ASSERTs leave this helper alone, not the calling
    // test, so a loop over cases carries on with its next case after a mismatch.
    void expectSameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, const juce::String& what)
    {
        // Both sizes are checked before any sample is read, so the loops below cannot index past
        // the end of the second buffer.
        ASSERT_EQ (a.getNumChannels(), b.getNumChannels()) << what;
        ASSERT_EQ (a.getNumSamples(), b.getNumSamples()) << what;
        // Stops at the first differing sample; otherwise one wrong gain would print a failure for
        // every sample that follows.
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
                ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << what << " channel " << ch << " sample " << i;
    }
}

TEST (RenderTool, InfoPrintsTheClassTableAndParametersAsJson)
{
    const auto run = runTool ({ "--info" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto json = juce::JSON::parse (run.output);
    // getArray returns null when the value is missing or not an array, which is also what happens
    // when the output is not JSON at all. The pointer refers into json, so json has to outlive it.
    const auto* classes = json["factory"]["classes"].getArray();
    ASSERT_NE (classes, nullptr) << run.output;
    // ASSERT rather than EXPECT, because entries 0 and 2 are read by index right after.
    ASSERT_EQ (classes->size(), 3);
    EXPECT_EQ ((*classes)[0]["category"].toString(), "Audio Module Class");
    EXPECT_EQ ((*classes)[0]["sdkVersion"].toString(), "VST 3.7.12");
    EXPECT_EQ ((*classes)[2]["subCategories"].toString(), "");

    const auto* parameters = json["parameters"].getArray();
    ASSERT_NE (parameters, nullptr);
    // The position of a parameter in this list is part of what is tested: a parameter inserted
    // among the first ones would shift the indices below and fail here.
    ASSERT_EQ (parameters->size(), 12);
    EXPECT_EQ ((*parameters)[7]["name"].toString(), "Output");
    // Defaults are compared as the text shown to a user, "0.0" or "SONG", while numSteps is
    // compared as a number.
    EXPECT_EQ ((*parameters)[7]["default"].toString(), "0.0");
    EXPECT_EQ ((*parameters)[0]["numSteps"], juce::var (6));
    EXPECT_TRUE ((*parameters)[8]["isBypass"]);

    // The later parameters, after the first nine.
    EXPECT_EQ ((*parameters)[9]["name"].toString(), "Anchor");
    EXPECT_EQ ((*parameters)[9]["default"].toString(), "SONG");
    EXPECT_EQ ((*parameters)[10]["name"].toString(), "Rate Extra");
    EXPECT_EQ ((*parameters)[10]["default"].toString(), "OFF");
    EXPECT_EQ ((*parameters)[10]["numSteps"], juce::var (6));
    EXPECT_EQ ((*parameters)[11]["name"].toString(), "Custom Pattern");
    EXPECT_EQ ((*parameters)[11]["numSteps"], juce::var (2));
}

TEST (RenderTool, StepsChooseCustomWithTheirLevelsInBothFormatsAndThePictureShowsThem)
{
    // A constant input through square openings a whole 1/16 long (5512.5 samples at
    // 120 BPM and 44.1 kHz): the output over the input is each step's level.
    TempFolder temp;
    // Eight steps of 5512.5 samples are 44 100 samples, and 8 * 5513 = 44 104 covers them. A
    // pattern of four steps therefore plays twice, which also checks that it repeats.
    juce::AudioBuffer<float> dc (2, 8 * 5513);     // stereo: the LV2's ports are
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < dc.getNumSamples(); ++i)
            dc.setSample (ch, i, 0.5f);
    const auto input = writeWav (temp / "dc.wav", dc);
    // Options common to all the renders below. With the same input and the same shape, two outputs
    // can differ just by the step levels or by where the settings came from.
    const juce::StringArray square { "--in", input.getFullPathName(), "--set", "rate=3", "--set", "shape=1", "--set", "length=1", "--quiet" };

    // Runs the tool with the common options plus extra ones and returns the audio it wrote. Each
    // call needs its own file name, as later calls read the state file and pictures that earlier
    // ones left in the folder.
    const auto render = [&] (const char* name, const juce::StringArray& extra)
    {
        auto args = square;
        args.addArray ({ "--out", (temp / name).getFullPathName() });
        args.addArray (extra);
        const auto run = runTool (args);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return readAudio (temp / name);
    };

    // This render comes first because it also writes custom.state, which the "restored.wav" render
    // loads further down.
    const auto custom = render ("custom.wav", { "--steps", "1 0 .5 0", "--save-state", (temp / "custom.state").getFullPathName(),
                                                "--png", (temp / "custom.png").getFullPathName() });
    const float levels[] = { 1.0f, 0.0f, 0.5f, 0.0f };
    // Each reading lies about 4000 samples into its step, well clear of the edges: step 0 at
    // sample 4000, step 7 at 42 584, where that step runs from 38 587.5 to 44 100. Dividing by the
    // constant 0.5 input leaves the gain, so step 2 must read 0.5 and step 3 must read 0.
    for (int step = 0; step < 8; ++step)
        EXPECT_NEAR (custom.getSample (0, step * 5512 + 4000) / 0.5f, levels[step % 4], 1.0e-3f) << "step " << step;

    // The levels are separated by commas here, with a stray blank, and by blanks in the render
    // above; both spellings must parse to the same four levels. The samples must match exactly
    // across the two plug-in formats.
    expectSameAudio (render ("lv2.wav", { "--steps", "1,0, .5,0", "--plugin", juce::String (TESK_TEST_LV2) }), custom, "the LV2");
    // No --steps here: the pattern and its levels have to come from the saved state alone.
    expectSameAudio (render ("restored.wav", { "--load-state", (temp / "custom.state").getFullPathName() }), custom, "the saved state");

    // Full steps at level 1 sound as STRAIGHT does; only the picture tells them apart.
    const auto full = render ("full.wav", { "--steps", "1 1 1 1", "--png", (temp / "full.png").getFullPathName() });
    // The same options without --steps. Its audio must equal the full-step render's, so the
    // pictures are what remains to tell the two apart.
    const auto plain = render ("plain.wav", { "--png", (temp / "plain.png").getFullPathName() });
    expectSameAudio (full, plain, "CUSTOM's full steps against STRAIGHT");
    // Below the caption (which names the changed parameter), the input lane differs
    // only by the step bars drawn under the gain.
    const auto fullPicture = juce::ImageFileFormat::loadFrom (temp / "full.png");
    const auto plainPicture = juce::ImageFileFormat::loadFrom (temp / "plain.png");
    // Both must have loaded before pixels are compared; an invalid image has no width, so the loop
    // would count nothing and hide the real cause.
    ASSERT_TRUE (fullPicture.isValid() && plainPicture.isValid());
    // Counts differing pixels in rows 200 to 339. More than 100 000 over these 140 rows means over
    // 714 changed pixels in an average row, which takes filled bars rather than a thin line or a
    // label.
    int differing = 0;
    for (int y = 200; y < 340; ++y)
        for (int x = 0; x < fullPicture.getWidth(); ++x)
            differing += fullPicture.getPixelAt (x, y) != plainPicture.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 100000) << "the steps are drawn under the gain";

    // One value for each way a level list can be wrong: no level at all, above and below the
    // range, a word, a bad item after good ones, and texts such as "nan" and "0x1" that C's number
    // parsers would accept.
    for (const auto* bad : { "", "2", "-0.5", "a", "1 0 x", "nan", "0x1" })
    {
        const auto run = runTool ({ "--steps", bad, "--out", (temp / "bad.wav").getFullPathName() });
        // Exit code 2 marks a command line that makes no sense; a render that was attempted and
        // failed gives 1 in the tests below.
        EXPECT_EQ (run.exitCode, 2) << bad << ": " << run.output;
        EXPECT_TRUE (run.output.contains ("--steps takes 1 to 32 levels from 0 to 1")) << run.output;
    }
    // Both sides of the limit: 33 levels are refused and 32 are accepted. The repeated text ends
    // in a blank, so a trailing separator must not count as another level.
    EXPECT_EQ (runTool ({ "--steps", juce::String::repeatedString ("1 ", 33), "--out", (temp / "bad.wav").getFullPathName() }).exitCode, 2);
    EXPECT_EQ (runTool ({ "--steps", juce::String::repeatedString ("1 ", 32), "--seconds", "1", "--quiet",
                          "--out", (temp / "many.wav").getFullPathName() }).exitCode, 0);
}

TEST (RenderTool, RendersMonoFilesMonoAndWritesExactFloatSamples)
{
    TempFolder temp;
    // makeNoise must return the same samples for the same arguments: the test calls it again
    // further down to get the expected signal instead of reading this file back.
    const auto input = writeWav (temp / "in.wav", makeNoise (1, 22050, 0.5f));
    const auto out = temp / "out.wav";

    // The gain of -6 is there to be ignored: if bypass failed to hold, the output would no longer
    // match the input. With blocks of 100, the 22 050 samples end in a half block of 50, so the
    // short last block is covered too.
    const auto run = runTool ({ "--in", input.getFullPathName(), "--out", out.getFullPathName(),
                                "--set", "bypass=1", "--set", "gain=-6", "--block", "100", "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // With --quiet a successful run prints nothing at all, on either stream the helper collects.
    EXPECT_TRUE (run.output.isEmpty()) << run.output;

    juce::AudioBuffer<float> rendered;
    double sampleRate = 0.0;
    juce::String error;
    ASSERT_TRUE (tesk::host::readWav (out, rendered, sampleRate, error)) << error;
    EXPECT_EQ (sampleRate, 44100.0);
    // A mono input must not come out as stereo; this also guards the reads of channel 0 below.
    ASSERT_EQ (rendered.getNumChannels(), 1);
    ASSERT_EQ (rendered.getNumSamples(), 22050);

    // Bypass was set before the render prepared the plug-in, so it holds from the
    // first sample: the float WAV holds the input bit for bit.
    const auto dry = makeNoise (1, 22050, 0.5f);
    // Stops at the first sample that differs and prints its index: an index of 0 or a block
    // boundary points to a different cause than one in the middle of a block.
    for (int i = 0; i < 22050; ++i)
        ASSERT_EQ (rendered.getSample (0, i), dry.getSample (0, i)) << i;
}

TEST (RenderTool, DemoRenderWritesAudioAndAPicture)
{
    TempFolder temp;
    // No --in, so the tool renders its built-in demo. --dry-out keeps the demo before the effect,
    // which gives the levels below something to compare with.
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
    // Two seconds at the demo's default rate of 48 kHz: 2 * 48 000 = 96 000 samples.
    EXPECT_EQ (wet.getNumSamples(), 96000);
    // The dry level is checked on its own first: a silent demo would make the comparison that
    // follows meaningless.
    EXPECT_GT (dry.getRMSLevel (0, 0, 96000), 0.05f);
    EXPECT_LT (wet.getRMSLevel (0, 0, 96000), dry.getRMSLevel (0, 0, 96000)) << "the gate removes energy";

    const auto picture = juce::ImageFileFormat::loadFrom (temp / "demo.png");
    ASSERT_TRUE (picture.isValid());

    // The gain curve (from the probe instance) is drawn in yellow over the input lane, nowhere else.
    const auto yellowPixels = [&picture] (int fromY, int toY)
    {
        // A pixel counts as yellow when red is above 200, green above 170 and blue below 130. The
        // ranges are loose so that antialiased edges of the curve still count.
        int n = 0;
        for (int y = fromY; y < toY; ++y)
            for (int x = 0; x < picture.getWidth(); ++x)
            {
                const auto c = picture.getPixelAt (x, y);
                n += (c.getRed() > 200 && c.getGreen() > 170 && c.getBlue() < 130) ? 1 : 0;
            }
        return n;
    };
    // The upper half must hold the curve and the lower two fifths must not. The band between them
    // is left out: in a picture 500 rows high, rows 0 to 249 and 300 to 499 are examined.
    EXPECT_GT (yellowPixels (0, picture.getHeight() / 2), 500);
    EXPECT_EQ (yellowPixels (picture.getHeight() * 3 / 5, picture.getHeight()), 0) << "the output lane has no gain curve";
}

TEST (RenderTool, FailuresExitNonZeroWithOneLineAndLeaveOutputsAlone)
{
    TempFolder temp;
    const auto goodInput = writeWav (temp / "in.wav", makeNoise (2, 4410, 0.5f));
    const auto notWav = temp / "notes.txt";
    // One text file serves several cases: as a module, an input and a preset that cannot be read,
    // and as the "folder" of an output path, which cannot be created because its parent is a file.
    notWav.replaceWithText ("not audio");
    const auto existing = temp / "keep.wav";
    // Plain text is enough as the old output, since a failing run must not touch it, and as text
    // it is easy to compare after each case.
    existing.replaceWithText ("previous render");

    // expect is a fragment of the error line, long enough to show that the run failed for the
    // intended reason and not for some other one.
    struct Case { const char* what; juce::StringArray args; const char* expect; };
    // Apart from its one mistake, each command is meant to be valid, so the failure can be put
    // down to that mistake. Range limits are tested at or just past the edge where possible:
    // 768001 for the rate, 3601 for the length, and 999 for the tempo, where the limit itself is
    // excluded.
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
        { "--out with two inputs", { "--in", goodInput.getFullPathName(), "--in", goodInput.getFullPathName(), "--out", existing.getFullPathName() }, "--out-dir" },
        { "--out and --out-dir", { "--in", goodInput.getFullPathName(), "--out", existing.getFullPathName(), "--out-dir", temp.dir.getFullPathName() }, "not both" },
        { "bad format", { "--in", goodInput.getFullPathName(), "--out", existing.getFullPathName(), "--format", "mp3" }, "--format" },
        { "format and name disagree", { "--in", goodInput.getFullPathName(), "--out", existing.getFullPathName(), "--format", "flac" }, ".flac" },
        { "bad job count", { "--in", goodInput.getFullPathName(), "--out", existing.getFullPathName(), "-j", "0" }, "--jobs" },
        { "--png without a file", { "--in", goodInput.getFullPathName(), "--out", existing.getFullPathName(), "--png" }, "--png" },
        { "picture over the audio", { "--in", goodInput.getFullPathName(), "--out", existing.getFullPathName(), "--png", existing.getFullPathName() }, "a .png name" },
        { "side-chain missing", { "--in", goodInput.getFullPathName(), "--out", existing.getFullPathName(), "--sidechain", (temp / "no.wav").getFullPathName() }, "side-chain" },
        { "state over the audio", { "--in", goodInput.getFullPathName(), "--out", existing.getFullPathName(), "--save-state", existing.getFullPathName() }, "two outputs" },
        { "an AIFF name", { "--in", goodInput.getFullPathName(), "--out", existing.withFileExtension (".aiff").getFullPathName() }, "a .aiff file" },
        { "an MP3 name for FLAC", { "--in", goodInput.getFullPathName(), "--out", existing.withFileExtension (".mp3").getFullPathName(), "--format", "flac" }, "a .mp3 file" },
        { "tempo beyond any transport", { "--out", existing.getFullPathName(), "--png", (temp / "p.png").getFullPathName(), "--bpm", "1e12" }, "--bpm must be above 1 and below 999" },
        { "tempo the plug-in would not follow", { "--out", existing.getFullPathName(), "--bpm", "999" }, "--bpm" },
        { "a number too long for any reader", { "--out", existing.getFullPathName(), "--bpm", "99999999999999999999999999999999999999" }, "--bpm" },
        { "position beyond the step clock", { "--out", existing.getFullPathName(), "--start-ppq", "1e12" }, "--start-ppq" },
        { "demo rate too high", { "--out", existing.getFullPathName(), "--sample-rate", "768001" }, "--sample-rate" },
        { "demo too long", { "--out", existing.getFullPathName(), "--seconds", "3601" }, "--seconds" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = runTool (c.args);
        EXPECT_NE (run.exitCode, 0);
        // The final newline is trimmed first, so that one printed line counts as one whether or
        // not it ends in a newline.
        const auto lines = juce::StringArray::fromLines (run.output.trimEnd());
        EXPECT_EQ (lines.size(), 1) << run.output;
        EXPECT_TRUE (run.output.startsWith ("tesk-render: error: ")) << run.output;
        EXPECT_TRUE (run.output.contains (c.expect)) << run.output;
        // Checked after each case, so the first case that damages the file is the one named in the
        // trace; the cases after it would then fail here as well.
        EXPECT_EQ (existing.loadFileAsString(), "previous render") << "a failed run leaves the old output in place";
    }
}

namespace
{
    /** A file system of its own, 256 KB of memory (tmpfs), for a disk that fills up; unmounted at the end. */
    struct SmallDisk
    {
        // Mounting can fail for lack of rights. That is not an error here: mounted stays false,
        // whyNot holds the system's reason, and the test must look at mounted before it relies on
        // the size limit.
        explicit SmallDisk (const juce::File& folder) : dir (folder)
        {
            dir.createDirectory();
            // errno is read straight after the failed call, before another library call can change
            // it.
            mounted = ::mount ("tmpfs", path(), "tmpfs", 0, "size=256k") == 0;
            if (! mounted)
                whyNot = std::strerror (errno);
        }

        // Must run before the surrounding TempFolder deletes its tree, so a SmallDisk is declared
        // after the TempFolder it lives in: locals are destroyed in reverse order. MNT_DETACH
        // takes the mount out of the tree even if something still has a file open on it.
        ~SmallDisk()
        {
            if (mounted)
                ::umount2 (path(), MNT_DETACH);
        }

        // The pointer refers to text held by dir, so it stays valid as long as this object lives
        // and dir is not changed.
        const char* path() const { return dir.getFullPathName().toRawUTF8(); }

        juce::int64 bytesFree() const
        {
            // f_bavail counts blocks of f_frsize bytes, hence the product. -1 means the query
            // failed; leaveFree then gets a negative fill for any request of 0 or more and returns
            // false.
            struct statvfs info {};
            return ::statvfs (path(), &info) == 0 ? static_cast<juce::int64> (info.f_bavail) * static_cast<juce::int64> (info.f_frsize) : -1;
        }

        /** Fills it up with a file of zeros but for bytes (a whole number of its pages). */
        bool leaveFree (juce::int64 bytes)
        {
            // The old filler goes first so that its space counts as free again; otherwise a second
            // call could not leave more room than the first one did.
            filler.deleteFile();
            // With 221 184 bytes free and 36 864 to be left, the filler gets 184 320 bytes, which
            // is 45 pages of 4096.
            const auto fill = bytesFree() - bytes;
            // More room was asked for than the disk has, which deleting the filler alone cannot
            // provide.
            if (fill < 0)
                return false;
            {
                // The inner block closes the stream before the free space is measured again; bytes
                // still in its buffer would not have been counted yet.
                juce::FileOutputStream out (filler);
                out.writeRepeatedByte (0, static_cast<size_t> (fill));
            }
            // tmpfs hands out whole pages, so a request that is not a multiple of the page size
            // ends up with a different figure and returns false here.
            return bytesFree() == bytes;
        }

        // dir has to stay ahead of filler: members are initialised in the order they are declared,
        // and filler's path is built from dir.
        juce::File dir, filler = dir.getChildFile ("filler");
        bool mounted = false;
        juce::String whyNot;
    };
}

TEST (RenderTool, ADiskThatFillsUpFailsTheJobAndKeepsEveryOldFile)
{
    TempFolder temp;
    SmallDisk disk (temp / "disk");
    // GTEST_SKIP returns from the test, so nothing below runs on an ordinary folder, where the
    // disk would never fill up.
    if (! disk.mounted)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here (" << disk.whyNot
                     << "; it takes root or CAP_SYS_ADMIN), so the full-disk render did not run";

    const auto full = [&disk] (const char* name) { return disk.dir.getChildFile (name); };
    // Written in the same job as the state or picture that does not fit. It has plenty of room
    // itself, so if it changes, the job replaced one of its files without the others.
    const auto elsewhere = temp / "elsewhere.wav"; // on the ordinary disk, written in the same job
    const auto elsewhereArg = elsewhere.getFullPathName();

    struct Case
    {
        const char* what;
        juce::File target;          // on the small disk
        juce::StringArray output;   // how the job writes it (and whatever else it writes)
        const char* error;
    };
    // The first two cases put the audio itself on the full disk; the other two put a side output
    // there and the audio elsewhere. The system's own reason must appear in the error, not just
    // the fact that writing failed.
    const Case cases[] = {
        { "WAV over a good WAV", full ("out.wav"), { "--out", full ("out.wav").getFullPathName() }, "cannot write output (No space left on device)" },
        { "FLAC over a good FLAC", full ("out.flac"), { "--out", full ("out.flac").getFullPathName() }, "cannot write output (No space left on device)" },
        { "the state, with the audio elsewhere", full ("a.state"), { "--out", elsewhereArg, "--save-state", full ("a.state").getFullPathName() }, "cannot write state (No space left on device)" },
        { "the picture, with the audio elsewhere", full ("a.png"), { "--out", elsewhereArg, "--png", full ("a.png").getFullPathName() }, "cannot write picture (No space left on device)" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Removes the last case's target and filler, so each case starts with the whole 256 KB for
        // its first, good render.
        for (const auto& f : disk.dir.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
            f.deleteFile();
        elsewhere.deleteFile();

        // A good render first, then the same over it on a disk one page short of
        // what it needs (36 864 bytes free for a 38 504-byte WAV): only the last
        // bytes, which the writers flush as they close, do not fit.
        auto good = juce::StringArray { "--seconds", "0.1", "--quiet" };
        // The same command is run twice, unchanged. The only difference between the run that must
        // succeed and the one that must fail is the space left on the disk.
        good.addArray (c.output);
        const auto first = runTool (good);
        ASSERT_EQ (first.exitCode, 0) << first.output;
        juce::MemoryBlock goodBytes, goodElsewhere;
        // This file has to exist, as its size decides how much room is left below. The load of the
        // other file is not asserted, because the first two cases never write it and its block
        // then stays empty.
        ASSERT_TRUE (c.target.loadFileAsData (goodBytes));
        elsewhere.loadFileAsData (goodElsewhere);

        constexpr juce::int64 kPage = 4096;
        // Rounds down to the largest whole number of pages that is smaller than the file. For the
        // WAV, 4800 frames * 2 channels * 4 bytes plus 104 bytes of header are 38 504, and 38 503
        // / 4096 = 9 pages, or 36 864 bytes. Subtracting 1 matters for exact multiples: 8192 bytes
        // leave 4096, not 8192. A file of one page or less leaves nothing.
        ASSERT_TRUE (disk.leaveFree (std::max<juce::int64> (0, (static_cast<juce::int64> (goodBytes.getSize()) - 1) / kPage * kPage))) << disk.bytesFree();
        const auto run = runTool (good);

        EXPECT_EQ (run.exitCode, 1) << run.output;
        // The message must name the file that did not fit, since a job can write several.
        EXPECT_TRUE (run.output.contains (c.error) && run.output.contains (c.target.getFileName())) << run.output;
        // No success line may be printed for a job whose files were not put in place, even though
        // the rendering itself went through.
        EXPECT_FALSE (run.output.contains ("rendered")) << run.output;
        // Fresh blocks for each case: loadFileAsData appends to what a block already holds.
        juce::MemoryBlock nowBytes, nowElsewhere;
        c.target.loadFileAsData (nowBytes);
        elsewhere.loadFileAsData (nowElsewhere);
        // (Sizes first: JUCE compares two empty blocks with a null pointer.)
        const auto same = [] (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
        { return a.getSize() == b.getSize() && (a.isEmpty() || a == b); };
        EXPECT_TRUE (same (nowBytes, goodBytes)) << "the old file stays, whole";
        EXPECT_TRUE (same (nowElsewhere, goodElsewhere)) << "the job's other files stay old too";
        // Sorted in the same way as filesUnder sorts, because the target's name may fall before
        // "filler" (a.png) or after it (out.wav).
        auto expected = juce::StringArray { c.target.getFileName(), "filler" };
        expected.sort (false);
        EXPECT_EQ (filesUnder (disk.dir), expected) << "no temporary file left";
    }
}

TEST (RenderTool, StreamedRenderEqualsTheWholeBufferRenderForEveryInputFormat)
{
    TempFolder temp;
    const auto source = makeBursts (2, 30000);
    // Option and value alternate, so the list can be passed to the tool as it is and also walked
    // in pairs to set up the plug-in in-process. Both renders take their settings from this one
    // place.
    const juce::StringArray settings { "--set", "rate=3", "--set", "swing=0.6", "--set", "humanize=0.5", "--set", "length=0.3" };

    struct Case { const char* name; int channels; int bits; };
    // Covers float, 24-bit and 16-bit samples, a lossy format, and one mono file. The depth
    // matters to the formats that store plain samples; for Ogg it does not set the quality.
    const Case cases[] = { { "float.wav", 2, 32 }, { "int24.aiff", 2, 24 }, { "mono16.flac", 1, 16 }, { "vorbis.ogg", 2, 16 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The mono case takes just the first channel of the stereo source.
        juce::AudioBuffer<float> audio (c.channels, source.getNumSamples());
        for (int ch = 0; ch < c.channels; ++ch)
            audio.copyFrom (ch, 0, source, ch, 0, source.getNumSamples());
        const auto input = writeAudio (temp / c.name, audio, c.bits);
        const auto out = temp.dir.getChildFile (juce::String (c.name) + ".out.wav");

        // Blocks of 333 do not divide the 30 000 samples: 90 full blocks make 29 970 and a last
        // one of 30 remains. The start position of 1.5 quarter notes makes an error in carrying
        // the position from block to block audible in the result.
        auto args = juce::StringArray { "--in", input.getFullPathName(), "--out", out.getFullPathName(), "--bpm", "132",
                                        "--start-ppq", "1.5", "--block", "333", "--quiet" };
        args.addArray (settings);
        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        // The reference: the decoded file rendered in one buffer by the same module in-process.
        double rate = 0.0;
        // Decodes the written file instead of reusing audio, because 16-bit storage and Vorbis
        // have already changed the samples. The tool sees the decoded ones, so the reference must
        // start from the same.
        auto expected = readAudio (input, &rate);
        juce::String error;
        // A new instance for each file, so no gate state or setting is carried over from the case
        // before.
        auto loaded = tesk::host::loadPlugin (builtBundle(), rate, 333, error);
        ASSERT_NE (loaded, nullptr) << error;
        ASSERT_TRUE (tesk::host::setChannelCount (*loaded->instance, c.channels));
        // Steps over one option and value pair at a time: settings[i] is "--set" and settings[i +
        // 1] is, for example, "swing=0.6", split at the first "=" into the parameter's id and its
        // text.
        for (int i = 0; i + 1 < settings.size(); i += 2)
        {
            const auto id = settings[i + 1].upToFirstOccurrenceOf ("=", false, false);
            ASSERT_TRUE (tesk::host::setParameterFromText (*loaded->instance, id, settings[i + 1].fromFirstOccurrenceOf ("=", false, false), error)) << error;
        }
        // These must repeat the values passed on the command line above: 132 BPM, start at 1.5 and
        // blocks of 333. A change in one place needs the same change in the other.
        tesk::host::RenderSettings render;
        render.sampleRate = rate;
        render.blockSize = 333;
        render.bpm = 132.0;
        render.startPpq = 1.5;
        tesk::host::renderInPlace (*loaded->instance, expected, render);

        // Exact equality, even though one side read and wrote the file piece by piece and the
        // other held all of it in memory.
        expectSameAudio (readAudio (out), expected, c.name);
    }
}

TEST (RenderTool, FolderOfMixedFormatsRendersSkipsBadFilesAndReports)
{
    TempFolder temp;
    const auto stems = temp / "stems";
    // The lengths all differ, so that an output written under the wrong name is caught by its
    // sample count below.
    writeAudio (stems.getChildFile ("drums.wav"), makeBursts (2, 8000), 24);
    writeAudio (stems.getChildFile ("bass.aiff"), makeBursts (2, 7000), 16);
    writeAudio (stems.getChildFile ("keys.flac"), makeBursts (2, 6000), 24);
    writeAudio (stems.getChildFile ("pad.ogg"), makeBursts (2, 9000), 16);
    writeAudio (stems.getChildFile ("vocal mono.wav"), makeBursts (1, 5000), 16);
    // Three inputs fail in different ways: too many channels, no samples, and data that does not
    // decode. Each has its own reason in the summary, so none of them may be reported as another.
    writeAudio (stems.getChildFile ("surround.wav"), makeBursts (4, 4000), 16);
    writeAudio (stems.getChildFile ("empty.wav"), juce::AudioBuffer<float> (2, 0), 16);
    // Begins with FLAC's own marker, so it looks like a FLAC file until the decoder reads on.
    stems.getChildFile ("broken.flac").replaceWithText ("fLaC and then nothing that decodes");
    stems.getChildFile ("notes.txt").replaceWithText ("not audio, not an input");
    writeAudio (stems.getChildFile ("sub").getChildFile ("fx.wav"), makeBursts (2, 3000), 16);

    const auto outDir = temp / "gated";
    // --png takes no name here: with --out-dir each output gets a picture named after it.
    const auto run = runTool ({ "--in", stems.getFullPathName(), "--out-dir", outDir.getFullPathName(), "--png", "--set", "rate=2" });
    EXPECT_EQ (run.exitCode, 1) << "a failed file makes the exit code non-zero\n" << run.output;

    // Every good file rendered, names kept, extension from the format; nothing
    // else in the folder: no output, picture or temporary file for the bad ones,
    // and no subfolder without --recursive.
    EXPECT_EQ (filesUnder (outDir), (juce::StringArray { "bass.png", "bass.wav", "drums.png", "drums.wav", "keys.png", "keys.wav",
                                                         "pad.png", "pad.wav", "vocal mono.png", "vocal mono.wav" })) << run.output;

    // The length of each output must equal that of its input, since --tail is not given.
    const std::pair<const char*, int> expected[] = { { "bass.wav", 7000 }, { "drums.wav", 8000 }, { "keys.wav", 6000 },
                                                     { "pad.wav", 9000 }, { "vocal mono.wav", 5000 } };
    for (const auto& [name, length] : expected)
    {
        const auto audio = readAudio (outDir.getChildFile (name));
        EXPECT_EQ (audio.getNumSamples(), length) << name;
        // "vocal mono.wav" is the one name that contains "mono"; that file must stay at one
        // channel and the others at two.
        EXPECT_EQ (audio.getNumChannels(), juce::String (name).contains ("mono") ? 1 : 2) << name;
        // Rules out a file of the right length that holds silence.
        EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 0.05f) << name;
    }

    // One error line per bad file, naming it, then the summary with the reasons.
    const auto lines = juce::StringArray::fromLines (run.output.trim());
    // Counts lines that begin as an error and contain the text. The summary can mention the same
    // words, but it does not start with the error prefix and so is not counted.
    const auto errorLines = [&] (const char* text)
    {
        int n = 0;
        for (const auto& l : lines)
            n += (l.startsWith ("tesk-render: error: ") && l.contains (text)) ? 1 : 0;
        return n;
    };
    EXPECT_EQ (errorLines ("surround.wav"), 1) << run.output;
    EXPECT_EQ (errorLines ("4-channel"), 1) << "other channel counts are refused, never cut to two\n" << run.output;
    EXPECT_EQ (errorLines ("empty.wav"), 1) << run.output;
    EXPECT_EQ (errorLines ("broken.flac"), 1) << run.output;
    // A text file found in the folder is passed over in silence. It is an error only when named as
    // the input itself, as in the failure cases above.
    EXPECT_EQ (errorLines ("notes.txt"), 0) << run.output;
    // Eight files are accounted for, five good and three bad. notes.txt and sub/fx.wav appear in
    // neither figure.
    EXPECT_TRUE (run.output.contains ("tesk-render: 5 rendered, 3 failed (")) << run.output;
    EXPECT_TRUE (run.output.contains ("1 empty")) << run.output;
    EXPECT_TRUE (run.output.contains ("1 unsupported channel count")) << run.output;
    EXPECT_TRUE (run.output.contains ("1 unreadable")) << run.output;
}

TEST (RenderTool, TwoJobsWriteExactlyWhatOneJobWrites)
{
    TempFolder temp;
    const auto stems = temp / "stems";
    // stem0 to stem2 go to the top folder, as an empty child name gives the folder itself, and
    // stem3 and stem4 go to sub. Lengths run from 6000 to 10 000 samples and stem1 is mono, so two
    // workers finish at different times and must cope with a change of channel count.
    for (int i = 0; i < 5; ++i)
        writeAudio (stems.getChildFile (i < 3 ? "" : "sub").getChildFile ("stem" + juce::String (i) + ".wav"),
                    makeBursts (i == 1 ? 1 : 2, 6000 + 1000 * i), 24);

    // humanize is turned fully up because random variation is what would most easily depend on
    // which worker took a file, or on what that worker rendered before.
    const juce::StringArray common { "--in", stems.getFullPathName(), "--recursive", "--png", "--set", "humanize=1",
                                     "--set", "pattern=4", "--format", "flac", "--tail", "--quiet" };
    auto one = common, two = common;
    one.addArray ({ "--out-dir", (temp / "one").getFullPathName(), "-j", "1" });
    two.addArray ({ "--out-dir", (temp / "two").getFullPathName(), "-j", "2" });

    const auto runOne = runTool (one);
    const auto runTwo = runTool (two);
    ASSERT_EQ (runOne.exitCode, 0) << runOne.output;
    ASSERT_EQ (runTwo.exitCode, 0) << runTwo.output;

    const auto names = filesUnder (temp / "one");
    // Five stems, each with one FLAC and one picture, make ten files.
    EXPECT_EQ (names.size(), 10) << names.joinIntoString (", ");
    EXPECT_TRUE (names.contains ("sub/stem4.flac")) << "--recursive keeps subfolders";
    EXPECT_EQ (filesUnder (temp / "two"), names);

    for (const auto& name : names)
    {
        // Compares the raw bytes of audio and pictures alike, which is stricter than comparing
        // decoded samples: headers have to match too.
        juce::MemoryBlock a, b;
        (temp / "one").getChildFile (name).loadFileAsData (a);
        (temp / "two").getChildFile (name).loadFileAsData (b);
        // Makes sure there is something to compare; two files that are both empty or missing would
        // otherwise count as equal.
        EXPECT_GT (a.getSize(), 100u) << name;
        EXPECT_TRUE (a == b) << name << " differs between -j 1 and -j 2";
    }
}

TEST (RenderTool, TailAddsThePluginsReportedTail)
{
    TempFolder temp;
    const auto input = writeAudio (temp / "in.wav", makeBursts (2, 10000), 16);

    struct Case { const char* what; juce::StringArray extra; int expectedLength; };
    // The expected lengths follow from the input's 44.1 kHz: 0.25 s are 11 025 samples, which
    // gives 21 025 in all. The side-chain effect reports 100 samples, so its file shows that the
    // length comes from the plug-in and is not fixed in the tool.
    const Case cases[] = {
        { "no tail", {}, 10000 },
        { "Tesk's 0.25 s", { "--tail" }, 10000 + 11025 },
       #ifdef TESK_TEST_SIDECHAIN_VST3
        { "the side-chain effect's 100 samples", { "--tail", "--plugin", TESK_TEST_SIDECHAIN_VST3 }, 10100 },
       #endif
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The same name is used for each case, so an output also replaces the longer or shorter
        // one from the case before.
        const auto out = temp / "out.wav";
        auto args = juce::StringArray { "--in", input.getFullPathName(), "--out", out.getFullPathName(), "--quiet" };
        args.addArray (c.extra);
        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto audio = readAudio (out);
        EXPECT_EQ (audio.getNumSamples(), c.expectedLength);
    }
}

TEST (RenderTool, NeverOverwritesAFileItReads)
{
    TempFolder temp;
    const auto stems = temp / "stems";
    const auto input = writeAudio (stems.getChildFile ("loop.wav"), makeBursts (2, 4000), 16);
    juce::MemoryBlock original;
    input.loadFileAsData (original);
    const auto link = temp / "link.wav";
    // The link has a different path but leads to the same file, so comparing the two paths as text
    // would not notice that the input is about to be replaced.
    ASSERT_TRUE (input.createSymbolicLink (link, true));
    const auto preset = temp / "Mine.xml";
    const juce::String presetText ("<TeskState presetName=\"Mine\"><PARAM id=\"rate\" value=\"2\"/></TeskState>");
    preset.replaceWithText (presetText);
    const auto state = temp / "mine.state";
    // A real state file is needed: with an invalid one, the last case could fail while loading and
    // never reach the check that is being tested.
    ASSERT_EQ (runTool ({ "--seconds", "1", "--out", (temp / "demo.wav").getFullPathName(), "--save-state", state.getFullPathName(), "--quiet" }).exitCode, 0);
    juce::MemoryBlock stateBytes;
    state.loadFileAsData (stateBytes);

    struct Case { const char* what; juce::StringArray args; };
    // In the --out-dir case no output is named at all: the name kept from the input, loop.wav, is
    // what leads back to the file being read.
    const Case cases[] = {
        { "--out is the input", { "--in", input.getFullPathName(), "--out", input.getFullPathName() } },
        { "--out links to the input", { "--in", input.getFullPathName(), "--out", link.getFullPathName() } },
        { "--dry-out is the input", { "--in", input.getFullPathName(), "--out", (temp / "x.wav").getFullPathName(), "--dry-out", input.getFullPathName() } },
        { "--out-dir is the input folder", { "--in", stems.getFullPathName(), "--out-dir", stems.getFullPathName() } },
        { "--save-state is the input", { "--in", input.getFullPathName(), "--out", (temp / "x.wav").getFullPathName(), "--save-state", input.getFullPathName() } },
        { "--save-state is the preset read", { "--in", input.getFullPathName(), "--out", (temp / "x.wav").getFullPathName(), "--preset", preset.getFullPathName(), "--save-state", preset.getFullPathName() } },
        { "--save-state is the state loaded", { "--in", input.getFullPathName(), "--out", (temp / "x.wav").getFullPathName(), "--load-state", state.getFullPathName(), "--save-state", state.getFullPathName() } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = runTool (c.args);
        EXPECT_NE (run.exitCode, 0);
        EXPECT_TRUE (run.output.contains ("refusing to overwrite an input")) << run.output;
        // loadFileAsData appends, so these blocks are declared inside the loop; kept outside, the
        // second case would compare two copies with one.
        juce::MemoryBlock now, stateNow;
        input.loadFileAsData (now);
        // The input, the preset and the state are all compared after each case, not just the one
        // that case aims at.
        EXPECT_TRUE (now == original);
        EXPECT_EQ (preset.loadFileAsString(), presetText);
        state.loadFileAsData (stateNow);
        EXPECT_TRUE (stateNow == stateBytes);
        EXPECT_EQ (filesUnder (stems), juce::StringArray { "loop.wav" }) << "no temporary file left behind";
    }
}

#ifdef TESK_TEST_SIDECHAIN_VST3
TEST (RenderTool, PluginsWithASideInputRunWithItOffFedSilenceOrFedAFile)
{
    TempFolder temp;
    const auto main = makeBursts (2, 6000);
    const auto input = writeAudio (temp / "main.wav", main, 32);
    // Deliberately mono and shorter than the main input, 4000 samples against 6000, so that the
    // spreading to both channels and the end of the side signal are both exercised.
    juce::AudioBuffer<float> side (1, 4000);
    for (int i = 0; i < side.getNumSamples(); ++i)
        side.setSample (0, i, 0.25f * std::cos (0.013f * (float) i));
    // Stored as 32-bit floats, like the main file, so the sums computed below can be compared
    // exactly.
    const auto sideFile = writeAudio (temp / "side.wav", side, 32);

    struct Case { const char* what; const char* plugin; bool feedSide; const char* report; };
    // Two test effects, each run with and without a side file. The report column is the note the
    // tool must print about the inputs it did not feed.
    const Case cases[] = {
        { "side input switched off", TESK_TEST_SIDECHAIN_VST3, false, "other buses disabled" },
        { "side input that cannot be switched off gets silence", TESK_TEST_SIDECHAIN_STRICT_VST3, false, "other buses fed silence" },
        { "--sidechain feeds the side input", TESK_TEST_SIDECHAIN_VST3, true, "" },
        { "--sidechain into the strict one too", TESK_TEST_SIDECHAIN_STRICT_VST3, true, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto out = temp / "out.wav";
        // --quiet is left out on purpose, since the note about the other buses is part of what is
        // checked.
        auto args = juce::StringArray { "--plugin", c.plugin, "--in", input.getFullPathName(), "--out", out.getFullPathName() };
        if (c.feedSide)
            args.addArray ({ "--sidechain", sideFile.getFullPathName() });
        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (run.output.contains (c.report)) << run.output;

        // The effect adds its side input to the main one; the mono side-chain
        // feeds both channels and is silent after it ends.
        auto expected = main;
        // Samples 0 to 3999 become main plus side on both channels; 4000 to 5999 stay as the main
        // input.
        if (c.feedSide)
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < side.getNumSamples(); ++i)
                    expected.setSample (ch, i, main.getSample (ch, i) + side.getSample (0, i));
        expectSameAudio (readAudio (out), expected, c.what);
    }

    // Tesk has no side input: asking to feed one is an error, not a silent no-op.
    const auto run = runTool ({ "--in", input.getFullPathName(), "--out", (temp / "t.wav").getFullPathName(), "--sidechain", sideFile.getFullPathName() });
    EXPECT_NE (run.exitCode, 0);
    EXPECT_TRUE (run.output.contains ("has no side input")) << run.output;
}
#endif

namespace
{
    /** Runs the tool with standard output and error on a pseudo-terminal, as in a user's shell. */
    Run runToolOnTerminal (const juce::StringArray& arguments)
    {
        // words owns the characters and argv points into them, so words has to be complete before
        // the first pointer is taken and must not change afterwards.
        std::vector<std::string> words { renderTool().getFullPathName().toStdString() };
        for (const auto& a : arguments)
            words.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back (w.data());
        // execv finds the end of the list by this null pointer.
        argv.push_back (nullptr);

        Run run;
        int terminal = -1;
        // The child gets the terminal as its standard input, output and error, so what the tool
        // prints for a user at a shell arrives here through one descriptor.
        const auto pid = forkpty (&terminal, nullptr, nullptr, nullptr);
        // No child was made, so there is nothing to read or wait for; the caller gets a run with
        // no output.
        if (pid < 0)
            return run;
        if (pid == 0)
        {
            execv (argv[0], argv.data());
            // Reached only if execv failed. _exit leaves at once, without running the test
            // program's own cleanup in the copied process; 127 is the shell's code for a command
            // that could not be run.
            _exit (127);
        }

        char buffer[4096];
        for (;;)
        {
            // Reading goes on until the terminal is closed, before waiting for the child: if
            // nobody emptied the terminal, a child with much to print would block and never exit.
            const auto n = read (terminal, buffer, sizeof (buffer));
            if (n <= 0)
                break;      // the child closed the terminal (EIO on Linux)
            run.output += juce::String::fromUTF8 (buffer, static_cast<int> (n));
        }
        close (terminal);

        int status = 0;
        waitpid (pid, &status, 0);
        // A child ended by a signal has no exit code and is reported as -1, which no test
        // expecting 0 can mistake for success.
        run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        return run;
    }
}

TEST (RenderTool, ShowsProgressBarsOnATerminalAndPlainLinesOtherwise)
{
    TempFolder temp;
    const auto stems = temp / "stems";
    // Long enough (with the picture's probe instance) to be drawn running at least once.
    writeAudio (stems.getChildFile ("one.wav"), makeBursts (2, 400000), 16);
    writeAudio (stems.getChildFile ("two.wav"), makeBursts (2, 20000), 16);

    const auto onTerminal = runToolOnTerminal ({ "--in", stems.getFullPathName(), "--out-dir", (temp / "a").getFullPathName(), "--png" });
    ASSERT_EQ (onTerminal.exitCode, 0) << onTerminal.output;
    EXPECT_TRUE (onTerminal.output.contains ("\x1b[")) << "the bars are redrawn in place\n" << onTerminal.output;
    EXPECT_TRUE (onTerminal.output.contains ("%  one.wav")) << "a bar per running file\n" << onTerminal.output;
    EXPECT_TRUE (onTerminal.output.contains (" files, ") && onTerminal.output.contains (" left")) << "an overall bar with time left\n" << onTerminal.output;
    EXPECT_TRUE (onTerminal.output.contains ("tesk-render: 2 rendered, 0 failed")) << onTerminal.output;

    // Even on a terminal, --quiet must suppress the bars and the summary along with them.
    const auto quietTerminal = runToolOnTerminal ({ "--in", stems.getFullPathName(), "--out-dir", (temp / "b").getFullPathName(), "--quiet" });
    ASSERT_EQ (quietTerminal.exitCode, 0) << quietTerminal.output;
    EXPECT_TRUE (quietTerminal.output.isEmpty()) << quietTerminal.output;

    // The same job through a pipe. Without a terminal there may be no escape sequence and no
    // percentage, so that logs and scripts get plain text.
    const auto piped = runTool ({ "--in", stems.getFullPathName(), "--out-dir", (temp / "c").getFullPathName() });
    ASSERT_EQ (piped.exitCode, 0) << piped.output;
    EXPECT_FALSE (piped.output.contains ("\x1b[")) << piped.output;
    EXPECT_FALSE (piped.output.contains ("%")) << piped.output;
    // Two files give two lines, and the summary is the third.
    EXPECT_EQ (juce::StringArray::fromLines (piped.output.trim()).size(), 3) << "a line per file and the summary\n" << piped.output;
}

TEST (RenderTool, FormatChoosesTheOutputsFileTypeAndDepth)
{
    TempFolder temp;
    const auto input = writeAudio (temp / "in.wav", makeBursts (2, 12000), 32);
    const auto floatOut = temp / "float.wav";
    // The render without --format is a float WAV, which makes it the exact reference the reduced
    // depths are measured against.
    ASSERT_EQ (runTool ({ "--in", input.getFullPathName(), "--out", floatOut.getFullPathName(), "--quiet" }).exitCode, 0);
    const auto reference = readAudio (floatOut);

    struct Case { const char* format; const char* name; const char* formatName; int bits; };
    const Case cases[] = {
        { "wav", "a.wav", "WAV file", 32 },
        { "wav24", "b.wav", "WAV file", 24 },
        { "wav16", "c.wav", "WAV file", 16 },
        { "flac", "d.flac", "FLAC file", 24 },
        { "flac16", "e.flac", "FLAC file", 16 },
        { nullptr, "f.flac", "FLAC file", 24 },     // no --format: the name's .flac decides
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto out = temp / c.name;
        auto args = juce::StringArray { "--in", input.getFullPathName(), "--out", out.getFullPathName(), "--quiet" };
        // A null format leaves the option out entirely, so the tool has to choose by the output's
        // name.
        if (c.format != nullptr)
            args.addArray ({ "--format", c.format });
        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        // Opens the file by its content to learn what was really stored; the extension alone would
        // not show a WAV written under a .flac name.
        std::unique_ptr<juce::AudioFormatReader> reader (tesk::host::AudioFormats()->createReaderFor (out));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->getFormatName(), c.formatName);
        EXPECT_EQ ((int) reader->bitsPerSample, c.bits);
        EXPECT_EQ (reader->usesFloatingPointData, c.bits == 32);

        // The same render, rounded to the chosen depth.
        const auto audio = readAudio (out);
        ASSERT_EQ (audio.getNumSamples(), reference.getNumSamples());
        // The largest error allowed is one step of the stored depth: 1 / 32 768 for 16 bits and 1
        // / 8 388 608 for 24 bits. For the 32-bit float file it is 0, so its samples must be
        // equal.
        const auto step = c.bits == 32 ? 0.0f : 1.0f / (float) (1 << (c.bits - 1));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_LE (std::abs (audio.getSample (ch, i) - reference.getSample (ch, i)), step) << ch << " " << i;
    }
}

namespace
{
    /** The tool as a child process that a test can signal, and how it ended. */
    struct Spawned
    {
        // A value above 0 means there is a child to end and collect. wait sets it back to -1 once
        // the child has been collected.
        pid_t pid = -1;

        /** Starts the tool; environment entries are "NAME=value". Standard output goes to
            outputFd (or nowhere), standard error nowhere. */
        explicit Spawned (const juce::StringArray& arguments, const juce::StringArray& environment = {}, int outputFd = -1)
        {
            std::vector<std::string> words { renderTool().getFullPathName().toStdString() };
            for (const auto& a : arguments)
                words.push_back (a.toStdString());
            std::vector<std::string> settings;
            for (const auto& e : environment)
                settings.push_back (e.toStdString());

            // Everything the child needs is made before the fork: between fork and
            // exec only async-signal-safe calls, as other threads may hold locks.
            std::vector<char*> argv, envp;
            // The pointers are taken after both string lists are complete, because a string added
            // later could move the ones already pointed to.
            for (auto& w : words)
                argv.push_back (w.data());
            argv.push_back (nullptr);
            // The child keeps the test's own environment and gets the extra entries after it.
            for (auto** e = environ; *e != nullptr; ++e)
                envp.push_back (*e);
            for (auto& e : settings)
                envp.push_back (e.data());
            envp.push_back (nullptr);

            pid = fork();
            // Taken by the parent, and also when fork failed and pid is -1. From here on only the
            // child runs, and it never returns from the constructor.
            if (pid != 0)
                return;

            const auto nowhere = open ("/dev/null", O_WRONLY);
            // dup2 makes the chosen descriptor the child's standard output; it stays in force
            // across execve.
            dup2 (outputFd >= 0 ? outputFd : nowhere, STDOUT_FILENO);
            dup2 (nowhere, STDERR_FILENO);
            execve (argv[0], argv.data(), envp.data());
            _exit (127);
        }

        // Ends the child when a test leaves early, for example at an ASSERT, and collects it so
        // that no zombie remains. SIGKILL cannot be caught, so this also works on a tool that
        // hangs.
        ~Spawned()
        {
            if (pid > 0)
            {
                kill (pid, SIGKILL);
                waitpid (pid, nullptr, 0);
            }
        }

        /** The exit code as a shell reports it (128 + the signal for one that killed it),
            or -1 after timeoutSeconds (the child is then killed). */
        int wait (double timeoutSeconds, struct rusage* usage = nullptr)
        {
            const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutSeconds * 1000.0;
            for (;;)
            {
                int status = 0;
                struct rusage ignored {};
                // With WNOHANG the call returns 0 while the child is still running, which keeps
                // the timeout in this loop's hands. wait4 also reports the resource use of this
                // one child, which waitpid does not.
                const auto done = wait4 (pid, &status, WNOHANG, usage != nullptr ? usage : &ignored);
                if (done == pid)
                {
                    // Cleared because the system may give the number to another process once the
                    // child is collected; the destructor must not signal that one.
                    pid = -1;
                    // For example 128 + 15 = 143 after SIGTERM and 128 + 2 = 130 after SIGINT. A
                    // program that catches the signal and exits with the same number looks alike
                    // here.
                    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
                }
                // pid stays set on a timeout, so it is the destructor that ends the child when the
                // object goes out of scope.
                if (juce::Time::getMillisecondCounterHiRes() > deadline)
                    return -1;
                juce::Thread::sleep (10);
            }
        }
    };

    /** Waits until a temporary file of a render shows up in the folder: the render is under way. */
    bool waitForStagedFile (const juce::File& folder, double timeoutSeconds)
    {
        // Lets a test act while a render is in progress, without guessing how long the start
        // takes. False means the time ran out, and the caller should fail rather than go on.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutSeconds * 1000.0;
        while (juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            // Looks through subfolders too, and leaves it to the host code's own function to say
            // which names are temporary, so the naming rule is not repeated here.
            for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
                if (tesk::host::isStagingName (f))
                    return true;
            juce::Thread::sleep (10);
        }
        return false;
    }
}

TEST (RenderTool, AShortOrCorruptFileIsAFailedInputNeverPaddedWithSilence)
{
    TempFolder temp;
    const auto stems = temp / "stems";
    writeAudio (stems.getChildFile ("good.wav"), makeBursts (2, 6000), 16);

    // A header that promises 0xFFFFFFF0 bytes of data in an 8 KB file.
    const auto liar = writeAudio (stems.getChildFile ("liar.wav"), makeBursts (2, 2000), 16);
    {
        juce::MemoryBlock bytes;
        liar.loadFileAsData (bytes);
        const auto* begin = static_cast<const char*> (bytes.getData());
        // Finds the name of the WAV's data chunk; the four bytes after it hold the chunk's length.
        // If the name is not found, the search gives the size of the file and the next assertion
        // fails.
        const auto data = static_cast<size_t> (std::search (begin, begin + bytes.getSize(), "data", "data" + 4) - begin);
        ASSERT_LT (data + 8, bytes.getSize());
        const juce::uint32 huge = 0xFFFFFFF0u;
        // Overwrites just the length field, in the little-endian order of the host, which is also
        // WAV's. The header then promises 4 294 967 280 bytes, or 1 073 741 820 frames of 16-bit
        // stereo, while the real audio stays at 2000 frames.
        bytes.copyFrom (&huge, data + 4, 4);
        liar.replaceWithData (bytes.getData(), bytes.getSize());
    }

    // Files cut short, as by a full disk or an interrupted copy.
    const auto cut = [] (const juce::File& file, double keep)
    {
        // Keeps the given share of the file from its beginning, so the header survives and still
        // states the full length.
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        file.replaceWithData (bytes.getData(), static_cast<size_t> ((double) bytes.getSize() * keep));
    };
    // 40 000 frames of 24-bit stereo are 240 000 bytes, so keeping 60 percent leaves about 24 000
    // frames under a header that promises 40 000.
    cut (writeAudio (stems.getChildFile ("short24.wav"), makeBursts (2, 40000), 24), 0.6);
    cut (writeAudio (stems.getChildFile ("short16.aiff"), makeBursts (2, 40000), 16), 0.6);
    cut (writeAudio (stems.getChildFile ("short.flac"), makeBursts (2, 400000), 16), 0.5);

    const auto outDir = temp / "out";
    // The time limit is part of the test: rendering the length in the false header would take far
    // longer than these 30 seconds allow for.
    const auto began = juce::Time::getMillisecondCounterHiRes();
    const auto run = runTool ({ "--in", stems.getFullPathName(), "--out-dir", outDir.getFullPathName() });
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - began, 30000.0) << "nothing pads a lying header out to gigabytes";
    EXPECT_EQ (run.exitCode, 1) << run.output;
    // Four failures, all with the same reason: the false header must be counted as truncated like
    // the files that were really cut.
    EXPECT_TRUE (run.output.contains ("tesk-render: 1 rendered, 4 failed (4 truncated)")) << run.output;
    for (const auto* name : { "liar.wav", "short24.wav", "short16.aiff", "short.flac" })
        EXPECT_TRUE (run.output.contains (juce::String ("truncated")) && run.output.contains (name)) << name << "\n" << run.output;
    EXPECT_EQ (filesUnder (outDir), juce::StringArray { "good.wav" }) << "nothing written for a failed input, no temporary left";

    // The same fault with a single named input: --quiet must still let the error through, and no
    // output file may appear.
    const auto single = runTool ({ "--in", liar.getFullPathName(), "--out", (temp / "x.wav").getFullPathName(), "--quiet" });
    EXPECT_EQ (single.exitCode, 1);
    EXPECT_TRUE (single.output.contains ("truncated")) << single.output;
    EXPECT_FALSE ((temp / "x.wav").exists());
}

// Lossy decoders read ahead of what they decode and round their lengths to whole
// frames: a whole file must never be taken for a cut one, at any bit rate, and a
// file cut in half must fail or render only what it holds. MP3 is encoded by lame:
// with and without the Xing/LAME header (without it the decoder guesses the
// length from the file's size), at a low constant and a variable bit rate.
TEST (RenderTool, ALossyFileRendersWholeAndACutOneFailsAsTruncated)
{
    TempFolder temp;
    // Ten seconds at 44.1 kHz, long enough that half of the file is clearly distinct from the
    // whole in the length checks below.
    const auto bursts = makeBursts (2, 441000);
    const auto source = writeAudio (temp / "source.wav", bursts, 16);
    // Encodes the common source with the given options. EXPECT is used because the lambda returns
    // a file; if the encoder failed, the render of that file fails next.
    const auto encode = [&] (const char* name, const juce::StringArray& options)
    {
        const auto mp3 = temp / name;
        juce::StringArray command { "lame", "--quiet" };
        command.addArray (options);
        command.addArray ({ source.getFullPathName(), mp3.getFullPathName() });
        const auto run = runProcess (command, 60000);
        EXPECT_EQ (run.exitCode, 0) << "lame (installed by scripts/setup.sh) failed: " << run.output;
        return mp3;
    };
    // The source has been written above, before the first encode reads it. One Ogg file from
    // JUCE's own writer goes through the same checks as the MP3s.
    const juce::File wholes[] = { encode ("tagged.mp3", {}), encode ("untagged.mp3", { "-t" }),
                                  encode ("32k-mono.mp3", { "-b", "32", "-m", "m" }), encode ("vbr.mp3", { "-V", "6" }),
                                  writeAudio (temp / "whole.ogg", bursts, 16) };

    for (const auto& whole : wholes)
    {
        SCOPED_TRACE (whole.getFileName().toStdString());
        const auto out = temp / "out.wav";
        // Removes the last case's output, so the length measured below cannot come from an older
        // file.
        out.deleteFile();
        const auto run = runTool ({ "--in", whole.getFullPathName(), "--out", out.getFullPathName(), "--quiet" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        // The decoders' own padding (an MP3's encoder delay, whole frames) may
        // lengthen it a little; nothing may be cut off or padded by seconds. (At
        // 32 kbps lame writes MPEG-2 at 22.05 kHz.)
        double rate = 0.0;
        const auto frames = readAudio (out, &rate).getNumSamples();
        // The length at the rate the file was really encoded at: at 22 050 Hz it is 441 000 * 22
        // 050 / 44 100 = 220 500 frames.
        const auto expected = static_cast<int> (441000 * rate / 44100.0);
        EXPECT_GE (frames, expected);
        EXPECT_LE (frames, expected + 4096);

        // The prefix leaves the extension in place, as in "cut-vbr.mp3", so the cut file is opened
        // as the same kind as the whole one.
        const auto cut = temp / ("cut-" + whole.getFileName()).toRawUTF8();
        juce::MemoryBlock bytes;
        whole.loadFileAsData (bytes);
        cut.replaceWithData (bytes.getData(), bytes.getSize() / 2);
        const auto cutOut = temp / "cut-out.wav";
        cutOut.deleteFile();
        const auto cutRun = runTool ({ "--in", cut.getFullPathName(), "--out", cutOut.getFullPathName(), "--quiet" });
        // Two outcomes are accepted. At 44.1 kHz a successful run may hold up to 330 750 frames,
        // three quarters of 441 000; any other exit has to report the truncation and leave no
        // file.
        if (cutRun.exitCode == 0)
        {
            // A decoder that finds the cut on opening renders what is there, never
            // more: nothing is padded out to the whole file's length. (Half the
            // bytes is not exactly half the time: silence takes fewer bytes.)
            EXPECT_LE (readAudio (cutOut).getNumSamples(), expected * 3 / 4) << cutRun.output;
        }
        else
        {
            EXPECT_EQ (cutRun.exitCode, 1) << cutRun.output;
            EXPECT_TRUE (cutRun.output.contains ("truncated")) << cutRun.output;
            EXPECT_FALSE (cutOut.exists());
        }
    }
}

TEST (RenderTool, AnOggVorbisFileCutAnywhereFailsAsTruncated)
{
    TempFolder temp;
    const auto whole = writeAudio (temp / "whole.ogg", makeBursts (2, 441000), 16);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (whole.loadFileAsData (bytes));
    // Points into bytes, which must therefore stay unchanged for the rest of the test.
    const auto* data = static_cast<const char*> (bytes.getData());

    // Where the pages begin: the two header pages (identification, then
    // comments and codebooks) come first, the audio after them.
    std::vector<size_t> pages;
    // Each Ogg page starts with the text "OggS". Moving on by one byte after a match makes the
    // next search find the following page; the loop ends when the search reaches the end of the
    // data.
    for (auto* p = data; (p = std::search (p, data + bytes.getSize(), "OggS", "OggS" + 4)) != data + bytes.getSize(); ++p)
        pages.push_back (static_cast<size_t> (p - data));
    // Guarantees that the indices used for the cuts exist, and that the middle page is neither a
    // header nor the last one.
    ASSERT_GT (pages.size(), 4u);

    struct Case { const char* what; size_t keep; };
    // keep is the number of bytes left. A cut at a value from pages falls exactly between two
    // pages, so what remains is made of intact pages and nothing looks damaged: the missing end
    // itself has to be noticed. The other cuts leave a broken page behind.
    const Case cases[] = {
        { "inside the codebooks", pages[1] + 100 },
        { "inside the first page of audio", pages[2] + 100 },   // no sample decodes: not an empty file
        { "in the middle", bytes.getSize() / 2 },
        { "between two pages", pages[pages.size() / 2] },
        { "before the last page", pages.back() },
        { "one byte short", bytes.getSize() - 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto cut = temp / "cut.ogg";
        cut.replaceWithData (data, c.keep);
        const auto out = temp / "out.wav";
        const auto run = runTool ({ "--in", cut.getFullPathName(), "--out", out.getFullPathName() });
        EXPECT_EQ (run.exitCode, 1) << run.output;
        // The reason is part of the expected text, so a file that yields no samples must not be
        // reported as empty or as merely unreadable.
        EXPECT_TRUE (run.output.contains ("cannot read input (truncated")) << run.output;
        EXPECT_FALSE (out.exists());
    }

    // The control: the uncut file renders, so the failures above come from the cuts and not from
    // the way the file was made.
    const auto run = runTool ({ "--in", whole.getFullPathName(), "--out", (temp / "out.wav").getFullPathName(), "--quiet" });
    EXPECT_EQ (run.exitCode, 0) << run.output;
}

TEST (RenderTool, RecursiveRendersEachFileOnceWhateverLinksTheFoldersHold)
{
    TempFolder temp;
    const auto in = temp / "in";
    writeAudio (in.getChildFile ("a.wav"), makeBursts (1, 3000), 16);
    writeAudio (in.getChildFile ("sub/b.wav"), makeBursts (1, 3000), 16);
    // Both links lead back to the top folder, one from inside it and one from a subfolder.
    // Followed blindly, they would give self/a.wav, sub/up/a.wav and so on without end.
    ASSERT_TRUE (in.createSymbolicLink (in.getChildFile ("self"), true));
    ASSERT_TRUE (in.createSymbolicLink (in.getChildFile ("sub/up"), true));

    const auto run = runTool ({ "--in", in.getFullPathName(), "--recursive", "--out-dir", (temp / "out").getFullPathName(), "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // Just the two real files, under their real paths, with no copy reached through a link.
    EXPECT_EQ (filesUnder (temp / "out"), (juce::StringArray { "a.wav", "sub/b.wav" }));
}

TEST (RenderTool, AJobsFilesAreCommittedTogetherOrNotAtAll)
{
    TempFolder temp;
    const auto input = writeAudio (temp / "in/a.wav", makeBursts (2, 4000), 16);
    const auto out = temp / "out";
    out.createDirectory();
    out.getChildFile ("a.wav").replaceWithText ("previous render");
    // A folder stands where the picture should go, so the audio can be rendered but the picture
    // cannot be put in place. Failing this late is the point: by then the other files of the job
    // are ready.
    out.getChildFile ("a.png").createDirectory();     // the picture's name is taken

    const auto batch = runTool ({ "--in", (temp / "in").getFullPathName(), "--out-dir", out.getFullPathName(), "--png" });
    EXPECT_EQ (batch.exitCode, 1) << batch.output;
    // The error must name the file that could not be written, which is not the audio the job was
    // mainly about.
    EXPECT_TRUE (batch.output.contains ("a.png")) << batch.output;
    EXPECT_EQ (out.getChildFile ("a.wav").loadFileAsString(), "previous render");

    // The same conflict with four outputs. The audio, dry copy and state could each be written, so
    // any of them found afterwards would show a job committed in part.
    const auto single = runTool ({ "--in", input.getFullPathName(), "--out", out.getChildFile ("a.wav").getFullPathName(),
                                   "--dry-out", out.getChildFile ("dry.wav").getFullPathName(),
                                   "--save-state", out.getChildFile ("a.state").getFullPathName(),
                                   "--png", out.getChildFile ("a.png").getFullPathName() });
    EXPECT_EQ (single.exitCode, 1) << single.output;
    EXPECT_EQ (out.getChildFile ("a.wav").loadFileAsString(), "previous render");
    // filesUnder lists files and not folders, so the a.png folder does not appear here.
    EXPECT_EQ (filesUnder (out), juce::StringArray { "a.wav" }) << "no dry output, state or temporary file either";
}

TEST (RenderTool, OneSignalStopsItAtAnyMomentAndNoTemporaryFileIsLeft)
{
    TempFolder temp;
    const auto input = writeAudio (temp / "in.wav", makeBursts (2, 200000), 16);
    const auto out = temp / "out";

    struct Case
    {
        const char* what;
        juce::StringArray args, environment;
        std::vector<int> signals;
        int exitCode;
        double withinSeconds;
    };
    // 3600 s at 768 kHz are 2 764 800 000 frames for each output, far too much to finish before
    // the signal arrives, so the render is certain to be interrupted midway.
    const juce::StringArray hourOfDemo { "--sample-rate", "768000", "--seconds", "3600", "--out", out.getChildFile ("demo.wav").getFullPathName(),
                                         "--dry-out", out.getChildFile ("dry.wav").getFullPathName(), "--quiet" };
    std::vector<Case> cases = {
        { "SIGTERM during an hour of demo at 768 kHz", hourOfDemo, {}, { SIGTERM }, 143, 5.0 },
        { "Ctrl-C during an hour of demo at 768 kHz", hourOfDemo, {}, { SIGINT }, 130, 5.0 },
    };
   #ifdef TESK_TEST_SIDECHAIN_VST3
    const juce::StringArray hanging { "--plugin", TESK_TEST_SIDECHAIN_VST3, "--in", input.getFullPathName(),
                                      "--out", out.getChildFile ("x.wav").getFullPathName(), "--quiet" };
    // The environment entry makes the test effect hang inside a block, so the render cannot reach
    // a point where it would stop by itself. The limit is a little longer than for a render that
    // still responds.
    cases.push_back ({ "SIGTERM while the plug-in hangs in a block", hanging, { "SIDECHAIN_TEST_HANG=1" }, { SIGTERM }, 143, 6.0 });
    // The limit is much shorter than for one signal: the second one must end the program without
    // any further waiting for the plug-in.
    cases.push_back ({ "a second Ctrl-C ends a hung render at once", hanging, { "SIDECHAIN_TEST_HANG=1" }, { SIGINT, SIGINT }, 130, 1.5 });
   #endif

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Starts each case from an empty folder; a temporary file left by the one before would
        // make waitForStagedFile return before this render had begun.
        out.deleteRecursively();
        out.createDirectory();
        Spawned tool (c.args, c.environment);
        ASSERT_TRUE (waitForStagedFile (out, 30.0)) << "the render never started";

        const auto signalled = juce::Time::getMillisecondCounterHiRes();
        for (const auto s : c.signals)
        {
            // The child has not been collected yet, so its number cannot belong to another process
            // even if it has already exited. The pause keeps two equal signals apart, since a
            // second one that arrives while the first is pending is merged with it. The pauses
            // count towards the time limit: 0.2 of the 1.5 seconds for two.
            kill (tool.pid, s);
            juce::Thread::sleep (100);
        }
        EXPECT_EQ (tool.wait (30.0), c.exitCode);
        EXPECT_LT ((juce::Time::getMillisecondCounterHiRes() - signalled) / 1000.0, c.withinSeconds);
        // The folder is read after the child has ended, so nothing can still be removed or added
        // while it is listed.
        EXPECT_EQ (filesUnder (out), juce::StringArray()) << "neither outputs nor temporary files";
    }
}

TEST (RenderTool, AClosedOutputPipeStopsNoRenderAndLeavesNoTemporaryFile)
{
    TempFolder temp;
    for (const auto* name : { "a.wav", "b.wav", "c.wav" })
        writeAudio (temp.dir.getChildFile ("in").getChildFile (name), makeBursts (2, 60000), 16);

    int pipeEnds[2];
    ASSERT_EQ (pipe (pipeEnds), 0);
    // No reader is left before the tool even starts, so its first write to standard output already
    // fails.
    close (pipeEnds[0]);    // as `| head -c 10` does once it has its bytes
    Spawned tool ({ "--in", (temp / "in").getFullPathName(), "--out-dir", (temp / "out").getFullPathName(), "-j", "2" }, {}, pipeEnds[1]);
    // The child has its own copy of this end; the test's copy is not needed any more.
    close (pipeEnds[1]);

    // 0 shows that the tool went on. Had the broken pipe killed it, the result would be 128 + 13 =
    // 141, for SIGPIPE.
    EXPECT_EQ (tool.wait (60.0), 0);
    EXPECT_EQ (filesUnder (temp / "out"), (juce::StringArray { "a.wav", "b.wav", "c.wav" }));
}

TEST (RenderTool, TheDemoLoopStreamsMemoryDoesNotGrowWithItsLength)
{
    TempFolder temp;
    // Runs one demo of the given length and returns its peak memory. Rate and options are the same
    // for each call, so two results differ only by what the length costs.
    const auto peakKilobytes = [&] (const char* seconds)
    {
        Spawned tool ({ "--sample-rate", "8000", "--seconds", seconds, "--out", (temp / "demo.wav").getFullPathName(), "--quiet" });
        struct rusage usage {};
        EXPECT_EQ (tool.wait (120.0, &usage), 0) << seconds << " s";
        // On Linux ru_maxrss is the largest resident size in kilobytes, so the limit below is
        // written as 16 * 1024. It is filled in when wait collects the child.
        return static_cast<double> (usage.ru_maxrss);
    };

    const auto shortDemo = peakKilobytes ("1");
    const auto longDemo = peakKilobytes ("900");     // 7.2 million samples a channel: 58 MB held whole
    // The one-second run stands for the fixed cost of the program and the plug-in. Holding the
    // long demo whole would add 7 200 000 * 2 * 4 = 57 600 000 bytes, well above the 16 MB
    // allowed.
    EXPECT_LT (longDemo - shortDemo, 16.0 * 1024.0) << shortDemo << " kB against " << longDemo << " kB";
}
