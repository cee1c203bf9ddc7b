// tesk-render: an offline plug-in host for producers. Loads a .vst3 module or
// an .lv2 bundle through JUCE's hosting, exactly as a DAW does, and renders files
// or whole folders through it with a simulated transport, streaming block by block.

#include <host/AudioFiles.h>
#include <host/CommandLine.h>
#include <host/DemoLoop.h>
#include <host/HostPresets.h>
#include <host/HostedState.h>
#include <host/ModuleInfo.h>
#include <host/OfflineRenderer.h>
#include <host/RenderPlan.h>
#include <host/StopSignals.h>
#include <host/PluginLocator.h>
#include <host/StreamRender.h>

#include <iostream>
#include <list>
#include <map>
#include <thread>

#include <unistd.h>

namespace
{
    // The two failure codes a script can tell apart. kExitError is a run that went wrong or was
    // incomplete, kExitUsage a command line that asks for something impossible; fail() also uses
    // the difference to decide whether the default plug-in is named in the message.
    constexpr int kExitError = 1;
    constexpr int kExitUsage = 2;
    constexpr int kMaxJobs = 64;            // far beyond any core count we render on; each job holds a plug-in instance

    // Tempi a DAW's transport can show and that Tesk follows (it runs anything
    // from 999 up, or 1 and below, at 120); the picture's grid draws the same tempo.
    constexpr double kMinBpmExclusive = 1.0, kMaxBpmExclusive = 999.0;
    // Positions whose steps still count exactly in the plug-in's step clock
    // (2^31 steps of a 1/32): about 1.6 years at 120 BPM.
    constexpr double kMaxStartPpq = 1.0e8;
    // An upper bound of one hour on the generated loop, since its length comes straight from the
    // command line: at 48000 Hz that is already 172.8 million samples per channel.
    constexpr double kMaxDemoSeconds = 3600.0;

    // After the first Ctrl-C, renders stop at their next block and the plug-ins are
    // released; a run still busy after this long (a plug-in that hangs) is ended.
    constexpr double kStopGraceSeconds = 2.0;

    // Everything the command line decides. The handlers built in makeCommandLine write into one
    // instance while parsing; main then fills in the default plug-in, and printInfo, listPresets
    // and render only read it. A default-constructed juce::File or an empty string means "not
    // given", which later code tests for.
    struct Options
    {
        juce::File plugin;
        juce::String pluginOrigin;   // where the default plug-in was found; "--plugin" when given
        juce::Array<juce::File> inputs;
        juce::File output, outDir, picture, dryOutput, sidechain;
        bool wantPictures = false;
        bool recursive = false;
        bool tail = false;
        int jobs = 1;
        // The format alone cannot show whether the user chose it, because wavFloat is also the
        // default. formatGiven records that, so an --out name ending in .flac can select FLAC only
        // when no --format was typed.
        tesk::host::OutputFormat format = tesk::host::OutputFormat::wavFloat;
        bool formatGiven = false;
        double demoSampleRate = 48000.0;
        double demoSeconds = tesk::host::kDemoLoopSeconds;
        tesk::host::RenderSettings render;
        // Values of --set by parameter ID. setOrder beside it keeps the order in which the IDs
        // were first typed, and render() walks setOrder and looks each value up here, so the two
        // must be filled together.
        juce::StringPairArray sets;
        // Empty when --steps was not given, so render() can leave the plug-in's own steps alone in
        // that case.
        std::optional<StepPattern> steps;
        juce::StringArray setOrder;
        juce::String preset;
        juce::File loadState, saveState;
        juce::String listPresets;
        bool openEditor = false;
        bool info = false;
        bool quiet = false;
        bool help = false;
    };

