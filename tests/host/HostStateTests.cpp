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

TEST_P (HostedTesk, StateSavedByOneInstanceRestoresIntoAnotherExactly)
{
    set ("rate", "4");
    set ("pattern", "4");
    set ("humanize", "0.6");
    set ("swing", "0.35");
    set ("gain", "-4.5");
    set ("mix", "0.8");

    renderNoise (plugin());     // an LV2 plug-in receives parameter changes with the blocks it runs
    juce::MemoryBlock state;
    plugin().getStateInformation (state);
    const auto expected = renderNoise (plugin());

    juce::String error;
    auto other = tesk::host::loadPlugin (bundle(), 48000.0, 512, error);
    ASSERT_NE (other, nullptr) << error;
    other->instance->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

    // An LV2 host learns restored values from the blocks it runs, so compare after rendering.
    EXPECT_TRUE (identical (renderNoise (*other->instance), expected));

    const auto& a = plugin().getParameters();
    const auto& b = other->instance->getParameters();
    ASSERT_EQ (a.size(), b.size());
    for (int i = 0; i < a.size(); ++i)
        EXPECT_EQ (b[i]->getValue(), a[i]->getValue()) << a[i]->getName (32);
}

TEST_P (HostedTesk, CorruptStateBlobsAreIgnored)
{
    set ("shape", "0.123");
    auto* shape = tesk::host::findParameter (plugin(), "shape");
    ASSERT_NE (shape, nullptr);
    const auto before = shape->getValue();
    juce::MemoryBlock good;
    plugin().getStateInformation (good);

    juce::Random random (9);
    for (int i = 0; i < 50; ++i)
    {
        const auto junk = hostStateCarrying (GetParam(), good, randomBytes (random, 600));
        plugin().setStateInformation (junk.getData(), static_cast<int> (junk.getSize()));
    }
    renderNoise (plugin());     // an LV2 host learns the plug-in's values from the blocks it runs

    EXPECT_EQ (shape->getValue(), before);
}

TEST_P (HostedTesk, OpeningTheWindowInstallsFactoryPresetsThatApplyLikeTheirValues)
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
    renderNoise (plugin());
    juce::String error;
    const auto file = tesk::host::resolvePreset ("Machine Gun", folder);
    ASSERT_TRUE (tesk::host::applyPresetFile (plugin(), file, error)) << error;
    renderNoise (plugin());     // an LV2 host learns the plug-in's values from the blocks it runs
    EXPECT_EQ (tesk::host::findParameter (plugin(), "rate")->getCurrentValueAsText(), "1/32");
    EXPECT_EQ (tesk::host::findParameter (plugin(), "shape")->getValue(), 1.0f);
    EXPECT_EQ (tesk::host::findParameter (plugin(), "bypass")->getValue(), 1.0f) << "presets never switch bypass";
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
        const auto run = runProcess (args);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return run.output;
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

TEST_P (HostedTesk, WindowOpensAtItsDesignSizeResizesAndReopensAtTheNewScale)
{
    // On screen, as a host shows it: hosts pass sizes to a plug-in's view while it shows.
    const auto open = [this]
    {
        EditorPtr<> opened (plugin().createEditorIfNeeded());
        if (opened != nullptr)
        {
            opened->addToDesktop (0);
            opened->setVisible (true);
            pumpHostMessages (50);
        }
        return opened;
    };

    // JUCE's LV2 hosting embeds the plug-in's window through XEmbedComponent, which
    // answers a resize of that window with a queued call on itself: deleting the
    // editor with one still queued crashes the test host (JUCE 8.0.6, host side;
    // real hosts do not embed that way). Hidden first, and the queue drained while
    // the component still exists.
    const auto close = [] (EditorPtr<>& opened)
    {
        opened->setVisible (false);
        pumpHostMessages (50);
        opened.reset();
        pumpHostMessages (20);
    };

    auto editor = open();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 558);
    EXPECT_EQ (editor->getHeight(), 502);

    // The largest size the window allows, asked for by the host.
    editor->setSize (725, 653);
    pumpHostMessages (100);
    EXPECT_EQ (editor->getWidth(), 725);
    close (editor);

    editor = open();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 725) << "the window reopens at the scale it was left at";
    EXPECT_NEAR (editor->getHeight(), 653, 1) << "at the window's aspect ratio, as each host rounds it";
    close (editor);
}

// A project moved between hosts of either format keeps everything the plug-in
// stores: the same state comes out of a VST3 and an LV2 instance that were given
// it, and both play it the same.
TEST (BothFormats, OneStateBlockRestoresTheSameInVst3AndLv2)
{
    juce::XmlElement xml ("TeskState");
    xml.setAttribute ("presetName", "Stem Chopper");
    xml.setAttribute ("presetIsFactory", 0);
    xml.setAttribute ("uiScale", 1.2);
    for (const auto& [id, value] : { std::pair { "rate", 3.0 }, { "shape", 0.8 }, { "swing", 0.4 }, { "humanize", 0.3 },
                                     { "pattern", 2.0 }, { "mix", 0.9 }, { "gain", -6.0 } })
    {
        auto* param = xml.createNewChildElement ("PARAM");
        param->setAttribute ("id", id);
        param->setAttribute ("value", value);
    }
    juce::MemoryBlock stored;
    juce::AudioProcessor::copyXmlToBinary (xml, stored);

    std::vector<juce::MemoryBlock> savedAgain;
    std::vector<juce::AudioBuffer<float>> played;
    for (const auto format : { PluginFormat::vst3, PluginFormat::lv2 })
    {
        SCOPED_TRACE (format == PluginFormat::lv2 ? "LV2" : "VST3");
        juce::String error;
        auto loaded = tesk::host::loadPlugin (builtBundle (format), 48000.0, 512, error);
        ASSERT_NE (loaded, nullptr) << error;
        auto& p = *loaded->instance;

        juce::MemoryBlock fresh;
        p.getStateInformation (fresh);
        const auto carried = hostStateCarrying (format, fresh, stored);
        p.setStateInformation (carried.getData(), static_cast<int> (carried.getSize()));
        pumpHostMessages (20);
        played.push_back (renderNoise (p));

        juce::MemoryBlock after;
        p.getStateInformation (after);
        savedAgain.push_back (pluginStateIn (format, after));
    }

    ASSERT_EQ (savedAgain.size(), 2u);
    const auto text = juce::AudioProcessor::getXmlFromBinary (savedAgain[0].getData(), static_cast<int> (savedAgain[0].getSize()));
    ASSERT_NE (text, nullptr);
    EXPECT_EQ (text->getStringAttribute ("presetName"), "Stem Chopper");
    EXPECT_FALSE (text->getBoolAttribute ("presetIsFactory"));
    EXPECT_NEAR (text->getDoubleAttribute ("uiScale"), 1.2, 1.0e-6);
    const auto asText = [] (const juce::MemoryBlock& block)
    {
        const auto parsed = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
        return parsed != nullptr ? parsed->toString (juce::XmlElement::TextFormat().singleLine()) : juce::String ("(not a state block)");
    };
    // The VST3 wrapper adds its own framing around the block; the state inside is the same.
    EXPECT_EQ (asText (savedAgain[0]), asText (savedAgain[1])) << "the LV2 saves the very state the VST3 saves";
    EXPECT_TRUE (identical (played[0], played[1])) << "and plays it the same";
}
