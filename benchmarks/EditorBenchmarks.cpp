// Painting costs: the whole editor (background, panel, controls, pills,
// mascot) and the mascot alone, into an image at scales 1.0 and 1.3. The
// window repaints the mascot 30 times a second in every open instance.

#include <editor/TeskAudioProcessorEditor.h>

#include <benchmark/benchmark.h>

namespace
{
    float scaleArg (const benchmark::State& state) { return static_cast<float> (state.range (0)) / 10.0f; }

    void editorPaint (benchmark::State& state)
    {
        const auto scale = scaleArg (state);
        TeskAudioProcessor processor;
        processor.uiScale = scale;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        // An opaque editor paints into an RGB backing image, as its window does.
        juce::Image image (juce::Image::RGB, editor->getWidth(), editor->getHeight(), true);

        for (auto _ : state)
        {
            juce::Graphics g (image);
            editor->paintEntireComponent (g, true);
        }
    }

    void mascotPaint (benchmark::State& state)
    {
        const auto scale = scaleArg (state);
        PokkoMascot mascot;
        mascot.setBounds (0, 0, 502, 152);      // its design size in the panel
        juce::Image image (juce::Image::ARGB, juce::roundToInt (502 * scale), juce::roundToInt (152 * scale), true);
        float t = 0.0f;

        for (auto _ : state)
        {
            // Move the inputs as the refresh timer does, so nothing is trivially repeated.
            mascot.mouthOpen = 0.5f + 0.5f * std::sin (t);
            mascot.sway = std::sin (t * 0.3f);
            t += 0.1f;

            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            mascot.paintEntireComponent (g, true);
        }
    }
}

BENCHMARK (editorPaint)->Arg (10)->Arg (13)->ArgName ("scale_x10")->Unit (benchmark::kMicrosecond);
BENCHMARK (mascotPaint)->Arg (10)->Arg (13)->ArgName ("scale_x10")->Unit (benchmark::kMicrosecond);

#include <editor/EditorInspector.h>

namespace
{
    /** One idle refresh tick: the timer's work plus repainting the area it dirties
        (the mascot: background, panel and mascot under it), as a window would. */
    void editorTick (benchmark::State& state)
    {
        const auto scale = scaleArg (state);
        TeskAudioProcessor processor;
        processor.uiScale = scale;
        processor.liveGateLevel = 0.4f;
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        auto& tesk = dynamic_cast<TeskAudioProcessorEditor&> (*editor);
        TeskEditorInspector inspect { tesk };
        juce::Image image (juce::Image::RGB, editor->getWidth(), editor->getHeight(), true);
        const auto dirty = editor->getLocalArea (&inspect.mascot(), inspect.mascot().getLocalBounds()).getSmallestIntegerContainer();

        for (auto _ : state)
        {
            inspect.tick();
            juce::Graphics g (image);
            g.reduceClipRegion (dirty);
            editor->paintEntireComponent (g, true);
        }
    }
}

BENCHMARK (editorTick)->Arg (10)->Arg (13)->ArgName ("scale_x10")->Unit (benchmark::kMicrosecond);
