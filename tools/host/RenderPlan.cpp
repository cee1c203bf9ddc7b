#include "RenderPlan.h"

#include <set>

#if ! JUCE_WINDOWS
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#endif

namespace tesk::host
{
    juce::Array<juce::File> RenderFiles::writes() const
    {
        juce::Array<juce::File> files;
        for (const auto* f : { &output, &dryOutput, &picture, &state })
            if (*f != juce::File())
                files.add (*f);
        return files;
    }

    namespace
    {
        /** Folds "." and ".." in a relative path without asking the disk. */
        juce::String normaliseRelative (const juce::String& relative)
        {
            juce::StringArray parts;
            for (const auto& part : juce::StringArray::fromTokens (relative, juce::File::getSeparatorString(), {}))
            {
                if (part.isEmpty() || part == ".")
                    continue;
                if (part == ".." && ! parts.isEmpty())
                    parts.remove (parts.size() - 1);
                else
                    parts.add (part);
            }
            return parts.joinIntoString (juce::File::getSeparatorString());
        }
    } // namespace

    juce::String fileIdentity (const juce::File& file)
    {
#if JUCE_WINDOWS
        // Windows paths name files case-insensitively; links are rare enough there
        // that the full path is the identity.
        return "path:" + file.getFullPathName().toLowerCase();
#else
        struct stat info
        {
        };
        if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0)
            return "inode:" + juce::String (static_cast<juce::int64> (info.st_dev)) + ":" + juce::String (static_cast<juce::int64> (info.st_ino));

        // Not there yet: the deepest folder that exists, resolved through its
        // links, followed by the rest of the path.
        auto ancestor = file.getParentDirectory();
        while (! ancestor.isDirectory() && ancestor.getParentDirectory() != ancestor)
            ancestor = ancestor.getParentDirectory();

