// What a damaged project, a careless host or a restart hands the built module:
// values that are not finite numbers never reach the sound, and settings restored
// from a project hold from the first sample after prepareToPlay.

#include "HostFixture.h"

#include <common/TestPlayHead.h>
#include <host/OfflineRenderer.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
    struct Value { const char* id; const char* text; };

    /** A host state block in the framework's format whose PARAM values are the given texts, verbatim. */
    juce::MemoryBlock stateBlock (std::initializer_list<Value> values)
    {
        juce::XmlElement root ("TeskState");
        root.setAttribute ("presetName", "Damaged");
        root.setAttribute ("presetIsFactory", "0");
        for (const auto& v : values)
        {
            auto* param = root.createNewChildElement ("PARAM");
            param->setAttribute ("id", v.id);
            param->setAttribute ("value", v.text);
        }
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (root, block);
        return block;
    }

    void restore (juce::AudioProcessor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    }

    /** Restores a Tesk state block through the VST3 layer: the hosted instance's own
        state (the host's wrapping of the module's component state) with the component
        part replaced by the given block, as a host would hand it back from a project. */
    void restoreThroughHost (juce::AudioProcessor& p, const juce::MemoryBlock& teskBlock)
    {
        juce::MemoryBlock hosted;
        p.getStateInformation (hosted);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (hosted.getData(), static_cast<int> (hosted.getSize()));
        ASSERT_NE (xml, nullptr);
        auto* component = xml->getChildByName ("IComponent");
        ASSERT_NE (component, nullptr);
        component->deleteAllTextElements();
        component->addTextElement (teskBlock.toBase64Encoding());

        juce::MemoryBlock rewrapped;
        juce::AudioProcessor::copyXmlToBinary (*xml, rewrapped);
        restore (p, rewrapped);
    }

    std::unique_ptr<tesk::host::LoadedPlugin> loadTesk (PluginFormat format = PluginFormat::vst3)
    {
        juce::String error;
        auto loaded = tesk::host::loadPlugin (builtBundle (format), 48000.0, 512, error);
        EXPECT_NE (loaded, nullptr) << error;
        return loaded;
    }

    juce::AudioBuffer<float> render (juce::AudioProcessor& p, int samples = 48000)
    {
        auto audio = makeNoise (2, samples, 0.8f, 21);
        tesk::host::renderInPlace (p, audio, {});
        return audio;
    }

    ::testing::AssertionResult allFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    return ::testing::AssertionFailure() << buffer.getSample (ch, i) << " at " << ch << ":" << i;
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                                            int from = 0, float tolerance = 0.0f)
    {
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            for (int i = from; i < a.getNumSamples(); ++i)
                if (! (std::abs (a.getSample (ch, i) - b.getSample (ch, i)) <= tolerance))
                    return ::testing::AssertionFailure() << a.getSample (ch, i) << " vs " << b.getSample (ch, i)
                                                         << " at " << ch << ":" << i;
        return ::testing::AssertionSuccess();
    }
}

/** These two read parameters by their VST3 positions and wrap state the VST3 host's
    way; the LV2 bundle's answers to damaged values come from the same processor code. */
class HostedTeskVst3 : public HostedTesk {};
INSTANTIATE_TEST_SUITE_P (Vst3, HostedTeskVst3, ::testing::Values (PluginFormat::vst3), formatName);

