#pragma once

#include "AudioFiles.h"

#include <vector>

namespace tesk::host
{
    /** The files of one job. An empty input means the built-in demo loop. */
    struct RenderFiles
    {
        juce::File input, output, picture, dryOutput, state;

        /** Every file the job writes, in the order they are committed (the main output first). */
        juce::Array<juce::File> writes() const;
    };

    /** What the command line asked for, every path already made absolute. */
    struct RenderRequest
    {
        juce::Array<juce::File> inputs;           // files or folders; none means the demo loop
        bool recursive = false;                   // also the folders' subfolders (links to folders are not followed)
        juce::File output, outDir;                // one of them
        juce::File picture, dryOutput, saveState; // single input only (a picture per output with --out-dir)
        bool wantPictures = false;
        OutputFormat format = OutputFormat::wavFloat;
        bool formatGiven = false;

        // Files the render reads besides the inputs: no output may name them.
        juce::File plugin, sidechain, loadState, presetFile;
    };

    /** One input paired with its outputs; refused jobs carry their error and are never started. */
    struct PlannedJob
    {
        RenderFiles files;
        juce::String reason, error; // the summary's short reason and the one-line error
    };

    struct RenderPlan
    {
        juce::String usageError; // the request cannot run at all (exit code 2)
        OutputFormat format = OutputFormat::wavFloat;
        std::vector<PlannedJob> jobs;
    };

    /**
        Decides everything a render will read and write before anything runs:
        expands folders into audio files (sorted by name; subfolders with
        recursive, never through a link to a folder), pairs each input with its
        outputs, matches the format to the output's name, and refuses a job any
        of whose outputs is an input, the plug-in, the side-chain, the state or
        preset file read, another output of the same job or one an earlier job
        writes, or an existing folder. Paths are compared as the files they name:
        through links, "..", and for files not written yet through their folder.
    */
    RenderPlan planRender (const RenderRequest& request);

    /** A key that is equal for two paths exactly when they name the same file,
        existing or not yet written. */
    juce::String fileIdentity (const juce::File& file);

    /** The output formats a file name can ask for: .wav or .flac (any case); false otherwise. */
    bool formatMatchesName (OutputFormat format, const juce::File& file);
} // namespace tesk::host