        char resolved[PATH_MAX];
        const auto base = ::realpath (ancestor.getFullPathName().toRawUTF8(), resolved) != nullptr
                              ? juce::String::fromUTF8 (resolved)
                              : ancestor.getFullPathName();
        return "path:" + base + "/" + normaliseRelative (file.getRelativePathFrom (ancestor));
#endif
    }

    bool formatMatchesName (OutputFormat format, const juce::File& file)
    {
        return file.getFileExtension().equalsIgnoreCase (extensionFor (format));
    }

    namespace
    {
        bool isFlacName (const juce::File& file)
        {
            return file.getFileExtension().equalsIgnoreCase (".flac");
        }

        /** The single-output checks that make the whole request unusable. */
        juce::String checkNames (const RenderRequest& r, OutputFormat& format)
        {
            const auto batch = r.outDir != juce::File();

            if (r.output != juce::File() && batch)
                return "give --out or --out-dir, not both";
            if (batch && r.inputs.isEmpty())
                return "--out-dir needs --in";
            if (batch && (r.dryOutput != juce::File() || r.saveState != juce::File()))
                return "--dry-out and --save-state take a single input with --out";
            if (batch && r.picture != juce::File())
                return "--png takes no file with --out-dir: pictures go beside each output";
            if (! batch && r.wantPictures && r.picture == juce::File())
                return "--png needs a FILE with --out";

            if (r.output != juce::File())
            {
                // The name decides when --format does not; a name and a format that
                // disagree, or a name of a type never written, are refused: a file
                // must be what its name says.
                if (! r.formatGiven && isFlacName (r.output))
                    format = OutputFormat::flac24;

                const auto ext = r.output.getFileExtension();
                const auto named = ext.isEmpty() ? juce::String ("a file without an extension") : "a " + ext + " file";
                if (! ext.equalsIgnoreCase (".wav") && ! isFlacName (r.output))
                    return "--out names " + named + "; only .wav and .flac files are written (see --format)";
                if (! formatMatchesName (format, r.output))
                    return "--format writes " + extensionFor (format) + " files; --out names " + named;
            }

            if (r.dryOutput != juce::File() && ! formatMatchesName (OutputFormat::wavFloat, r.dryOutput))
                return "--dry-out writes 32-bit float WAV: give it a .wav name";
            if (r.picture != juce::File() && ! r.picture.getFileExtension().equalsIgnoreCase (".png"))
                return "--png writes a PNG picture: give it a .png name";
            return {};
        }

        /**
            True when one of file's folders, up to (not counting) stopAt, is the
            folder with that identity: a link to it or another spelling counts,
            as the text of the paths would not tell.
        */
        bool isInFolder (const juce::File& file, const juce::String& folderIdentity, const juce::File& stopAt = {})
        {
            for (auto folder = file.getParentDirectory(); folder != stopAt; folder = folder.getParentDirectory())
            {
                if (fileIdentity (folder) == folderIdentity)
                    return true;
                if (folder.getParentDirectory() == folder)
                    break; // the root
            }
            return false;
        }

        /** Expands the --in arguments into one job per audio file. */
        void expandInputs (const RenderRequest& r, const juce::String& extension, std::vector<PlannedJob>& jobs)
        {
            const auto outDirIdentity = r.outDir != juce::File() ? fileIdentity (r.outDir) : juce::String();
            for (const auto& in : r.inputs)
            {
                if (! in.isDirectory())
                {
                    PlannedJob job;
                    job.files.input = in;
                    if (r.outDir != juce::File())
                        job.files.output = r.outDir.getChildFile (in.getFileName()).withFileExtension (extension);
                    jobs.push_back (job);
                    continue;
                }

                // Links to folders are not followed: one pointing up the tree would
                // repeat it without end, and one pointing elsewhere would render files
                // from outside the folder given. Links to files are taken like files.
                juce::Array<juce::File> audio;
                for (const auto& f : in.findChildFiles (juce::File::findFiles, r.recursive, "*", juce::File::FollowSymlinks::no))
                {
                    // Earlier results in an output folder inside the input folder are not
                    // inputs, however either folder is reached. (The input folder itself as
                    // the output folder still lists its files: each job is refused for
                    // replacing its input.)
                    if (outDirIdentity.isNotEmpty() && isInFolder (f, outDirIdentity, in))
                        continue;
                    if (isAudioFileName (f))
                        audio.add (f);
                }
                audio.sort();

                for (const auto& f : audio)
                {
                    PlannedJob job;
                    job.files.input = f;
                    if (r.outDir != juce::File())
                        job.files.output = r.outDir.getChildFile (f.getRelativePathFrom (in)).withFileExtension (extension);
                    jobs.push_back (job);
                }
            }
        }
    } // namespace

    RenderPlan planRender (const RenderRequest& r)
    {
        RenderPlan plan;
        plan.format = r.format;

        if ((plan.usageError = checkNames (r, plan.format)).isNotEmpty())
            return plan;

        expandInputs (r, extensionFor (plan.format), plan.jobs);

        if (r.inputs.isEmpty())
            plan.jobs.push_back ({}); // the demo loop

        if (r.outDir == juce::File())
        {
            if (plan.jobs.size() != 1)
            {
                plan.usageError = "--out takes a single input; " + juce::String ((int)plan.jobs.size()) + " inputs need --out-dir FOLDER";
                return plan;
            }
            if (r.output == juce::File())
            {
                plan.usageError = "no --out file given (see --help)";
                return plan;
            }
            auto& files = plan.jobs[0].files;
            files.output = r.output;
            files.picture = r.picture;
            files.dryOutput = r.dryOutput;
            files.state = r.saveState;
        }
        else if (r.wantPictures)
        {
            for (auto& job : plan.jobs)
                job.files.picture = job.files.output.withFileExtension (".png");
        }

        // Everything the render reads, by identity: no output may be one of them.
        std::set<juce::String> reads;
        const auto pluginIdentity = r.plugin != juce::File() ? fileIdentity (r.plugin) : juce::String();
        for (const auto& job : plan.jobs)
            if (job.files.input != juce::File())
                reads.insert (fileIdentity (job.files.input));
        for (const auto* f : { &r.sidechain, &r.loadState, &r.presetFile, &r.plugin })
            if (*f != juce::File())
                reads.insert (fileIdentity (*f));

        std::set<juce::String> written; // by the jobs planned so far
        for (auto& job : plan.jobs)
        {
            std::set<juce::String> mine; // this job's outputs, which must differ from each other too
            const auto refuse = [&job] (const char* reason, const juce::String& error)
            {
                job.reason = reason;
                job.error = error;
            };

            for (const auto& out : job.files.writes())
            {
                const auto id = fileIdentity (out);

                if (out.isDirectory())
                    refuse ("cannot write", "cannot write output (a folder has its name): " + out.getFullPathName());
                else if (reads.count (id) > 0 || (pluginIdentity.isNotEmpty() && isInFolder (out, pluginIdentity)))
                    refuse ("output would overwrite an input", "refusing to overwrite an input with an output: " + out.getFullPathName());
                else if (mine.count (id) > 0)
                    refuse ("output name taken", "two outputs of one render would be " + out.getFullPathName());
                else if (written.count (id) > 0)
                    refuse ("output name taken", "another input already renders to " + out.getFullPathName() + " (" + job.files.input.getFileName() + " skipped)");
                if (job.error.isNotEmpty())
                    break;
                mine.insert (id);
            }

            if (job.error.isEmpty())
                written.insert (mine.begin(), mine.end());
        }
        return plan;
    }
} // namespace tesk::host
