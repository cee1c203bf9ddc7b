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
  --step-view         open the window with its step view in the mascot's place
  --custom-steps L    choose CUSTOM with these steps: a comma-separated list, one entry
                      a step (1..32 of them), each a level in percent (0..100) or "-"
                      for a step that is off; e.g. 100,-,60,30
  --play-at PPQ       run one block with the host playing at this position (quarter
                      notes, 120 bpm), so the step view lights the step sounding there
  --real-presets      use your real preset folder (default: a temporary one, so
                      nothing of yours is read or written)
)";

    // Hands back exit code 1 along with the message, so a caller can leave main with `return fail
    // (...)` or store the value in `result` and carry on to the cleanup.
    int fail (const juce::String& message)
    {
        std::cerr << "tesk-snapshot: error: " << message << std::endl;
        return 1;
    }

    /** --custom-steps: "100,-,60" into steps; nothing for a list that is not one. */
    std::optional<StepPattern> parseSteps (const juce::String& list)
    {
        // Empty text gives no tokens and is refused here, while an empty entry between two commas
        // stays in the list and is refused in the loop. So "100,,60" fails as a whole and is not
        // read as two steps.
        const auto entries = juce::StringArray::fromTokens (list, ",", {});
        if (entries.isEmpty() || entries.size() > StepPattern::kMaxSteps)
            return std::nullopt;

        // The pattern starts full at the list's length, and the loop changes only what an entry
        // asks for: "-" clears the step's `on` flag and leaves its level alone, a number replaces
        // the level.
        auto steps = StepPattern::full (entries.size());
        for (int i = 0; i < entries.size(); ++i)
        {
            const auto entry = entries[i].trim();
            const auto index = static_cast<size_t> (i);
            if (entry == "-")
            {
                steps.on[index] = false;
                continue;
            }
            // With only digits and dots let through, signs and exponents are refused, so the lower
            // bound of 0 needs no test of its own. "-5" fails here, since only a bare "-" means
            // off.
            if (entry.isEmpty() || ! entry.containsOnly ("0123456789.") || entry.getDoubleValue() > 100.0)
                return std::nullopt;
            // Percent becomes a fraction: "60" is stored as 0.6.
            steps.levels[index] = static_cast<float> (entry.getDoubleValue() / 100.0);
        }
        return steps;
    }

    /** A host that plays at one position, for --play-at. */
    struct PlayingHead final : juce::AudioPlayHead
    {
        double ppq = 0.0;
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (120.0);
            info.setPpqPosition (ppq);
            info.setIsPlaying (true);
            return info;
        }
    };


   #if JUCE_WINDOWS
    /**
        Windows' images are Direct2D ones by default, which need a working
        Direct2D device (Wine has none that draws): the window is painted into
        a software image instead, as JUCE's software renderer paints it.
    */
    juce::Image softwareSnapshot (juce::Component& component)
    {
        // The `true` clears the image first, so pixels the component leaves unpainted stay
        // transparent.
        juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true,
                           juce::SoftwareImageType());
        juce::Graphics g (image);
        component.paintEntireComponent (g, true);
        return image;
    }
   #endif
}

