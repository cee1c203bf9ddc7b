// The render host's plan (what is read and written, decided before anything
// runs), its staged outputs and its streamed demo loop, tested without a plug-in.

#include <host/AudioFiles.h>
#include <host/DemoLoop.h>
#include <host/RenderPicture.h>
#include <host/RenderPlan.h>
#include <host/StagedFiles.h>
#include <host/StopSignals.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

namespace
{
    using namespace tesk::host;

    // Owns a uniquely named folder for one test, removed with its contents at the end, also when
    // an ASSERT returns early. The staged files in it are declared later and so are destroyed
    // before it.
    struct TempFolder
    {
        juce::File dir = juce::File::createTempFile ("tesk-plan-test");
        TempFolder() { dir.createDirectory(); }
        ~TempFolder() { dir.deleteRecursively(); }
        juce::File operator/ (const char* name) const { return dir.getChildFile (name); }
    };

    // Parent folders are made first, so a nested name such as "gated/sub/b.wav" works in one call.
    // The default text does not decode as audio; that is enough here, as planRender plans such a
    // file without an error.
    juce::File touch (const juce::File& file, const char* text = "audio")
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }

    // Lists files and folders, hidden ones included, since findChildFiles leaves those out on
    // request only; a forgotten temporary or backup therefore shows up in a comparison. Sorted
    // because a directory has no fixed order: "a-dry.wav" comes before "a.png", as '-' sorts
    // before '.'.
    juce::StringArray namesUnder (const juce::File& folder)
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
            names.add (f.getRelativePathFrom (folder));
        names.sort (false);
        return names;
    }

    // The jobs' order is kept, so a comparison also pins the order in which planRender lists them.
    // Paths are made relative as text, without resolving links, so base has to be the folder
    // exactly as the request spelled it.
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
    // createSymbolicLink is called on the target and takes the link's path: temp/alias leads to
    // temp/real. The three links give the output folder, the input and the plug-in bundle a second
    // spelling, which a comparison of path text alone would miss.
    ASSERT_TRUE (realFolder.createSymbolicLink (temp / "alias", true));
    ASSERT_TRUE (input.createSymbolicLink (temp / "link.wav", true));
    ASSERT_TRUE (plugin.createSymbolicLink (temp / "bundle-link", true));

    // change edits a request that is otherwise planned without an error, so the error expected
    // comes from that edit alone. It is matched as a part of the job's message.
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
        { "--out inside the plug-in bundle through a link", [&] (RenderRequest& r)
          { r.output = temp / "bundle-link/Contents/x.wav"; },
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
        // Built anew for each case, so no edit leaks into the next. It names one file of each kind
        // the render reads (input, plug-in, side-chain, state, preset), and the "plain render"
        // case shows that this base passes by itself.
        RenderRequest request;
        request.inputs.add (input);
        request.output = temp / "out.wav";
        request.plugin = plugin;
        request.sidechain = side;
        request.loadState = state;
        request.presetFile = preset;
        c.change (request);

        const auto plan = planRender (request);
        // A clash is the error of its job and not of the request: usageError stays empty and the
        // job is still listed. The size is asserted because jobs[0] is read next.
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
    // Jobs follow the inputs in the order given, and by name within a folder: a/take.wav,
    // b/other.wav, b/take.flac. An output keeps its input's base name but takes the extension of
    // the format, so the third would write the same file as the first; the earlier job keeps the
    // name.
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
    // Left out of the expected list for its extension; the next one is left out for its leading
    // dot, although it ends in .wav.
    touch (in.getChildFile ("notes.txt"));
    touch (in.getChildFile (".hidden.wav"));
    touch (temp / "elsewhere/c.wav");
    ASSERT_TRUE (in.createSymbolicLink (in.getChildFile ("self"), true));                        // a loop onto itself
    ASSERT_TRUE (in.getChildFile ("sub").createSymbolicLink (in.getChildFile ("sub/up"), true)); // a loop through a parent
    ASSERT_TRUE ((temp / "elsewhere").createSymbolicLink (in.getChildFile ("away"), true));      // outside the folder given
    // A link to a file is an input under its own name, so alias.wav is expected beside the a.wav
    // it leads to.
    ASSERT_TRUE (in.getChildFile ("a.wav").createSymbolicLink (in.getChildFile ("alias.wav"), true));

    RenderRequest request;
    request.inputs.add (in);
    request.recursive = true;
    request.outDir = temp / "out";

    const auto began = std::chrono::steady_clock::now();
    const auto plan = planRender (request);
    // Timed as well as compared: a walk that goes round the loops for a while before giving up
    // would show here even if its list were right.
    EXPECT_LT (std::chrono::steady_clock::now() - began, std::chrono::seconds (5));
    ASSERT_TRUE (plan.usageError.isEmpty()) << plan.usageError;
    EXPECT_EQ (inputsOf (plan, in), (juce::StringArray{ "a.wav", "alias.wav", "sub/b.wav" }));
}