//==============================================================================
TEST_P (HostedTeskVst3, StateValuesThatAreNotFiniteNumbersReadAsZeroOrTheNearerEnd)
{
    // Texts another tool or a damaged file may hold, and what each must read as.
    restoreThroughHost (plugin(), stateBlock ({ { "rate", "0x1p3" }, { "shape", "nan" }, { "length", "-nan" },
                                     { "swing", "inf" }, { "humanize", "1e400" }, { "pattern", "NaN" },
                                     { "mix", "" }, { "gain", "-inf" }, { "bypass", "nan" } }));
    const auto damaged = parameterValues (plugin());

    auto reference = loadTesk();
    ASSERT_NE (reference, nullptr);
    restoreThroughHost (*reference->instance, stateBlock ({ { "rate", "0" }, { "shape", "0" }, { "length", "0" },
                                                 { "swing", "1" }, { "humanize", "1" }, { "pattern", "0" },
                                                 { "mix", "0" }, { "gain", "-24" }, { "bypass", "0" } }));

    ASSERT_EQ (parameterValues (*reference->instance)[3], 1.0f) << "the restore reached the module (swing 1)";
    EXPECT_EQ (damaged, parameterValues (*reference->instance));
    for (auto value : damaged)
        EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << value;

    const auto audio = render (plugin());
    EXPECT_TRUE (allFinite (audio));
    EXPECT_TRUE (sameSamples (audio, render (*reference->instance)));

    // And the saved state holds the numbers, not the texts.
    juce::MemoryBlock saved;
    plugin().getStateInformation (saved);
    const auto bytes = pluginStateIn (PluginFormat::vst3, saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), static_cast<int> (bytes.getSize()));
    ASSERT_NE (xml, nullptr);
    const auto text = xml->toString().toLowerCase();
    EXPECT_FALSE (text.contains ("nan") || text.contains ("inf")) << text;
}

TEST_P (HostedTeskVst3, ParameterValuesThatAreNotNumbersFromTheHostNeverReachTheSound)
{
   #if JUCE_FORCE_DEBUG
    // The sanitizer builds turn JUCE's debug checks on, and JUCE's parameter classes
    // stop on a NaN before Tesk sees it; the release build tests what Tesk does with one.
    GTEST_SKIP() << "JUCE's debug checks reject the NaN first";
   #endif
    auto& p = plugin();
    TestPlayHead head;
    p.setPlayHead (&head);
    p.prepareToPlay (48000.0, 512);

    // Another thread sends NaN to every parameter but bypass while audio runs.
    std::atomic<bool> stop { false };
    std::thread host ([&]
    {
        const auto& parameters = p.getParameters();
        while (! stop)
            for (auto* parameter : parameters)
                if (parameter != p.getBypassParameter())
                    parameter->setValueNotifyingHost (std::nanf (""));
    });

    // Stops and joins the thread however the test leaves (a failed assertion returns early).
    struct Joiner
    {
        std::atomic<bool>& stopFlag;
        std::thread& thread;
        ~Joiner() { stopFlag = true; if (thread.joinable()) thread.join(); }
    } joiner { stop, host };

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 512);
    const auto play = [&] (juce::AudioProcessor& processor, juce::AudioBuffer<float>& out, int block)
    {
        out = makeNoise (2, 512, 0.8f, block);
        head.ppq = block * 512 * 120.0 / (60.0 * 48000.0);
        processor.processBlock (out, midi);
    };

    for (int block = 0; block < 300; ++block)
    {
        play (p, buffer, block);
        ASSERT_TRUE (allFinite (buffer)) << "block " << block;
    }
    stop = true;
    host.join();

    // Good values again: from then on it plays like an instance that never saw NaN.
    auto reference = loadTesk();
    ASSERT_NE (reference, nullptr);
    auto& r = *reference->instance;
    r.setPlayHead (&head);
    r.prepareToPlay (48000.0, 512);
    for (auto* processor : { &p, &r })
    {
        const auto& parameters = processor->getParameters();
        for (int i = 0; i < parameters.size(); ++i)
            parameters[i]->setValueNotifyingHost (i == 1 ? 0.3f : i == 6 ? 0.8f : i == 7 ? 0.55f : parameters[i]->getDefaultValue());
    }

    juce::AudioBuffer<float> expected (2, 512);
    for (int block = 300; block < 500; ++block)
    {
        play (p, buffer, block);
        play (r, expected, block);
        ASSERT_TRUE (allFinite (buffer)) << "block " << block;

        // Once the smoothers have caught up (well under 0.2 s), the two agree.
        if (block >= 340)
            ASSERT_TRUE (sameSamples (buffer, expected, 0, 1.0e-5f)) << "block " << block;
    }

    p.setPlayHead (nullptr);
    r.setPlayHead (nullptr);
}