    // Resolves a path from the command line against the working directory. An absolute path comes
    // back unchanged, as getChildFile ignores the parent then; giving a relative path to
    // juce::File's own constructor would not be allowed.
    juce::File pathArgument (const juce::String& value)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (value);
    }

    /** The one table of options: parsing, --help and usage errors all come from here. */
    tesk::host::CommandLine makeCommandLine (Options& o)
    {
        using tesk::host::CommandLine;
        using V = CommandLine::Value;
        // The handler factories below return a function that takes the option's text and answers
        // with an error message, or an empty string for success. Each handler keeps a reference to
        // a field of the Options object, so that object has to outlive the CommandLine and must
        // not be moved.
        const auto path = [] (juce::File& target)
        {
            return [&target] (const juce::String& v) { target = pathArgument (v); return juce::String(); };
        };
        // A switch stores a fixed value and ignores its text. The value defaults to true;
        // --stopped and --no-playhead pass false, because the settings they change say what is on
        // rather than what is off.
        const auto flag = [] (bool& target, bool value = true)
        {
            return [&target, value] (const juce::String&) { target = value; return juce::String(); };
        };
        // Every number is bounded: none can overflow a length, a loop or a grid later.
        const auto number = [] (const char* name, double low, double high, bool exclusive, double& target)
        {
            // The name, limits and exclusive flag are copied into the handler, while only the
            // target is held by reference. The name is copied as a pointer, so callers must pass a
            // string that lives as long as the handler, such as a literal.
            return [=, &target] (const juce::String& v) -> juce::String
            {
                double x = 0.0;
                if (! tesk::host::parseNumber (v, x))
                    return juce::String (name) + " needs a number";
                // With exclusive set the limits themselves are refused, so --bpm 999 is an error
                // while 998.9 passes. Without it they are allowed, so --start-ppq 100000000 is
                // accepted.
                if (exclusive ? (x <= low || x >= high) : (x < low || x > high))
                    return juce::String (name) + (exclusive ? " must be above " : " must be from ") + juce::String (low)
                           + (exclusive ? " and below " : " to ") + juce::String (high);
                // Written only after both checks, so a refused number leaves the field's default
                // in place.
                target = x;
                return {};
            };
        };

        CommandLine cl ("tesk-render",
                        "Renders audio files, whole folders or a built-in demo loop through a VST3 or LV2 effect\n"
                        "with a simulated host transport, block by block. Progress goes to standard error\n"
                        "(bars on a terminal). A bad file in a batch is reported and skipped; the exit code\n"
                        "is 1 if any file failed, 2 for a usage error, 130 after Ctrl-C (143 after\n"
                        "SIGTERM). A job's files are put in place together when all are complete.\n\n"
                        "  tesk-render --in stems/ --out-dir gated/ --bpm 128 --preset \"Swing Snack\" --png -j 2\n"
                        "  tesk-render --in vocals.flac --out vocals-gated.wav --set rate=3 --tail");

        // A repeated --in adds to the list, whereas options using the path helper simply
        // overwrite, so the last one given counts.
        cl.section ("Input and output")
          .add ({ { "--in" }, "PATH", V::required,
                  "an audio file (WAV, AIFF, FLAC, Ogg Vorbis, MP3) or a folder of them;\n"
                  "repeatable. Mono and stereo files run the plug-in mono or stereo.\n"
                  "Without --in, the built-in demo loop (drums and a chord) is rendered.",
                  [&o] (const juce::String& v) { o.inputs.add (pathArgument (v)); return juce::String(); } })
          .add ({ { "--recursive", "-r" }, {}, V::none, "also take the audio files in the folders' subfolders", flag (o.recursive) })
          .add ({ { "--out" }, "FILE", V::required, "where to write the result of a single input", path (o.output) })
          .add ({ { "--out-dir" }, "FOLDER", V::required,
                  "where to write the results of every input, names kept (subfolders too,\n"
                  "for inputs found in folders), extension from --format", path (o.outDir) })
          .add ({ { "--format" }, "F", V::required,
                  "wav (32-bit float, default), wav24, wav16, flac (24-bit) or flac16;\n"
                  "with --out FILE.flac and no --format: flac",
                  [&o] (const juce::String& v) -> juce::String
                  {
                      if (! tesk::host::parseOutputFormat (v, o.format))
                          return "--format takes wav, wav24, wav16, flac or flac16";
                      // Set only once the name has been recognised; see formatGiven in Options for
                      // why the choice itself is recorded.
                      o.formatGiven = true;
                      return {};
                  } })
          .add ({ { "--png" }, "FILE", V::optional,
                  "also draw a picture: the input with the gain the plug-in applied, the\n"
                  "bar, beat and step grid, the output, and a caption. With --out-dir,\n"
                  "give no FILE: one picture is written beside each output.",
                  [&o] (const juce::String& v) { o.wantPictures = true; if (v.isNotEmpty()) o.picture = pathArgument (v); return juce::String(); } })
          .add ({ { "--dry-out" }, "FILE", V::required, "also write the unprocessed input (single input only)", path (o.dryOutput) })
          .add ({ { "--tail" }, {}, V::none,
                  "after the input ends, render the plug-in's reported tail (at most\n"
                  + juce::String (tesk::host::kMaxTailSeconds, 0) + " s) so the last sound decays instead of being cut", flag (o.tail) })
          .add ({ { "--jobs", "-j" }, "N", V::required, "render N files at once, each with its own plug-in instance (default 1)",
                  [&o] (const juce::String& v) -> juce::String
                  {
                      // The upper limit matters because render() starts one thread and one plug-in
                      // instance for each job that is running.
                      if (! tesk::host::parseWholeNumber (v, 1, kMaxJobs, o.jobs))
                          return "--jobs must be a whole number from 1 to " + juce::String (kMaxJobs);
                      return {};
                  } })
          .add ({ { "--quiet", "-q" }, {}, V::none, "print nothing but errors (no progress, no summary)", flag (o.quiet) });

        cl.section ("Demo loop (without --in)")
          .add ({ { "--sample-rate" }, "HZ", V::required, "its sample rate, 8000 to 768000 (default 48000)",
                  number ("--sample-rate", tesk::host::kMinSampleRate, tesk::host::kMaxSampleRate, false, o.demoSampleRate) })
          .add ({ { "--seconds" }, "S", V::required, "its length in seconds, at most 3600 (default 8)",
                  [&o] (const juce::String& v) -> juce::String
                  {
                      double x = 0.0;
                      if (! tesk::host::parseNumber (v, x))
                          return "--seconds needs a number";
                      // Not done with the number helper, whose limits are either both inclusive or
                      // both exclusive: here 0 is refused but exactly 3600 is allowed.
                      if (x <= 0.0 || x > kMaxDemoSeconds)
                          return "--seconds must be above 0 and at most " + juce::String (kMaxDemoSeconds, 0);
                      o.demoSeconds = x;
                      return {};
                  } });

        cl.section ("Transport")
          .add ({ { "--bpm" }, "X", V::required, "host tempo, above 1 and below 999 (default 120)",
                  number ("--bpm", kMinBpmExclusive, kMaxBpmExclusive, true, o.render.bpm) })
          .add ({ { "--start-ppq" }, "X", V::required, "host position of the first sample in quarter notes,\nat most 100000000 either way (default 0)",
                  number ("--start-ppq", -kMaxStartPpq, kMaxStartPpq, false, o.render.startPpq) })
          .add ({ { "--stopped" }, {}, V::none, "the transport is not playing", flag (o.render.playing, false) })
          .add ({ { "--no-playhead" }, {}, V::none, "the host gives the plug-in no play head at all", flag (o.render.providePlayHead, false) })
          .add ({ { "--block" }, "N", V::required, "block size in samples (default 512)",
                  [&o] (const juce::String& v) -> juce::String
                  {
                      // At least 1, since a block of no samples would never move the render
                      // forward.
                      if (! tesk::host::parseWholeNumber (v, 1, 65536, o.render.blockSize))
                          return "--block must be a whole number from 1 to 65536";
                      return {};
                  } });

        cl.section ("Plug-in")
          .add ({ { "--plugin" }, "PATH", V::required, "the .vst3 module or .lv2 bundle to load (default: the Tesk.vst3 installed beside this program, else in ~/.vst3, else in /usr/lib/vst3; in a build tree, the one it made)", path (o.plugin) })
          .add ({ { "--sidechain" }, "FILE", V::required,
                  "feed this file into the plug-in's first side input (same sample rate as\n"
                  "the inputs; silence after it ends). Without it, side inputs are disabled\n"
                  "where the plug-in allows it and fed silence where it does not.", path (o.sidechain) })
          .add ({ { "--set" }, "ID=VALUE", V::required,
                  "set a parameter before rendering, in its own units (choice index, dB,\n"
                  "0..1, 0/1 for switches); ID is the parameter's ID or name. Repeatable.",
                  [&o] (const juce::String& v) -> juce::String
                  {
                      if (! v.contains ("="))
                          return "--set needs ID=VALUE";
                      // Splits at the first "=", so a value may itself contain one: "a=b=c" gives
                      // the ID "a" and the value "b=c". Only the ID is trimmed here; the value is
                      // passed on as typed.
                      const auto id = v.upToFirstOccurrenceOf ("=", false, false).trim();
                      o.sets.set (id, v.fromFirstOccurrenceOf ("=", false, false));
                      // A repeated ID keeps its first place but takes its last value: "--set
                      // rate=3 --set mix=1 --set rate=5" sets rate to 5 first and then mix to 1.
                      o.setOrder.addIfNotAlreadyThere (id);
                      return {};
                  } })
          .add ({ { "--steps" }, "LEVELS", V::required,
                  "choose Tesk's CUSTOM pattern with these steps (after --preset, before\n"
                  "--set): 1 to 32 levels from 0 to 1, separated by spaces or commas, as\n"
                  "one argument (\"1 0 .5 0\"); 0 is a step that stays shut.",
                  [&o] (const juce::String& v) -> juce::String
                  {
                      // The parse result goes straight into the optional, so whether it holds a
                      // value is also the test for an error on the next line.
                      o.steps = tesk::host::parseStepLevels (v);
                      return o.steps ? juce::String() : juce::String ("--steps takes 1 to 32 levels from 0 to 1");
                  } })
          .add ({ { "--preset" }, "P", V::required,
                  "apply a preset before rendering: a preset file's path, or a name looked\n"
                  "up like the plug-in's browser does (Factory folder first, then User).\n"
                  "Bypass is never changed by it.",
                  [&o] (const juce::String& v) -> juce::String
                  {
                      // An empty name has to be refused here because render() takes an empty
                      // preset to mean that the option was not used, and would skip it without a
                      // word.
                      if (v.isEmpty())
                          return "--preset needs a file or a name";
                      o.preset = v;
                      return {};
                  } })
          .add ({ { "--load-state" }, "FILE", V::required, "restore the instance's state from a file (before --preset and --set)", path (o.loadState) })
          .add ({ { "--save-state" }, "FILE", V::required, "save the instance's state to a file after rendering (single input only)", path (o.saveState) })
          .add ({ { "--open-editor" }, {}, V::none, "open and close the plug-in's window first, as a user would\n(Tesk installs its factory presets then)", flag (o.openEditor) });

        cl.section ("Information")
          .add ({ { "--list-presets" }, "WHICH", V::optional, "print the plug-in's preset files (factory, user or all), one path a line",
                  [&o] (const juce::String& v) -> juce::String
                  {
                      // The value is optional, so a bare --list-presets becomes "all". The stored
                      // word must not stay empty: main recognises this mode by listPresets being
                      // non-empty.
                      o.listPresets = v.isEmpty() ? juce::String ("all") : v;
                      if (! juce::StringArray { "factory", "user", "all" }.contains (o.listPresets))
                          return "--list-presets takes factory, user or all";
                      return {};
                  } })
          .add ({ { "--info" }, {}, V::none, "print the module's factory class table and parameters as JSON", flag (o.info) })
          .add ({ { "--help", "-h" }, {}, V::none, "this text", flag (o.help) });

        return cl;
    }

    // Stays empty until main has fallen back on a default plug-in, so errors with an explicit
    // --plugin carry no note.
    juce::String defaultPluginNote;   // which default plug-in an error happened with

    // Prints one error line and hands the exit code back, so callers can write "return fail
    // (...)". The plug-in note is added only for kExitError, because a usage error has nothing to
    // do with which plug-in was found.
    int fail (const juce::String& message, int code = kExitError)
    {
        std::cerr << "tesk-render: error: " << message << (code == kExitError ? defaultPluginNote : juce::String()) << std::endl;
        return code;
    }

    // Describes every parameter as one JSON object. The juce::var made from each DynamicObject
    // holds a counted reference, so the plain "new" needs no matching delete.
    juce::var parameterList (juce::AudioProcessor& processor)
    {
        juce::Array<juce::var> list;

        for (auto* parameter : processor.getParameters())
        {
            auto* object = new juce::DynamicObject();
            juce::String id;
            // Only a hosted parameter has an ID of its own; for another kind the cast gives null
            // and "id" is reported as an empty string rather than left out.
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                id = hosted->getParameterID();
            object->setProperty ("index", parameter->getParameterIndex());
            object->setProperty ("id", id);
            object->setProperty ("name", parameter->getName (256));
            // The default appears twice: here as the text the plug-in itself would show, and below
            // as the raw 0 to 1 value that hosts store.
            object->setProperty ("default", parameter->getText (parameter->getDefaultValue(), 256));
            object->setProperty ("defaultNormalised", parameter->getDefaultValue());
            object->setProperty ("numSteps", parameter->getNumSteps());
            // A plug-in without a bypass parameter returns null here, which matches no entry, so
            // the flag is then false throughout.
            object->setProperty ("isBypass", parameter == processor.getBypassParameter());
            list.add (juce::var (object));
        }

        return list;
    }

    // Lists the buses of one direction in the plug-in's order. Bus 0 is reported as the main one
    // and the rest as side buses, following JUCE's convention.
    juce::var busList (juce::AudioProcessor& processor, bool isInput)
    {
        juce::Array<juce::var> list;
        for (int i = 0; i < processor.getBusCount (isInput); ++i)
        {
            auto* bus = processor.getBus (isInput, i);
            auto* object = new juce::DynamicObject();
            object->setProperty ("name", bus->getName());
            object->setProperty ("channels", bus->getNumberOfChannels());
            object->setProperty ("main", i == 0);
            list.add (juce::var (object));
        }
        return list;
    }

    // Builds the whole JSON document before printing any of it, so a failure halfway leaves
    // standard output empty and a script never reads half a document.
    int printInfo (const Options& options)
    {
        juce::String error;
        auto* result = new juce::DynamicObject();
        // Takes a reference to the object at once, so the early returns below release it; "result"
        // stays usable as a plain pointer for as long as this lives.
        const juce::var resultOwner (result);

        // An LV2 bundle has no factory class table: its identity is its URI.
        if (! tesk::host::isLv2Bundle (options.plugin))
        {
            const auto factory = tesk::host::readFactoryInfo (options.plugin, error);

            if (! factory)
                return fail (error);

            result->setProperty ("factory", tesk::host::toJson (*factory));
        }

        // The sample rate and block size only serve to create the instance, as nothing is rendered
        // in this mode.
        auto loaded = tesk::host::loadPlugin (options.plugin, 48000.0, 512, error);

        if (loaded == nullptr)
            return fail (error);

        if (tesk::host::isLv2Bundle (options.plugin))
            result->setProperty ("uri", loaded->description.fileOrIdentifier);

        auto* module = new juce::DynamicObject();
        module->setProperty ("path", options.plugin.getFullPathName());
        module->setProperty ("foundBy", options.pluginOrigin);
        result->setProperty ("module", juce::var (module));

        auto* plugin = new juce::DynamicObject();
        plugin->setProperty ("name", loaded->description.name);
        plugin->setProperty ("manufacturer", loaded->description.manufacturerName);
        plugin->setProperty ("version", loaded->description.version);
        plugin->setProperty ("category", loaded->description.category);
        plugin->setProperty ("isInstrument", loaded->description.isInstrument);
        plugin->setProperty ("inputChannels", loaded->instance->getTotalNumInputChannels());
        plugin->setProperty ("outputChannels", loaded->instance->getTotalNumOutputChannels());
        plugin->setProperty ("inputBuses", busList (*loaded->instance, true));
        plugin->setProperty ("outputBuses", busList (*loaded->instance, false));
        plugin->setProperty ("tailSeconds", loaded->instance->getTailLengthSeconds());
        plugin->setProperty ("acceptsMidi", loaded->instance->acceptsMidi());
        plugin->setProperty ("producesMidi", loaded->instance->producesMidi());
        result->setProperty ("plugin", juce::var (plugin));
        result->setProperty ("parameters", parameterList (*loaded->instance));

        std::cout << juce::JSON::toString (resultOwner) << std::endl;
        return 0;
    }

    /** Opens the plug-in's window through the host interface and closes it again. */
    void openAndCloseEditor (juce::AudioProcessor& processor)
    {
        // Null when the plug-in has no editor, in which case there is nothing to do.
        if (auto* editor = processor.createEditorIfNeeded())
        {
            // Runs the message loop for about 20 ms so that work the window posts while opening
            // gets done before it is closed. This has to happen on the message thread.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            processor.editorBeingDeleted (editor);     // as a host's wrapper does before deleting it
            delete editor;
        }
    }

    // Prints the preset paths one a line. The plug-in must be loaded even though nothing is
    // rendered, because the preset folder is worked out from its description.
    int listPresets (const Options& options)
    {
        juce::String error;
        auto loaded = tesk::host::loadPlugin (options.plugin, 48000.0, 512, error);

        if (loaded == nullptr)
            return fail (error);

        // Done before the folder is read, so presets that the plug-in installs when its window
        // opens are already in the list.
        if (options.openEditor)
            openAndCloseEditor (*loaded->instance);

        const auto folder = tesk::host::presetsFolderFor (loaded->description);
        // The two flags ask for factory and user presets, each switched off only by the opposite
        // word: "factory" gives true and false, "user" false and true, "all" true for both.
        for (const auto& file : tesk::host::listPresetFiles (folder, options.listPresets != "user", options.listPresets != "factory"))
            std::cout << file.getFullPathName() << std::endl;
        return 0;
    }

    //==========================================================================
    /**
        Progress on standard error: on a terminal a bar per running file and one
        overall, redrawn in place; otherwise nothing but the finished lines.
    */
    class Progress
    {
    public:
        // Only standard error is tested for being a terminal, since that is where the bars go.
        // Redirecting standard output therefore keeps the bars, while redirecting standard error
        // turns them off along with their escape codes.
        Progress (bool quietToUse, int totalJobs)
            : quiet (quietToUse), tty (! quietToUse && ::isatty (STDERR_FILENO) == 1), total (totalJobs)
        {
        }

        /** A finished file's line (stdout) or an error (stderr), printed above the bars. */
        void print (const juce::String& text, bool isError)
        {
            if (quiet && ! isError)
                return;
            // Bars left on screen would end up mixed with this text, so they are erased first.
            // They come back with a later update().
            clear();
            (isError ? std::cerr : std::cout) << text << std::endl;
        }

        // Redraws all bars from the jobs now running. It runs on the main thread while the workers
        // render, so it takes nothing from a job but its progress and name.
        void update (const std::list<tesk::host::RenderJob*>& running, int finished, bool force = false)
        {
            if (! tty)
                return;

            // Ten redraws a second look live without flooding a slow terminal.
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (! force && now - lastDraw < 100.0)
                return;
            lastDraw = now;

            // Finished files count 1 each and running ones their fraction. With 4 files, 1
            // finished and two running at 0.5 and 0.25, the sum is 1.75 and the overall share
            // 0.4375.
            auto overall = static_cast<double> (finished);
            juce::StringArray lines;
            for (auto* job : running)
            {
                const auto p = job->getProgress();
                overall += p;
                lines.add (bar (p, kBarWidth) + "  " + job->getDisplayName());
            }
            overall /= std::max (1, total);

            const auto elapsed = (now - began) / 1000.0;
            juce::String left = "--:--";
            // Assumes the rest goes at the average speed so far: 35 s elapsed at 0.4375 gives 35 *
            // 0.5625 / 0.4375 = 45 s left. Near zero the estimate would be wild, or a division by
            // zero, so dashes are shown instead.
            if (overall > 0.001)
                left = clock (elapsed * (1.0 - overall) / overall);
            lines.add (bar (overall, kBarWidth) + "  " + juce::String (finished) + "/" + juce::String (total)
                       + " files, " + clock (elapsed) + " elapsed, " + left + " left");

            clear();
            for (const auto& line : lines)
                std::cerr << "\x1b[2K" << line << "\n";
            std::cerr << std::flush;
            // clear() moves the cursor up by this number, so it has to equal the count of lines
            // just written, each of them ending in a newline.
            drawn = lines.size();
        }

        // Erases the bars drawn last and forgets them, so calling it twice, or when no bar was
        // ever drawn, writes nothing.
        void clear()
        {
            if (drawn == 0)
                return;
            std::cerr << "\x1b[" << drawn << "A\x1b[J" << std::flush;   // up, then erase to the end
            drawn = 0;
        }

    private:
        static constexpr int kBarWidth = 24;    // characters: leaves room for a file name on 80 columns

        static juce::String bar (double fraction, int width)
        {
            // The limit keeps both repeat counts below from going negative should a fraction fall
            // outside 0 to 1. The bar rounds down and the figure to the nearest: 0.4375 of 24
            // fills 10 places and reads 44%.
            const auto filled = juce::jlimit (0, width, static_cast<int> (fraction * width));
            return "[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString ("-", width - filled) + "] "
                   + juce::String (juce::roundToInt (fraction * 100.0)).paddedLeft (' ', 3) + "%";
        }

        static juce::String clock (double seconds)
        {
            // Rounding comes before the split into units, so 59.6 s reads 1:00 and not 0:60; 3725
            // s reads 1:02:05.
            const auto s = static_cast<int> (std::round (std::max (0.0, seconds)));
            return s >= 3600 ? juce::String::formatted ("%d:%02d:%02d", s / 3600, (s / 60) % 60, s % 60)
                             : juce::String::formatted ("%d:%02d", s / 60, s % 60);
        }

        bool quiet, tty;
        int total, drawn = 0;
        // The clock starts when the object is built, so plug-in loading counts as elapsed time.
        // Both values are in milliseconds.
        double began = juce::Time::getMillisecondCounterHiRes(), lastDraw = 0.0;
    };

    // Makes the line printed for a finished file. The speed is audio time over wall time, so 8 s
    // rendered in 0.5 s reads 16.0x; the tiny lower limit on the elapsed time prevents a division
    // by zero.
    juce::String describeDone (const tesk::host::RenderJob& job)
    {
        const auto seconds = static_cast<double> (job.getTotalSamples()) / job.getSampleRate();
        const auto channels = job.getNumChannels() == 1 ? juce::String ("mono") : job.getNumChannels() == 2 ? juce::String ("stereo")
                                                                                 : juce::String (job.getNumChannels()) + "-channel";
        juce::String text;
        text << "rendered " << job.getDisplayName() << ": " << juce::String (seconds, 2) << " s of " << channels << " audio at "
             << job.getSampleRate() << " Hz";
        if (job.getTailSamples() > 0)
            text << " (tail " << juce::String (static_cast<double> (job.getTailSamples()) / job.getSampleRate(), 3) << " s)";
        text << " in " << juce::String (job.getElapsedSeconds(), 3) << " s ("
             << juce::String (seconds / std::max (job.getElapsedSeconds(), 1.0e-9), 1) << "x real time)";
        if (job.getBusPlan().sideDescription.isNotEmpty())
            text << ", " << job.getBusPlan().sideDescription;
        text << " -> " << job.getFiles().output.getFullPathName();
        return text;
    }

    /** What the command line asks to read and write, for the plan. */
    tesk::host::RenderRequest requestFor (const Options& o)
    {
        tesk::host::RenderRequest r;
        r.inputs = o.inputs;
        r.recursive = o.recursive;
        r.output = o.output;
        r.outDir = o.outDir;
        r.picture = o.picture;
        r.dryOutput = o.dryOutput;
        r.saveState = o.saveState;
        r.wantPictures = o.wantPictures;
        r.format = o.format;
        r.formatGiven = o.formatGiven;
        r.plugin = o.plugin;
        r.sidechain = o.sidechain;
        r.loadState = o.loadState;
        // Passed on only when --preset names an existing file. A plain preset name is left out
        // here and looked up later, once a plug-in is loaded and its preset folder known.
        if (o.preset.isNotEmpty() && pathArgument (o.preset).existsAsFile())
            r.presetFile = pathArgument (o.preset);
        return r;
    }

    // Plans all files first, then runs up to options.jobs of them at once. Jobs are started,
    // finished and destroyed on this thread, the message thread; only RenderJob::run happens on a
    // worker. Counters, failures and progress are touched by this thread alone and so need no
    // lock.
    int render (const Options& options)
    {
        const auto plan = tesk::host::planRender (requestFor (options));
        if (plan.usageError.isNotEmpty())
            return fail (plan.usageError, kExitUsage);
        const auto& planned = plan.jobs;

        if (planned.empty())
            return fail ("no audio files found in the --in folders", kExitError);

        if (! options.plugin.exists())
            return fail ("no such module: " + options.plugin.getFullPathName());

        const auto batch = options.outDir != juce::File();
        // A reference to the live flag, not a copy, so each load() below sees a signal that
        // arrives during the run. The jobs get its address through settings.cancel.
        const auto& stop = tesk::host::StopSignals::requested();

        tesk::host::BatchSettings settings;
        settings.plugin = options.plugin;
        settings.render = options.render;
        settings.format = plan.format;
        settings.renderTail = options.tail;
        settings.sidechain = options.sidechain;
        settings.demoSampleRate = options.demoSampleRate;
        settings.demoSeconds = options.demoSeconds;
        settings.cancel = &stop;

        // The preset takes precedence over the state in the label because it is applied after it.
        // A file is named without its folder and extension, a looked-up preset as typed.
        if (options.preset.isNotEmpty())
            settings.presetLabel = "preset " + (pathArgument (options.preset).existsAsFile() ? pathArgument (options.preset).getFileNameWithoutExtension()
                                                                                              : options.preset);
        else if (options.loadState != juce::File())
            settings.presetLabel = "state " + options.loadState.getFileName();

        // Shared by all calls of the configure function, so the window is opened for the first
        // instance only, however many files are rendered.
        bool editorOpened = false;
        // The order is part of the behaviour, as each step may overwrite the one before: state,
        // preset, steps, then single parameters. The window comes first so presets installed by
        // opening it can be found by name. The function captures locals by reference and must not
        // be called after render() returns.
        settings.configure = [&] (juce::AudioPluginInstance& processor, juce::String& error)
        {
            if (options.openEditor && ! editorOpened)
            {
                openAndCloseEditor (processor);
                editorOpened = true;
            }

            if (options.loadState != juce::File() && ! tesk::host::loadStateFile (processor, options.loadState, error))
                return false;

            if (options.preset.isNotEmpty())
            {
                // Looked up per instance, since the preset folder depends on the description of
                // the plug-in that was loaded.
                const auto file = tesk::host::resolvePreset (options.preset, tesk::host::presetsFolderFor (processor.getPluginDescription()));
                if (file == juce::File())
                {
                    error = "no such preset: " + options.preset;
                    return false;
                }
                if (! tesk::host::applyPresetFile (processor, file, error))
                    return false;
            }

            if (options.steps && ! tesk::host::applyCustomSteps (processor, *options.steps, error))
                return false;

            // Stops at the first parameter that cannot be set, so a mistyped ID fails the job
            // instead of rendering with settings the user did not ask for.
            for (const auto& id : options.setOrder)
                if (! tesk::host::setParameterFromText (processor, id, options.sets[id], error))
                    return false;
            return true;
        };

        Progress progress (options.quiet, static_cast<int> (planned.size()));
        std::map<juce::String, int> failures;
        int rendered = 0, finished = 0;
        bool setupFailed = false;

        // Counts a failure as finished too, so the overall bar still reaches the end and "failed"
        // can be had later as finished minus rendered. The reason is a short key for the summary;
        // the error is the full text shown now.
        const auto record = [&] (const juce::String& reason, const juce::String& error)
        {
            ++failures[reason];
            ++finished;
            progress.print ("tesk-render: error: " + error, true);
        };

        // One job in flight. The worker sets done as its last act and this thread polls it, so the
        // message loop is never blocked by a join. The thread must be joined before the entry is
        // erased, because destroying a joinable std::thread ends the program.
        struct Running
        {
            std::unique_ptr<tesk::host::RenderJob> job;
            std::thread thread;
            std::atomic<bool> done { false };
        };
        // A list because its elements never move: each worker holds a reference to its own entry
        // while others are added and erased around it.
        std::list<Running> running;
        size_t next = 0;

        // No new file starts after a signal or a set-up failure, but the loop goes on until the
        // running jobs are through, so every thread is joined and every job gets its finish().
        while ((next < planned.size() && ! stop.load() && ! setupFailed) || ! running.empty())
        {
            while (running.size() < static_cast<size_t> (options.jobs) && next < planned.size() && ! stop.load() && ! setupFailed)
            {
                // Any planned entry, not just a refused one. The index moves on before the checks,
                // so an entry that fails is never tried again, and failing here takes up no
                // running slot.
                const auto& refused = planned[next++];
                if (refused.error.isNotEmpty())
                {
                    record (refused.reason, refused.error);
                    continue;
                }

                auto job = std::make_unique<tesk::host::RenderJob> (settings, refused.files);
                // Called before a thread exists, so this part of the work stays on the message
                // thread. If it fails, the job is destroyed right here as the loop continues.
                if (! job->start())
                {
                    // The reason is also compared below with two fixed texts, so those must match
                    // what RenderJob reports word for word; otherwise a set-up failure would be
                    // repeated for every remaining file.
                    record (job->getReason(), job->getError());
                    // The same plug-in and settings fail the same way for every file.
                    setupFailed = job->getReason() == "plug-in did not load" || job->getReason() == "plug-in set-up failed";
                    continue;
                }

                auto& slot = running.emplace_back();
                // The job must be in its slot before the thread starts, because the worker reaches
                // it through the slot.
                slot.job = std::move (job);
                slot.thread = std::thread ([&slot] { slot.job->run(); slot.done.store (true); });
            }

            // Hosted plug-ins may post work to the message thread while they render;
            // a short slice keeps a finished job's successor from waiting long.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);

            for (auto it = running.begin(); it != running.end();)
            {
                if (! it->done.load())
                {
                    ++it;
                    continue;
                }

                // Returns almost at once, as done was the last thing the worker stored. After it
                // no other thread uses the job, so finish() can run here.
                it->thread.join();
                auto& job = *it->job;
                if (job.finish())
                {
                    ++rendered;
                    ++finished;
                    progress.print (describeDone (job), false);
                }
                else
                {
                    record (job.getReason(), job.getError());
                }
                // Destroys the job, and whatever it still owns, on this thread; erase also returns
                // the next entry, which is why the loop header does not advance the iterator.
                it = running.erase (it);
            }

            // Rebuilt on each pass after finished entries are gone, so update() never sees a
            // pointer to a destroyed job.
            std::list<tesk::host::RenderJob*> active;
            for (auto& r : running)
                active.push_back (r.job.get());
            progress.update (active, finished);
        }
        progress.clear();

        // Files never taken from the plan, after a signal or a set-up failure. With 5 planned, 3
        // rendered and 1 failed, finished is 4, so failed is 1 and skipped is 1.
        const auto skipped = static_cast<int> (planned.size()) - finished;
        const auto failed = finished - rendered;

        if (batch && ! options.quiet)
        {
            juce::String summary;
            summary << "tesk-render: " << rendered << " rendered, " << failed << " failed";
            if (! failures.empty())
            {
                juce::StringArray why;
                // The map is sorted by reason, so the same failures are listed in the same order
                // whatever order the jobs ended in.
                for (const auto& [reason, count] : failures)
                    why.add (juce::String (count) + " " + reason);
                summary << " (" << why.joinIntoString (", ") << ")";
            }
            if (skipped > 0)
                summary << ", " << skipped << " not started";
            std::cout << summary << std::endl;
        }

        // Checked before the counts, so an interrupted run reports the signal's own exit code even
        // if files also failed. The summary has been printed by then.
        if (stop.load())
            return tesk::host::StopSignals::exitCode();
        // Files that were not started count as an error, so 0 means that every planned file was
        // rendered.
        return failed > 0 || skipped > 0 ? kExitError : 0;
    }
}

