// State and presets through the hosted module and the render host: what a
// DAW saves restores exactly, and presets apply the way the browser's do.

#include "HostFixture.h"

#include <common/EditorOwnership.h>
#include <common/MessagePumpHost.h>
#include <host/AudioFiles.h>
#include <host/HostPresets.h>

namespace
{
    juce::AudioBuffer<float> renderNoise (juce::AudioProcessor& processor)
    {
        auto audio = makeNoise (2, 48000, 0.8f, 11);
        tesk::host::RenderSettings settings;
        settings.startPpq = 1.25;
        tesk::host::renderInPlace (processor, audio, settings);
        return audio;
    }

    bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * static_cast<size_t> (a.getNumSamples())) != 0)
                return false;
        return true;
    }

    void wipePresets (const tesk::host::LoadedPlugin& loaded)
    {
        const auto folder = tesk::host::presetsFolderFor (loaded.description);
        ASSERT_TRUE (folder.isAChildOf (juce::File ("~")));
        ASSERT_TRUE (juce::File ("~").getFileName().contains ("tesk-test-home")) << "never the real home";
        folder.deleteRecursively();
    }
}

TEST_F (HostedTesk, StateSavedByOneInstanceRestoresIntoAnotherExactly)
{
    set ("rate", "4");
    set ("pattern", "4");
    set ("humanize", "0.6");
    set ("swing", "0.35");
    set ("gain", "-4.5");
    set ("mix", "0.8");

    juce::MemoryBlock state;
    plugin().getStateInformation (state);
    const auto expected = renderNoise (plugin());

    juce::String error;
    auto other = tesk::host::loadVst3 (builtBundle(), 48000.0, 512, error);
    ASSERT_NE (other, nullptr) << error;
    other->instance->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    const auto& a = plugin().getParameters();
    const auto& b = other->instance->getParameters();
    ASSERT_EQ (a.size(), b.size());
    for (int i = 0; i < a.size(); ++i)
        EXPECT_EQ (b[i]->getValue(), a[i]->getValue()) << a[i]->getName (32);

    EXPECT_TRUE (identical (renderNoise (*other->instance), expected));
}

TEST_F (HostedTesk, CorruptStateBlobsAreIgnored)
{
    set ("shape", "0.123");
    const auto before = plugin().getParameters()[1]->getValue();

    juce::Random random (9);
    for (int i = 0; i < 50; ++i)
    {
        const auto junk = randomBytes (random, 600);
        plugin().setStateInformation (junk.getData(), static_cast<int> (junk.getSize()));
    }

    EXPECT_EQ (plugin().getParameters()[1]->getValue(), before);
}

TEST_F (HostedTesk, OpeningTheWindowInstallsFactoryPresetsThatApplyLikeTheirValues)
{
    wipePresets (*loaded);
    const auto folder = tesk::host::presetsFolderFor (loaded->description);
    EXPECT_TRUE (tesk::host::listPresetFiles (folder, true, true).isEmpty());

    EditorPtr<> (plugin().createEditorIfNeeded()).reset();
    pumpHostMessages (50);      // what the closed window left queued runs, as in a host's run loop
    EXPECT_EQ (tesk::host::listPresetFiles (folder, true, false).size(), 11);
    EXPECT_TRUE (folder.getChildFile (".factory-v1").existsAsFile());

    // "Machine Gun" is 1/32, square, half length; bypass stays as it was.
    set ("bypass", "1");
    juce::String error;
    const auto file = tesk::host::resolvePreset ("Machine Gun", folder);
    ASSERT_TRUE (tesk::host::applyPresetFile (plugin(), file, error)) << error;
    EXPECT_EQ (plugin().getParameters()[0]->getCurrentValueAsText(), "1/32");
    EXPECT_EQ (plugin().getParameters()[1]->getCurrentValueAsText(), "1.0000");
    EXPECT_EQ (plugin().getParameters()[8]->getValue(), 1.0f) << "presets never switch bypass";
}

TEST (RenderToolState, SavedStateRendersTheSameAsTheSettingsThatMadeIt)
{
    const auto dir = juce::File::createTempFile ("tesk-state");
    dir.createDirectory();
    const auto tool = renderTool().getFullPathName();

    const auto run = [&] (juce::StringArray args)
    {
        args.insert (0, tool);
        args.add ("--quiet");
        juce::ChildProcess process;
        EXPECT_TRUE (process.start (args));
        const auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);
        EXPECT_EQ (process.getExitCode(), 0u) << output;
        return output;
    };

    run ({ "--seconds", "2", "--set", "rate=2", "--set", "shape=0.9", "--set", "swing=0.4",
           "--out", dir.getChildFile ("a.wav").getFullPathName(), "--save-state", dir.getChildFile ("a.state").getFullPathName() });
    run ({ "--seconds", "2", "--load-state", dir.getChildFile ("a.state").getFullPathName(),
           "--out", dir.getChildFile ("b.wav").getFullPathName() });
    run ({ "--seconds", "2", "--out", dir.getChildFile ("default.wav").getFullPathName() });

    const auto a = dir.getChildFile ("a.wav"), b = dir.getChildFile ("b.wav");
    EXPECT_TRUE (a.hasIdenticalContentTo (b));
    EXPECT_FALSE (a.hasIdenticalContentTo (dir.getChildFile ("default.wav")));

    // A preset given by path renders like the values it holds.
    const auto preset = dir.getChildFile ("Mine.xml");
    preset.replaceWithText ("<TeskState><PARAM id=\"rate\" value=\"2\"/><PARAM id=\"shape\" value=\"0.9\"/>"
                            "<PARAM id=\"swing\" value=\"0.4\"/><PARAM id=\"bypass\" value=\"1\"/></TeskState>");
    run ({ "--seconds", "2", "--preset", preset.getFullPathName(), "--out", dir.getChildFile ("c.wav").getFullPathName() });
    EXPECT_TRUE (a.hasIdenticalContentTo (dir.getChildFile ("c.wav")));

    dir.deleteRecursively();
}