//==============================================================================
TEST_P (HostedTesk, RestoredBypassIsBitExactFromTheFirstSample)
{
    juce::MemoryBlock bypassed;
    set ("bypass", "1");
    render (plugin(), 512);     // an LV2 plug-in receives parameter changes with the blocks it runs
    plugin().getStateInformation (bypassed);

    // A fresh instance, and one that has played unbypassed before the project loads.
    auto fresh = loadTesk (GetParam());
    auto played = loadTesk (GetParam());
    ASSERT_TRUE (fresh != nullptr && played != nullptr);
    render (*played->instance);

    for (auto* instance : { fresh->instance.get(), played->instance.get() })
    {
        restore (*instance, bypassed);
        const auto dry = makeNoise (2, 48000, 0.8f, 21);
        EXPECT_TRUE (sameSamples (render (*instance), dry));
    }
}

TEST_P (HostedTesk, RestoredMixAndGainHoldFromTheFirstSample)
{
    juce::MemoryBlock project;
    set ("mix", "0");
    set ("gain", "-6");
    render (plugin(), 512);     // an LV2 plug-in receives parameter changes with the blocks it runs
    plugin().getStateInformation (project);

    auto other = loadTesk (GetParam());
    ASSERT_NE (other, nullptr);
    render (*other->instance);     // played at the defaults (mix 100 %, 0 dB) first
    restore (*other->instance, project);

    // Mix 0 is the input alone, times the gain: the same factor on every sample.
    const auto out = render (*other->instance);
    const auto dry = makeNoise (2, 48000, 0.8f, 21);
    const auto gain = std::pow (10.0f, -0.3f);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 48000; ++i)
            ASSERT_NEAR (out.getSample (ch, i), dry.getSample (ch, i) * gain, 1.0e-6f) << ch << ":" << i;
}

TEST (RenderToolRecovery, PresetValuesThatAreNotNumbersRenderAsZero)
{
    const auto dir = juce::File::createTempFile ("tesk-nan-preset");
    dir.createDirectory();

    const auto renderWith = [&] (const juce::String& name, const juce::String& params)
    {
        const auto preset = dir.getChildFile (name + ".xml");
        preset.replaceWithText ("<TeskState>" + params + "</TeskState>");
        const auto run = runProcess ({ renderTool().getFullPathName(), "--quiet", "--seconds", "2",
                                       "--preset", preset.getFullPathName(),
                                       "--out", dir.getChildFile (name + ".wav").getFullPathName() });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return dir.getChildFile (name + ".wav");
    };

    const auto damaged = renderWith ("damaged", "<PARAM id=\"shape\" value=\"nan\"/><PARAM id=\"length\" value=\"-nan\"/>"
                                                "<PARAM id=\"mix\" value=\"NaN\"/><PARAM id=\"gain\" value=\"nan\"/>"
                                                "<PARAM id=\"swing\" value=\"inf\"/><PARAM id=\"rate\" value=\"1e400\"/>");
    const auto zeros = renderWith ("zeros", "<PARAM id=\"shape\" value=\"0\"/><PARAM id=\"length\" value=\"0\"/>"
                                            "<PARAM id=\"mix\" value=\"0\"/><PARAM id=\"gain\" value=\"0\"/>"
                                            "<PARAM id=\"swing\" value=\"1\"/><PARAM id=\"rate\" value=\"5\"/>");
    EXPECT_TRUE (damaged.hasIdenticalContentTo (zeros));
    dir.deleteRecursively();
}