TEST (RenderPlan, AnOutputFolderInsideTheInputsHoldsNoInputsHoweverEitherIsReached)
{
    TempFolder temp;
    const auto in = temp / "in";
    touch (in.getChildFile ("a.wav"));
    touch (in.getChildFile ("gated/a.wav")); // an earlier run's result
    touch (in.getChildFile ("gated/sub/b.wav"));
    ASSERT_TRUE (in.getChildFile ("gated").createSymbolicLink (temp / "gated-link", true));
    ASSERT_TRUE (in.createSymbolicLink (temp / "in-link", true));

    struct Case
    {
        const char* what;
        juce::File input, outDir;
        juce::StringArray expected; // the inputs planned, relative to input
    };
    // With in as the input and in/gated as the output folder, the two files below gated are
    // earlier results and are left out. In the last case the nesting is reversed: nothing is left
    // out, and in/a.wav may be written over although it exists, because that request does not read
    // it.
    const Case cases[] = {
        { "the output folder named as it is", in, in.getChildFile ("gated"), { "a.wav" } },
        { "the output folder through a link", in, temp / "gated-link", { "a.wav" } },
        { "the input folder through a link", temp / "in-link", in.getChildFile ("gated"), { "a.wav" } },
        { "both through links", temp / "in-link", temp / "gated-link", { "a.wav" } },
        { "an output folder beside the inputs", in, temp / "elsewhere", { "a.wav", "gated/a.wav", "gated/sub/b.wav" } },
        { "the input folder inside the output folder", in.getChildFile ("gated"), in, { "a.wav", "sub/b.wav" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RenderRequest request;
        request.inputs.add (c.input);
        request.recursive = true;
        request.outDir = c.outDir;
        const auto plan = planRender (request);
        ASSERT_TRUE (plan.usageError.isEmpty()) << plan.usageError;
        EXPECT_EQ (inputsOf (plan, c.input), c.expected);
        // Outputs keep the subfolder of their input, so a.wav and gated/a.wav go to
        // elsewhere/a.wav and elsewhere/gated/a.wav without a clash.
        for (const auto& job : plan.jobs)
            EXPECT_TRUE (job.error.isEmpty()) << job.error;
    }

    // The output folder is the input folder through a link: its files are still
    // inputs, and each job is refused rather than replacing its input.
    RenderRequest request;
    // recursive is left off here, so gated/sub/b.wav is not listed and gated/a.wav makes the
    // single job.
    request.inputs.add (in.getChildFile ("gated"));
    request.outDir = temp / "gated-link";
    const auto plan = planRender (request);
    ASSERT_EQ (plan.jobs.size(), 1u);
    EXPECT_EQ (plan.jobs[0].reason, "output would overwrite an input");
}

TEST (RenderPlan, TheOutputsNameSaysWhatIsWrittenOrTheRequestIsRefused)
{
    TempFolder temp;
    const auto input = touch (temp / "in.wav");

    // formatGiven tells a format that was asked for from the mere default in format. Without it
    // the name decides: x.flac gives flac24 although format holds wavFloat. With it the two must
    // agree, and x.flac keeps the flac16 asked for. Such a disagreement refuses the whole request
    // through usageError, unlike a clash of files, which is one job's error.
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
    // Not committed, and alive to the end of the test: its temporary is really in the folder when
    // planRender lists it below, while take.wav does not exist. The empty job list therefore comes
    // from the temporary being passed over.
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
        // Declared in an inner block, so that the destructors have run, and cleaned up what they
        // clean up, before the folder is listed.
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
        juce::String error;
        // The last argument is called after a rename with its index, counted from 0. At index 1
        // the audio and the dry file are in place; deleting the picture's temporary leaves the
        // third rename without a source, so both old files have to come back. The null before it
        // means that no stop flag is watched.
        EXPECT_FALSE (commitTogether ({ &audio, &dry, &picture }, error, nullptr, [&] (size_t renamed)
                                      {
                                          if (renamed == 1)
                                              picture.getTemporary().deleteFile();
                                      }));
    }
    EXPECT_EQ ((temp / "a.wav").loadFileAsString(), "old audio");
    EXPECT_EQ ((temp / "a-dry.wav").loadFileAsString(), "old dry");
    EXPECT_EQ (namesUnder (temp.dir), (juce::StringArray{ "a-dry.wav", "a.wav" }));

    {
        // Set before the commit starts, so the stop is seen while nothing has been renamed. A stop
        // that arrives after the first rename is different: the StopSignals test below expects
        // that commit to finish.
        std::atomic<bool> stopped{ true };
        StagedFile audio (temp / "a.wav");
        write (audio, "new audio");
        juce::String error;
        EXPECT_FALSE (commitTogether ({ &audio }, error, &stopped)) << "nothing is committed once a stop was asked for";
    }
    EXPECT_EQ ((temp / "a.wav").loadFileAsString(), "old audio");

    {
        // The folder sub does not exist yet. A temporary sits beside its target, so staging has to
        // make that folder before the first byte is written.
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

TEST (StagedFiles, AnyNameTheFileSystemTakesIsStagedAndPutInPlace)
{
    TempFolder temp;
    // The longest name the folder's file system takes, in bytes (255 on ext4, tmpfs and most others).
    const auto limit = static_cast<int> (::pathconf (temp.dir.getFullPathName().toRawUTF8(), _PC_NAME_MAX));
    // pathconf gives -1 when there is no limit or the call fails, and this stops the test then.
    // Above 32, the shortest of the long names, limit - 18, still has room for ".wav" and a body.
    ASSERT_GT (limit, 32);
    const auto named = [] (int bytes, const juce::String& unit = "x")
    {
        // A name of exactly that many bytes: units of one or two bytes, then ".wav".
        const auto unitBytes = static_cast<int> (unit.getNumBytesAsUTF8());
        // Four bytes go to ".wav", and a byte that a two-byte unit leaves over is filled with an
        // x. With a limit of 255 the last case asks for 254 bytes: a body of 250, made of 125
        // two-byte characters and no filler.
        const auto body = bytes - 4;
        return juce::String::repeatedString (unit, body / unitBytes) + juce::String::repeatedString ("x", body % unitBytes) + ".wav";
    };
    struct Case
    {
        juce::String name;
        bool replacesAFile;
    };
    const Case cases[] = {
        { "a.wav", false },
        { named (limit - 18), false },  // the longest a hidden name with a suffix of 18 bytes allows
        { named (limit - 17), false },
        { named (limit), false },
        { named (limit), true },        // its backup needs a name too
        { named (limit - 1, juce::String::fromUTF8 ("\xc3\xa9")), true }, // cut between characters, never inside one
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (static_cast<int> (c.name.getNumBytesAsUTF8())) + " bytes" + (c.replacesAFile ? ", replacing a file" : ""));
        const auto target = temp.dir.getChildFile (c.name);
        if (c.replacesAFile)
        {
            // (Not File::replaceWithText: its own temporary name is longer than the target's.)
            juce::FileOutputStream old (target);
            ASSERT_TRUE (old.openedOk() && old.writeText ("old", false, false, nullptr));
        }
        {
            StagedFile staged (target);
            EXPECT_TRUE (isStagingName (staged.getTemporary()));
            EXPECT_LE (static_cast<int> (staged.getTemporary().getFileName().getNumBytesAsUTF8()), limit);
            // A name cut by bytes could end in half of a two-byte character, which is not valid
            // UTF-8 and would fail here. The second argument is just an upper bound on the bytes
            // examined.
            EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (staged.getTemporary().getFileName().toRawUTF8(), 1 << 16));
            ASSERT_TRUE (staged.replaceWithData ("new", 3)) << staged.getTemporary().getFileName();
            juce::String error;
            EXPECT_TRUE (commitTogether ({ &staged }, error)) << error;
        }
        EXPECT_EQ (target.loadFileAsString(), "new");
        EXPECT_EQ (namesUnder (temp.dir), juce::StringArray { c.name }) << "no temporary or backup left";
        target.deleteFile();
    }
}

TEST (StagedFiles, AFileThatDidNotReachTheDiskWholeIsNeverPutInPlace)
{
    TempFolder temp;
    const auto target = touch (temp / "a.wav", "old audio");

    struct Case
    {
        const char* what;
        std::function<void (StagedFile&)> spoil;
    };
    const Case cases[] = {
        // What a disk that dropped bytes, or another program, leaves.
        { "shorter than what was written", [] (StagedFile& f)
          {
              // JUCE opens an existing file for appending, so setPosition goes back to byte 4 and
              // truncate cuts there: 4 of the 9 bytes of "new audio" remain. The next case relies
              // on the same appending to add 8 bytes.
              juce::FileOutputStream out (f.getTemporary());
              ASSERT_TRUE (out.setPosition (4) && out.truncate().wasOk());
          } },
        { "longer than what was written", [] (StagedFile& f)
          { juce::FileOutputStream (f.getTemporary()).writeText ("and more", false, false, nullptr); } },
        { "gone", [] (StagedFile& f)
          { f.getTemporary().deleteFile(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        {
            StagedFile staged (target);
            {
                // The inner block closes the stream before the file is spoiled, so the 9 bytes
                // have reached the file and the damage comes afterwards, made without the staged
                // file taking part.
                auto stream = staged.createOutputStream();
                ASSERT_NE (stream, nullptr);
                ASSERT_TRUE (stream->writeText ("new audio", false, false, nullptr));
            }
            c.spoil (staged);
            juce::String error;
            EXPECT_FALSE (commitTogether ({ &staged }, error));
            EXPECT_TRUE (error.contains ("a.wav")) << error;
        }
        EXPECT_EQ (target.loadFileAsString(), "old audio");
        EXPECT_EQ (namesUnder (temp.dir), juce::StringArray { "a.wav" }) << "no temporary or backup left";
    }
}

namespace
{
    /**
        Files in this process may grow to a given size and no further while it
        lives: beyond it, a write takes what fits and the next fails with EFBIG,
        as a full disk takes what fits and then fails with ENOSPC.
    */
    struct FileSizeLimit
    {
        explicit FileSizeLimit (rlim_t bytes)
        {
            ignoreSignal.sa_handler = SIG_IGN; // else the kernel ends the process instead
            sigemptyset (&ignoreSignal.sa_mask);
            ::sigaction (SIGXFSZ, &ignoreSignal, &oldSignal);
            ::getrlimit (RLIMIT_FSIZE, &old);
            // The soft limit alone is lowered; with the hard limit untouched, an unprivileged
            // process may raise the soft one again in the destructor. The signal is ignored by
            // now: in the other order a long write could end the process in between.
            auto limited = old;
            limited.rlim_cur = bytes;
            active = ::setrlimit (RLIMIT_FSIZE, &limited) == 0;
        }

        // Undone in reverse order, the limit first, while the signal is still ignored. The limit
        // holds for the whole process, so tests keep this object in a small block around the
        // writes they check.
        ~FileSizeLimit()
        {
            ::setrlimit (RLIMIT_FSIZE, &old);
            ::sigaction (SIGXFSZ, &oldSignal, nullptr);
        }

        bool active = false;
        struct rlimit old {};
        struct sigaction ignoreSignal {}, oldSignal {};
    };
} // namespace

TEST (StagedFiles, AFileWhoseLastBytesTheDiskRefusesIsAFailedWrite)
{
    TempFolder temp;
    // 0.1 s of stereo float: 38 504 bytes of WAV, written through the writers' buffers
    // in one piece at their end (where JUCE's writers ignore what the disk said).
    juce::AudioBuffer<float> audio (2, 4800);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, 0.5f * std::sin (0.01f * (float) i * (float) (ch + 1)));
    juce::Image picture (juce::Image::RGB, 200, 100, true);
    // Noise hardly compresses, so the PNG is far longer than the 100 bytes held back below. One
    // picture, made from a fixed seed, serves both writes, which therefore need the same size.
    juce::Random random (7);
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            picture.setPixelAt (x, y, juce::Colour ((juce::uint32) random.nextInt()));

    const auto stageAudio = [&audio] (OutputFormat format)
    {
        return [&audio, format] (const juce::File& target, juce::String& error)
        {
            StreamingAudioWriter writer (target, format, 48000.0, 2);
            // Blocks of 512, as a render writes them; a refused block is an error too.
            for (int start = 0; start < audio.getNumSamples(); start += 512)
            {
                // Refers to the samples of audio without copying them. 4800 samples make nine
                // blocks of 512 and a last one of 192.
                const juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, std::min (512, audio.getNumSamples() - start));
                if (! writer.write (block, 2, block.getNumSamples()))
                {
                    error = writer.getError();
                    return false;
                }
            }
            // finish comes first because the writer still holds bytes until then; the && keeps a
            // file whose finish failed from being committed.
            return writer.finish (error) && commitTogether ({ &writer.getStaged() }, error);
        };
    };
    struct Case
    {
        const char* what;
        const char* name;
        std::function<bool (const juce::File& target, juce::String& error)> write; // stages and commits
    };
    const Case cases[] = {
        { "WAV", "out.wav", stageAudio (OutputFormat::wavFloat) },
        { "FLAC", "out.flac", stageAudio (OutputFormat::flac24) },
        { "PNG", "out.png", [&picture] (const juce::File& target, juce::String& error)
          {
              StagedFile staged (target);
              return stagePng (staged, picture, error) && commitTogether ({ &staged }, error);
          } },
        { "state", "out.state", [] (const juce::File& target, juce::String& error)
          {
              const juce::String state = juce::String::repeatedString ("<PARAM id=\"rate\" value=\"3\"/>", 100);
              StagedFile staged (target);
              if (! staged.replaceWithData (state.toRawUTF8(), state.getNumBytesAsUTF8()))
              {
                  error = "cannot write state";
                  return false;
              }
              return commitTogether ({ &staged }, error);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto target = temp.dir.getChildFile (c.name);
        juce::String error;
        // The run without a limit measures the file, and its size sets the limit for the second
        // run: 38 404 bytes for the WAV of 38 504. Both runs have to produce the same length, or
        // the limit would not fall on the last bytes.
        ASSERT_TRUE (c.write (target, error)) << error;
        juce::MemoryBlock good;
        ASSERT_TRUE (target.loadFileAsData (good));

        // The same file again, on a disk that takes all but its last 100 bytes.
        {
            const FileSizeLimit limit (static_cast<rlim_t> (good.getSize() - 100));
            ASSERT_TRUE (limit.active);
            EXPECT_FALSE (c.write (target, error));
        }
        juce::MemoryBlock now;
        target.loadFileAsData (now);
        EXPECT_TRUE (now == good) << "the good file stays";
        EXPECT_EQ (namesUnder (temp.dir), juce::StringArray { c.name }) << "no temporary or backup left";
        target.deleteFile();
    }
}

TEST (StagedFiles, AWriteFailsWithTheSystemsReason)
{
    TempFolder temp;
    const auto target = touch (temp / "out.wav", "the previous file");
    // 48 000 frames of two float channels are 384 000 bytes against the 24 576 allowed, so the
    // disk refuses in the middle of the audio and not at its end. AudioBuffer leaves its samples
    // uninitialised, hence the clear.
    juce::AudioBuffer<float> audio (2, 48000);
    audio.clear();
    juce::String error;
    {
        const FileSizeLimit limit (24 * 1024);
        ASSERT_TRUE (limit.active);
        EXPECT_FALSE (writeWavFloat (target, audio, 48000.0, error));
    }
    // The words in brackets are the system's text for EFBIG, the error of a write beyond the
    // limit.
    EXPECT_TRUE (error.startsWith ("cannot write output (File too large): ")) << error;
    EXPECT_EQ (target.loadFileAsString(), "the previous file");
}

TEST (StopSignals, ASecondSignalDuringACommitLetsItEndWithEveryFileNewAndNoBackupLeft)
{
    TempFolder temp;
    juce::StringArray names { "a.wav", "a-dry.wav", "a.png", "a.state" };
    names.sort (false);
    for (const auto& name : names)
        touch (temp.dir.getChildFile (name), "old");

    // In a child process: the signals end it.
    EXPECT_EXIT (
        {
            const StopSignals signals (600.0); // no grace ends it while the test runs
            std::vector<std::unique_ptr<StagedFile>> staged;
            std::vector<StagedFile*> files;
            for (const auto& name : names)
            {
                staged.push_back (std::make_unique<StagedFile> (temp.dir.getChildFile (name)));
                staged.back()->replaceWithData ("new", 3);
                files.push_back (staged.back().get());
            }
            juce::String error;
            commitTogether (files, error, &StopSignals::requested(), [] (size_t renamed)
                            {
                                // One name is new and three are old at this point, the state that
                                // a sudden end would leave on disk. The first SIGINT sets the
                                // requested flag; the second has to wait for the other renames and
                                // the removal of the backups. The exit code 130 is 128 + 2, the
                                // number of SIGINT.
                                if (renamed == 0)
                                {
                                    std::raise (SIGINT); // asks the render to stop: this commit goes on
                                    std::raise (SIGINT); // would end the process at once
                                }
                            });
            std::this_thread::sleep_for (std::chrono::seconds (30));
            std::_Exit (99); // still alive: the second signal was lost
        },
        ::testing::ExitedWithCode (130), "stopped");

    for (const auto& name : names)
        EXPECT_EQ (temp.dir.getChildFile (name).loadFileAsString(), "new") << name << ": the commit ran to its end";
    EXPECT_EQ (namesUnder (temp.dir), names) << "no backup or temporary file left";
}

TEST (DemoLoop, StreamsTheSameLoopInAnyBlockSizeAtAnyLength)
{
    // An hour at the highest rate is more samples than an int counts, and is
    // never held in memory: only its length is known up front.
    EXPECT_EQ (DemoLoop (768000.0, 3600.0).getLength(), juce::int64{ 768000 } * 3600);

    const auto whole = makeDemoLoop (44100.0, 3.0);
    ASSERT_EQ (whole.getNumSamples(), 132300);
    // The comparison below would also pass for silence, so the level is checked first: an RMS
    // above 0.05 shows that there is sound, and a peak under 0.9 keeps it clear of full scale.
    EXPECT_GT (whole.getRMSLevel (0, 0, whole.getNumSamples()), 0.05f);
    EXPECT_LT (whole.getMagnitude (0, whole.getNumSamples()), 0.9f);

    // One sample at a time, a size that does not divide the loop, and a large one. 132 300 samples
    // make 258 blocks of 511 and a last one of 462, so a short final block is covered.
    for (const auto blockSize : { 1, 511, 4096 })
    {
        SCOPED_TRACE (blockSize);
        DemoLoop loop (44100.0, 3.0);
        juce::AudioBuffer<float> block (2, blockSize);
        for (juce::int64 start = 0; start < loop.getLength(); start += blockSize)
        {
            const auto n = static_cast<int> (std::min<juce::int64> (blockSize, loop.getLength() - start));
            loop.render (block, start, n);
            // Compared without a tolerance: a sample must depend on its position in the loop
            // alone, not on where a block begins.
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
    // An hour at 998.9 bpm holds 59 934 quarter notes, about 240 000 steps; at 1e12 bpm it holds
    // 6e13, too many to draw one by one. At 1e-300 bpm a single step outlasts the picture, and an
    // hour at 768 000 Hz has more samples than an int counts.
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
