// tesk-snapshot: renders the real Tesk editor, created on a real processor,
// into a PNG without opening a window. For looking at visual changes and for
// the pictures in docs/.

#include "../common/TemporaryHome.h"

#include <editor/TeskAudioProcessorEditor.h>

#include <iostream>
#include <optional>

namespace
{
    const char* const kUsage = R"(usage: tesk-snapshot --out FILE.png [options]

  --out FILE.png      where to write the picture
  --scale S           window scale, 0.6 to 1.3 (default 1.0)
  --set ID=VALUE      set a parameter first, raw value in its own units (repeatable)
  --gate X            live gate level the window shows, 0..1 (default 0)
  --ticks N           run the window's refresh timer N times before the picture (default 0)
  --real-presets      use your real preset folder (default: a temporary one, so
                      nothing of yours is read or written)
)";

    // Returning 1 lets callers report and leave in a single statement, or store the value as the
    // exit code when cleanup still has to run.
    int fail (const juce::String& message)
    {
        std::cerr << "tesk-snapshot: error: " << message << std::endl;
        return 1;
    }


   #if JUCE_WINDOWS
    /**
        Windows' images are Direct2D ones by default, which need a working
        Direct2D device (Wine has none that draws): the window is painted into
        a software image instead, as JUCE's software renderer paints it.
    */
    juce::Image softwareSnapshot (juce::Component& component)
    {
        // The image starts cleared to transparent, so pixels the component doesn't paint stay
        // transparent instead of holding leftover memory.
        juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true,
                           juce::SoftwareImageType());
        juce::Graphics g (image);
        component.paintEntireComponent (g, true);
        return image;
    }
   #endif
}

// Options are only collected while parsing; parameters, scale and gate are applied later, once a
// processor exists. The picture is taken from a live editor, which is then deleted before the PNG
// is written.
int main (int argc, char* argv[])
{
    juce::File out;
    float scale = 1.0f, gate = 0.0f;
    int ticks = 0;
    bool realPresets = false;
    juce::StringPairArray sets;
    juce::StringArray setOrder;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // Moves i on to the value, so the loop doesn't read it as another option. A missing value
        // becomes an empty string, which reads as 0: a trailing --scale therefore fails the range
        // check below.
        const auto next = [&] { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };

        if (arg == "--help") { std::cout << kUsage; return 0; }
        else if (arg == "--out") out = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--scale") scale = next().getFloatValue();
        else if (arg == "--gate") gate = next().getFloatValue();
        else if (arg == "--ticks") ticks = next().getIntValue();
        else if (arg == "--real-presets") realPresets = true;
        else if (arg == "--set")
        {
            const auto pair = next();
            // Splits at the first equals sign only. With a repeated ID the last value wins: for
            // a=1 then a=2, setOrder holds a twice and both passes apply 2.
            const auto id = pair.upToFirstOccurrenceOf ("=", false, false);
            sets.set (id, pair.fromFirstOccurrenceOf ("=", false, false));
            setOrder.add (id);
        }
        else return fail ("unknown option " + arg + " (see --help)");
    }

    if (out == juce::File())
        return fail ("no --out file given");

    // The negated form also rejects NaN, for which every comparison is false.
    if (! (scale >= 0.6f && scale <= 1.3f))
        return fail ("--scale must be between 0.6 and 1.3");

   #if JUCE_WINDOWS
    // The per-user folder (%APPDATA%) comes from the shell, and no environment
    // variable moves it: only the real one can be used.
    if (! realPresets)
        return fail ("on Windows the preset folder cannot be made private: pass --real-presets "
                     "(under Wine, with a WINEPREFIX of its own)");
   #else
    // Declared outside the block below, so it outlives the processor and JUCE's shutdown.
    std::optional<tesk::tools::TemporaryHome> home;
    if (! realPresets)
        home.emplace ("tesk-snapshot-home");
   #endif

    int result = 0;
    {
        // Must come before the processor and editor, so that it is destroyed after them.
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        TeskAudioProcessor processor;

        for (const auto& id : setOrder)
        {
            auto* parameter = processor.apvts.getParameter (id);
            if (parameter == nullptr)
                return fail ("unknown parameter: " + id);
            // Hosts deal in normalised values, so the raw one is converted first: on a linear
            // range of 0 to 10, 2.5 becomes 0.25.
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (sets[id].getFloatValue()));
        }

        // Set before the editor is created, so its constructor can already see the requested
        // values.
        processor.uiScale = scale;
        processor.liveGateLevel = gate;

        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        // No message loop runs here, so timers never fire by themselves; the callback is called
        // directly. An editor that isn't a Timer ignores the ticks.
        for (int t = 0; t < ticks; ++t)
            if (auto* timer = dynamic_cast<juce::Timer*> (editor.get()))
                timer->timerCallback();

       #if JUCE_WINDOWS
        const auto image = softwareSnapshot (*editor);
       #else
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
       #endif
        processor.editorBeingDeleted (editor.get());    // as a host's wrapper does before deleting it
        editor.reset();

        out.getParentDirectory().createDirectory();
        // The picture is encoded into a temporary file next to the target, so a failed write
        // leaves an existing picture untouched.
        juce::TemporaryFile temp (out);
        {
            // The inner scope closes the stream, flushing it, before the file is moved over the
            // target.
            auto stream = temp.getFile().createOutputStream();
            juce::PNGImageFormat png;
            if (stream == nullptr || ! png.writeImageToStream (image, *stream))
                result = fail ("cannot write " + out.getFullPathName());
        }
        if (result == 0 && ! temp.overwriteTargetFileWithTemporary())
            result = fail ("cannot write " + out.getFullPathName());

        if (result == 0)
            std::cout << "wrote " << image.getWidth() << " x " << image.getHeight() << " -> " << out.getFullPathName() << std::endl;
    }

    return result;
}