int main (int argc, char* argv[])
{
    juce::StringArray args;
    // Skips the program's own name. The bytes are read as UTF-8 so that file and preset names with
    // accents survive.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // Declared before the command line, and so destroyed after it, because the handlers inside
    // write into this object.
    Options options;

    const auto commandLine = makeCommandLine (options);

    if (const auto error = commandLine.parse (args); error.isNotEmpty())
        return fail (error, kExitUsage);

    // Answered before a plug-in is searched for, so the help works on a machine that has none
    // installed.
    if (options.help)
    {
        std::cout << commandLine.helpText();
        return 0;
    }

    if (options.plugin == juce::File())
    {
        const auto located = tesk::host::locateDefaultPlugin (tesk::host::searchPlacesForThisProgram (TESK_BUILD_CONFIG));
        // The note is still empty at this point, so the description of the failed search is not
        // printed twice.
        if (! located.found())
            return fail (located.describe());
        options.plugin = located.bundle;
        options.pluginOrigin = located.origin;
        defaultPluginNote = " (with " + located.describe() + ")";
    }
    else
    {
        options.pluginOrigin = "--plugin";
    }

    // A signal stops the run at its next block or, should it hang, after a grace
    // period; a second one ends it at once. No temporary file is left either way.
    const tesk::host::StopSignals stopSignals (kStopGraceSeconds);

    // The message manager must exist before any plug-in is loaded: hosted
    // instances are created, prepared and destroyed on this thread.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // With several modes on one command line the first test wins: --info before --list-presets,
    // and both before rendering.
    if (options.info)
        return printInfo (options);

    if (options.listPresets.isNotEmpty())
        return listPresets (options);

    return render (options);
}
