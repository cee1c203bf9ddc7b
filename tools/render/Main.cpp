// tesk-render: an offline VST3 host. Loads a .vst3 module through JUCE's VST3
// hosting, exactly as a DAW does, and renders audio with a simulated transport.

#include <host/AudioFiles.h>
#include <host/DemoLoop.h>
#include <host/HostPresets.h>
#include <host/ModuleInfo.h>
#include <host/OfflineRenderer.h>

#include <iostream>

namespace
{
    constexpr int kExitError = 1;
    constexpr int kExitUsage = 2;

    const char* const kUsage = R"(usage: tesk-render [options]

Renders audio through a VST3 effect with a simulated host transport.

  --plugin PATH       the .vst3 bundle to load (default: the Tesk.vst3 this build made)
  --in FILE.wav       input audio, mono or stereo, any sample rate; mono runs the
                      plug-in mono in / mono out. Without it, a built-in demo loop
                      (drums and a sustained chord) is rendered.
  --sample-rate HZ    sample rate of the demo loop (default 48000)
  --seconds S         length of the demo loop in seconds (default 8)
  --out FILE.wav      where to write the result, 32-bit float WAV
  --dry-out FILE.wav  also write the unprocessed input
  --png FILE.png      also draw input and output over time
  --bpm X             host tempo (default 120)
  --start-ppq X       host position of the first sample in quarter notes (default 0)
  --stopped           the transport is not playing
  --no-playhead       the host gives the plug-in no play head at all
  --block N           block size in samples (default 512)
  --set ID=VALUE      set a parameter before rendering, in its own units (choice
                      index, dB, 0..1, 0/1 for switches); ID is the plug-in's
                      parameter ID or name. Repeatable.
  --preset P          apply a preset before rendering: a preset file's path, or a
                      name looked up like the plug-in's browser does (Factory
                      folder first, then User). Bypass is never changed by it.
  --load-state FILE   restore the instance's state from a file (before --preset/--set)
  --save-state FILE   save the instance's state to a file after rendering
  --open-editor       open and close the plug-in's window first, as a user would
                      (Tesk installs its factory presets then)
  --list-presets [factory|user|all]
                      print the plug-in's preset files, one path a line, and stop
  --info              print the module's factory class table and parameters as JSON
  --quiet             print nothing but errors
  --help              this text
)";

    struct Options
    {
        juce::File plugin;
        juce::File input, output, dryOutput, picture;
        double demoSampleRate = 48000.0;
        double demoSeconds = tesk::host::kDemoLoopSeconds;
        tesk::host::RenderSettings render;
        juce::StringPairArray sets;
        juce::StringArray setOrder;
        juce::String preset;
        juce::File loadState, saveState;
        juce::String listPresets;
        bool openEditor = false;
        bool info = false;
        bool quiet = false;
    };

    int fail (const juce::String& message, int code = kExitError)
    {
        std::cerr << "tesk-render: error: " << message << std::endl;
        return code;
    }

    /** Parses the command line; returns an exit code to stop with, or -1 to go on. */
    int parse (const juce::StringArray& args, Options& options)
    {
        for (int i = 0; i < args.size(); ++i)
        {
            const auto& arg = args[i];
            const auto needValue = [&] (juce::String& out) -> bool
            {
                if (i + 1 >= args.size())
                    return false;
                out = args[++i];
                return true;
            };

            juce::String value;
            double number = 0.0;

            if (arg == "--help" || arg == "-h")
            {
                std::cout << kUsage;
                return 0;
            }
            else if (arg == "--info")          options.info = true;
            else if (arg == "--quiet")         options.quiet = true;
            else if (arg == "--stopped")       options.render.playing = false;
            else if (arg == "--no-playhead")   options.render.providePlayHead = false;
            else if (arg == "--open-editor")   options.openEditor = true;
            else if (arg == "--list-presets")
            {
                options.listPresets = "all";
                if (i + 1 < args.size() && ! args[i + 1].startsWith ("--"))
                    options.listPresets = args[++i];
                if (! juce::StringArray { "factory", "user", "all" }.contains (options.listPresets))
                    return fail ("--list-presets takes factory, user or all", kExitUsage);
            }
            else if (arg == "--preset")
            {
                if (! needValue (options.preset) || options.preset.isEmpty())
                    return fail ("--preset needs a file or a name", kExitUsage);
            }
            else if (arg == "--load-state" || arg == "--save-state")
            {
                if (! needValue (value))
                    return fail (arg + " needs a path", kExitUsage);
                const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (value);
                (arg == "--load-state" ? options.loadState : options.saveState) = file;
            }
            else if (arg == "--plugin" || arg == "--in" || arg == "--out" || arg == "--dry-out" || arg == "--png")
            {
                if (! needValue (value))
                    return fail (arg + " needs a path", kExitUsage);
                const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (value);
                if (arg == "--plugin")       options.plugin = file;
                else if (arg == "--in")      options.input = file;
                else if (arg == "--out")     options.output = file;
                else if (arg == "--dry-out") options.dryOutput = file;
                else                         options.picture = file;
            }
            else if (arg == "--sample-rate" || arg == "--seconds" || arg == "--bpm" || arg == "--start-ppq" || arg == "--block")
            {
                if (! needValue (value) || ! tesk::host::parseNumber (value, number))
                    return fail (arg + " needs a number", kExitUsage);

                if (arg == "--sample-rate")
                {
                    if (number < 8000.0 || number > 768000.0)
                        return fail ("--sample-rate must be between 8000 and 768000", kExitUsage);
                    options.demoSampleRate = number;
                }
                else if (arg == "--seconds")
                {
                    if (number <= 0.0 || number > 3600.0)
                        return fail ("--seconds must be above 0 and at most 3600", kExitUsage);
                    options.demoSeconds = number;
                }
                else if (arg == "--bpm")       options.render.bpm = number;
                else if (arg == "--start-ppq") options.render.startPpq = number;
                else
                {
                    if (number < 1.0 || number > 65536.0 || number != std::floor (number))
                        return fail ("--block must be a whole number from 1 to 65536", kExitUsage);
                    options.render.blockSize = static_cast<int> (number);
                }
            }
            else if (arg == "--set")
            {
                if (! needValue (value) || ! value.contains ("="))
                    return fail ("--set needs ID=VALUE", kExitUsage);
                const auto id = value.upToFirstOccurrenceOf ("=", false, false).trim();
                options.sets.set (id, value.fromFirstOccurrenceOf ("=", false, false));
                options.setOrder.addIfNotAlreadyThere (id);
            }
            else
            {
                return fail ("unknown option " + arg + " (see --help)", kExitUsage);
            }
        }

        return -1;
    }

    juce::var parameterList (juce::AudioProcessor& processor)
    {
        juce::Array<juce::var> list;

        for (auto* parameter : processor.getParameters())
        {
            auto* object = new juce::DynamicObject();
            juce::String id;
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                id = hosted->getParameterID();
            object->setProperty ("index", parameter->getParameterIndex());
            object->setProperty ("id", id);
            object->setProperty ("name", parameter->getName (256));
            object->setProperty ("default", parameter->getText (parameter->getDefaultValue(), 256));
            object->setProperty ("defaultNormalised", parameter->getDefaultValue());
            object->setProperty ("numSteps", parameter->getNumSteps());
            object->setProperty ("isBypass", parameter == processor.getBypassParameter());
            list.add (juce::var (object));
        }

        return list;
    }

    int printInfo (const Options& options)
    {
        juce::String error;
        const auto factory = tesk::host::readFactoryInfo (options.plugin, error);

        if (! factory)
            return fail (error);

        auto loaded = tesk::host::loadVst3 (options.plugin, 48000.0, 512, error);

        if (loaded == nullptr)
            return fail (error);

        auto* result = new juce::DynamicObject();
        result->setProperty ("factory", tesk::host::toJson (*factory));

        auto* plugin = new juce::DynamicObject();
        plugin->setProperty ("name", loaded->description.name);
        plugin->setProperty ("manufacturer", loaded->description.manufacturerName);
        plugin->setProperty ("version", loaded->description.version);
        plugin->setProperty ("category", loaded->description.category);
        plugin->setProperty ("isInstrument", loaded->description.isInstrument);
        plugin->setProperty ("inputChannels", loaded->instance->getTotalNumInputChannels());
        plugin->setProperty ("outputChannels", loaded->instance->getTotalNumOutputChannels());
        plugin->setProperty ("tailSeconds", loaded->instance->getTailLengthSeconds());
        plugin->setProperty ("acceptsMidi", loaded->instance->acceptsMidi());
        plugin->setProperty ("producesMidi", loaded->instance->producesMidi());
        result->setProperty ("plugin", juce::var (plugin));
        result->setProperty ("parameters", parameterList (*loaded->instance));

        std::cout << juce::JSON::toString (juce::var (result)) << std::endl;
        return 0;
    }

    /** Opens the plug-in's window through the host interface and closes it again. */
    void openAndCloseEditor (juce::AudioProcessor& processor)
    {
        if (auto* editor = processor.createEditorIfNeeded())
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            processor.editorBeingDeleted (editor);     // as a host's wrapper does before deleting it
            delete editor;
        }
    }

    int listPresets (const Options& options)
    {
        juce::String error;
        auto loaded = tesk::host::loadVst3 (options.plugin, 48000.0, 512, error);

        if (loaded == nullptr)
            return fail (error);

        if (options.openEditor)
            openAndCloseEditor (*loaded->instance);

        const auto folder = tesk::host::presetsFolderFor (loaded->description);
        for (const auto& file : tesk::host::listPresetFiles (folder, options.listPresets != "user", options.listPresets != "factory"))
            std::cout << file.getFullPathName() << std::endl;
        return 0;
    }

    int render (const Options& options)
    {
        juce::String error;
        juce::AudioBuffer<float> audio;
        auto sampleRate = options.demoSampleRate;

        if (options.input != juce::File())
        {
            if (! tesk::host::readWav (options.input, audio, sampleRate, error))
                return fail (error);
        }
        else
        {
            audio = tesk::host::makeDemoLoop (sampleRate, options.demoSeconds);
        }

        if (options.output == juce::File())
            return fail ("no --out file given (see --help)", kExitUsage);

        auto settings = options.render;
        settings.sampleRate = sampleRate;

        auto loaded = tesk::host::loadVst3 (options.plugin, sampleRate, settings.blockSize, error);

        if (loaded == nullptr)
            return fail (error);

        auto& processor = *loaded->instance;

        if (! tesk::host::setChannelCount (processor, audio.getNumChannels()))
            return fail (loaded->description.name + " does not take "
                         + juce::String (audio.getNumChannels() == 1 ? "mono" : "stereo") + " in and out");

        if (options.openEditor)
            openAndCloseEditor (processor);

        if (options.loadState != juce::File() && ! tesk::host::loadStateFile (processor, options.loadState, error))
            return fail (error);

        if (options.preset.isNotEmpty())
        {
            const auto file = tesk::host::resolvePreset (options.preset, tesk::host::presetsFolderFor (loaded->description));
            if (file == juce::File())
                return fail ("no such preset: " + options.preset);
            if (! tesk::host::applyPresetFile (processor, file, error))
                return fail (error);
        }

        for (const auto& id : options.setOrder)
            if (! tesk::host::setParameterFromText (processor, id, options.sets[id], error))
                return fail (error);

        const auto dry = audio;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        tesk::host::renderInPlace (processor, audio, settings);
        const auto elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;

        if (! tesk::host::writeWavFloat (options.output, audio, sampleRate, error))
            return fail (error);

        if (options.dryOutput != juce::File() && ! tesk::host::writeWavFloat (options.dryOutput, dry, sampleRate, error))
            return fail (error);

        if (options.saveState != juce::File() && ! tesk::host::saveStateFile (processor, options.saveState, error))
            return fail (error);

        if (options.picture != juce::File())
        {
            const auto title = loaded->description.name + "  |  " + options.output.getFileName()
                               + "  |  " + juce::String (settings.bpm, 1) + " BPM";
            if (! tesk::host::writePng (options.picture, tesk::host::drawComparison (dry, audio, sampleRate, title), error))
                return fail (error);
        }

        if (! options.quiet)
        {
            const auto audioSeconds = audio.getNumSamples() / sampleRate;
            std::cout << "rendered " << juce::String (audioSeconds, 2) << " s of " << audio.getNumChannels()
                      << "-channel audio at " << sampleRate << " Hz in " << juce::String (elapsedSeconds, 3)
                      << " s (" << juce::String (audioSeconds / std::max (elapsedSeconds, 1.0e-9), 1)
                      << "x real time) -> " << options.output.getFullPathName() << std::endl;
        }

        return 0;
    }
}

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    Options options;
   #ifdef TESK_DEFAULT_VST3
    options.plugin = juce::File (TESK_DEFAULT_VST3);
   #endif

    if (const auto code = parse (args, options); code >= 0)
        return code;

    // The message manager must exist before any plug-in is loaded: hosted
    // instances are created and destroyed on this thread.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (options.info)
        return printInfo (options);

    if (options.listPresets.isNotEmpty())
        return listPresets (options);

    return render (options);
}