int main (int argc, char* argv[])
{
    juce::File out;
    float scale = 1.0f, gate = 0.0f;
    int ticks = 0;
    bool realPresets = false, stepView = false;
    std::optional<StepPattern> customSteps;
    std::optional<double> playAt;
    juce::StringPairArray sets;
    juce::StringArray setOrder;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // Consumes the following argument by advancing the loop's own `i`, so a value is never
        // parsed as an option. At the end of the line it gives an empty string, which reads as 0
        // for a number: a trailing --scale then fails the range check further down.
        const auto next = [&] { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };

        if (arg == "--help") { std::cout << kUsage; return 0; }
        else if (arg == "--out") out = juce::File::getCurrentWorkingDirectory().getChildFile (next());
        else if (arg == "--scale") scale = next().getFloatValue();
        else if (arg == "--gate") gate = next().getFloatValue();
        else if (arg == "--ticks") ticks = next().getIntValue();
        else if (arg == "--real-presets") realPresets = true;
        else if (arg == "--step-view") stepView = true;
        else if (arg == "--custom-steps")
        {
            const auto list = next();
            customSteps = parseSteps (list);
            if (! customSteps)
                return fail ("--custom-steps wants 1 to 32 levels (0..100) or - separated by commas, not \"" + list + "\"");
        }
        else if (arg == "--play-at")
        {
            const auto text = next();
            const auto ppq = text.getDoubleValue();
            if (text.isEmpty() || ! std::isfinite (ppq) || ppq < 0.0)
                return fail ("--play-at wants a position in quarter notes, not \"" + text + "\"");
            playAt = ppq;
        }
        else if (arg == "--set")
        {
            const auto pair = next();
            const auto id = pair.upToFirstOccurrenceOf ("=", false, false);
            sets.set (id, pair.fromFirstOccurrenceOf ("=", false, false));
            // The map keeps one value per ID, the last one given, and this list keeps the order in
            // which to apply them. An ID given twice is applied twice with that same last value.
            setOrder.add (id);
        }
        else return fail ("unknown option " + arg + " (see --help)");
    }

    if (out == juce::File())
        return fail ("no --out file given");

    // Written as a negated "in range" so that a NaN, for which both comparisons are false, is
    // refused too.
    if (! (scale >= 0.6f && scale <= 1.3f))
        return fail ("--scale must be between 0.6 and 1.3");

   #if JUCE_WINDOWS
    // The per-user folder (%APPDATA%) comes from the shell, and no environment
    // variable moves it: only the real one can be used.
    if (! realPresets)
        return fail ("on Windows the preset folder cannot be made private: pass --real-presets "
                     "(under Wine, with a WINEPREFIX of its own)");
   #else
    // Declared outside the block below so that it outlives the processor and the editor, and
    // filled before either is created.
    std::optional<tesk::tools::TemporaryHome> home;
    if (! realPresets)
        home.emplace ("tesk-snapshot-home");
   #endif

    int result = 0;
    {
        // Comes first in the block because JUCE's message manager must exist before the processor
        // and editor, and is destroyed after them.
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        TeskAudioProcessor processor;

        for (const auto& id : setOrder)
        {
            auto* parameter = processor.apvts.getParameter (id);
            if (parameter == nullptr)
                return fail ("unknown parameter: " + id);
            // The host-facing setter takes a normalised 0..1 value, hence the conversion from the
            // parameter's own units. On a linear range of 0 to 200, for example, 50 becomes 0.25.
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (sets[id].getFloatValue()));
        }

        if (customSteps)
            processor.setCustomSteps (*customSteps);

        // One block as a playing host runs it, for the step the step view lights.
        PlayingHead head;
        // 64 samples at 48 kHz last about 1.3 ms, or roughly 0.003 quarter notes at 120 bpm, so
        // the block stays practically at the requested position.
        if (playAt)
        {
            constexpr int kBlock = 64;
            head.ppq = *playAt;
            processor.setPlayHead (&head);
            processor.prepareToPlay (48000.0, kBlock);
            juce::AudioBuffer<float> buffer (2, kBlock);
            // A new AudioBuffer's samples are uninitialised, so they are silenced before the
            // processor reads them.
            buffer.clear();
            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);
            // The processor holds only a pointer to `head`, a local that is destroyed before it,
            // so the pointer is withdrawn once the block is done.
            processor.setPlayHead (nullptr);
        }

        processor.uiScale = scale;
        // Set after the optional block has run, so the gate level from the command line is the one
        // in place when the editor is created.
        processor.liveGateLevel = gate;
        processor.stepViewOpen = stepView;

        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        for (int t = 0; t < ticks; ++t)
            if (auto* timer = dynamic_cast<juce::Timer*> (editor.get()))
                timer->timerCallback();

       #if JUCE_WINDOWS
        const auto image = softwareSnapshot (*editor);
       #else
        // At a factor of 1.0 the picture has one pixel for each unit of the editor's local bounds.
        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
       #endif
        processor.editorBeingDeleted (editor.get());    // as a host's wrapper does before deleting it
        editor.reset();

        out.getParentDirectory().createDirectory();
        // The PNG goes to a temporary sibling of the target first, so a failed write leaves an
        // existing picture as it was.
        juce::TemporaryFile temp (out);
        {
            // The stream lives only in this inner block: it must be flushed and closed before the
            // temporary file is moved over the target.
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
