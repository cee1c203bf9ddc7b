// The built Tesk.vst3 and Tesk.lv2, loaded through JUCE's hosting exactly as a
// DAW loads them: class table, identity, parameters, bypass and rendering.

#include "HostFixture.h"

#include <host/ModuleInfo.h>
#include <processor/GateEngine.h>
#include <processor/Parameters.h>

namespace
{
    // The two codes as big-endian bytes close every class ID.
    const juce::String kCodesHex = "56656C6D5465736B";   // "Velm" "Tesk"
}

TEST (TeskModule, FactoryListsItsThreeClassesInOrder)
{
    juce::String error;
    const auto info = tesk::host::readFactoryInfo (builtBundle(), error);
    ASSERT_TRUE (info.has_value()) << error;

    EXPECT_EQ (info->vendor, "Velmora");
    EXPECT_EQ (info->email, "");
    EXPECT_EQ (info->flags, 16);            // kUnicode
    ASSERT_EQ (info->classes.size(), 3);

    const char* categories[] = { "Audio Module Class", "Component Controller Class", "Plugin Compatibility Class" };
    const char* subCategories[] = { "Fx|Dynamics", "Fx|Dynamics", "" };
    juce::StringArray ids;

    for (int i = 0; i < 3; ++i)
    {
        const auto& c = info->classes.getReference (i);
        SCOPED_TRACE (categories[i]);
        EXPECT_EQ (c.category, categories[i]);
        EXPECT_EQ (c.name, "Tesk");
        EXPECT_EQ (c.vendor, "Velmora");
        EXPECT_EQ (c.version, "1.1.4");
        EXPECT_EQ (c.sdkVersion, "VST 3.7.12");
        EXPECT_EQ (c.subCategories, subCategories[i]);
        EXPECT_EQ (c.cardinality, 0x7fffffff);
        EXPECT_EQ (c.classFlags, 0u);
        EXPECT_TRUE (c.classId.endsWith (kCodesHex)) << c.classId;
        ids.addIfNotAlreadyThere (c.classId);
    }

    EXPECT_EQ (ids.size(), 3) << "each class has its own ID";
}

TEST (TeskModule, ModuleInfoListsTheSameClassesInOrder)
{
    const auto json = builtBundle().getChildFile ("Contents/Resources/moduleinfo.json").loadFileAsString();
    ASSERT_TRUE (json.isNotEmpty());

    const auto module = json.indexOf ("\"Audio Module Class\"");
    const auto controller = json.indexOf ("\"Component Controller Class\"");
    const auto compatibility = json.indexOf ("\"Plugin Compatibility Class\"");
    EXPECT_GE (module, 0);
    EXPECT_GT (controller, module);
    EXPECT_GT (compatibility, controller);
    EXPECT_TRUE (json.contains ("\"Version\": \"1.1.4\""));
    EXPECT_TRUE (json.contains ("\"SDKVersion\": \"VST 3.7.12\""));
}

//==============================================================================
TESK_TEST_BOTH_FORMATS (HostedTesk);

TEST_P (HostedTesk, DescribesItselfAsAStereoDynamicsEffect)
{
    const auto& d = loaded->description;
    EXPECT_EQ (d.name, "Tesk");
    EXPECT_EQ (d.manufacturerName, "Velmora");
    EXPECT_FALSE (d.isInstrument);

    // Each format's own words: VST3 sub-categories and version; the LV2 class (a
    // gate, under dynamics). LV2 has no tail and its version lives in the bundle
    // (checked with the bundle's description), not in what JUCE's host reads.
    if (isLv2())
    {
        EXPECT_EQ (d.category, "Gate Plugin");
    }
    else
    {
        EXPECT_EQ (d.category, "Fx|Dynamics");
        EXPECT_EQ (d.version, "1.1.4");
        EXPECT_DOUBLE_EQ (plugin().getTailLengthSeconds(), 0.25);
    }

    EXPECT_EQ (plugin().getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin().getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (plugin().acceptsMidi());
    EXPECT_FALSE (plugin().producesMidi());
}

TEST_P (HostedTesk, ShowsTheParametersWithDefaultTextsAndAHostBypass)
{
    struct Expected { const char* id; const char* name; const char* vst3Text; const char* lv2Text; float normalisedDefault; };
    const Expected expected[] = {
        { "rate", "Rate", "1/8", "1/8", 0.2f }, { "shape", "Shape", "0.5000", "0.5", 0.5f },
        { "length", "Length", "0.5000", "0.5", 0.5f }, { "swing", "Swing", "0.0000", "0", 0.0f },
        { "humanize", "Humanize", "0.0000", "0", 0.0f }, { "pattern", "Pattern", "STRAIGHT", "STRAIGHT", 0.0f },
        { "mix", "Mix", "1.0000", "1", 1.0f }, { "gain", "Output", "0.0", "0", 24.0f / 36.0f },
        { "bypass", "Bypass", "Off", "Off", 0.0f },
        { "anchor", "Anchor", "SONG", "SONG", 0.0f }, { "rateExtra", "Rate Extra", "OFF", "OFF", 0.0f },
        { "custom", "Custom Pattern", "Off", "Off", 0.0f },
    };

    const auto& params = plugin().getParameters();
    for (int i = 0; i < 12; ++i)
    {
        SCOPED_TRACE (expected[i].id);
        auto* p = tesk::host::findParameter (plugin(), expected[i].id);
        ASSERT_NE (p, nullptr) << "found by its string ID";
        EXPECT_EQ (p->getName (64), expected[i].name);
        EXPECT_EQ (p->getText (p->getDefaultValue(), 64), isLv2() ? expected[i].lv2Text : expected[i].vst3Text);
        EXPECT_NEAR (p->getDefaultValue(), expected[i].normalisedDefault, 1.0e-6f);
        if (! isLv2())
            EXPECT_EQ (p, params[i]) << "in the plug-in's order";
    }

    EXPECT_EQ (tesk::host::findParameter (plugin(), "rate")->getNumSteps(), 6);
    EXPECT_EQ (tesk::host::findParameter (plugin(), "pattern")->getNumSteps(), 5);
    EXPECT_EQ (tesk::host::findParameter (plugin(), "rateExtra")->getNumSteps(), 6);

    // The host's own bypass switch: in VST3 the plug-in's Bypass parameter; in LV2 the
    // lv2:enabled port, which JUCE's host shows as one more parameter.
    auto* hostBypass = plugin().getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);
    if (isLv2())
    {
        // The lv2:enabled port, then each parameter as a control port (what hosts build
        // their own controls from) and as a property, with the same name and default.
        EXPECT_EQ (params.size(), 1 + 2 * (int) TeskParameters::allIds.size());
        EXPECT_EQ (dynamic_cast<juce::HostedAudioProcessorParameter*> (hostBypass)->getParameterID(), "sym:enabled");
        for (const auto* id : TeskParameters::allIds)
        {
            SCOPED_TRACE (id);
            auto* property = tesk::host::findParameter (plugin(), id);
            const auto port = std::find_if (params.begin(), params.end(), [&] (auto* p)
            {
                auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
                return hosted != nullptr && hosted->getParameterID() == juce::String ("sym:") + id;
            });
            ASSERT_NE (port, params.end());
            ASSERT_NE (property, *port) << "the property is the one found by ID";
            EXPECT_EQ ((*port)->getName (64), property->getName (64));
            EXPECT_NEAR ((*port)->getDefaultValue(), property->getDefaultValue(), 1.0e-6f);
        }
    }
    else
    {
        EXPECT_EQ (params.size(), 12);
        EXPECT_EQ (hostBypass, params[8]);
    }
}

TEST_P (HostedTesk, TakesEqualMonoOrStereoInVst3AndStereoInLv2)
{
    using Set = juce::AudioChannelSet;
    juce::AudioProcessor::BusesLayout monoToStereo;
    monoToStereo.inputBuses.add (Set::mono());
    monoToStereo.outputBuses.add (Set::stereo());
    EXPECT_FALSE (plugin().setBusesLayout (monoToStereo));

    // An LV2 bundle declares its ports once: Tesk's are stereo, and a host feeds a
    // mono track into both inputs.
    EXPECT_EQ (tesk::host::setChannelCount (plugin(), 1), ! isLv2());
    EXPECT_EQ (plugin().getTotalNumOutputChannels(), isLv2() ? 2 : 1);
    EXPECT_TRUE (tesk::host::setChannelCount (plugin(), 2));
    EXPECT_EQ (plugin().getTotalNumOutputChannels(), 2);
}

TEST_P (HostedTesk, RendersSampleExactlyLikeTheEngineItWraps)
{
    // Non-default settings prove parameters travel through the VST3 layer intact.
    set ("rate", "3");
    set ("pattern", "2");
    set ("swing", "0.5");
    set ("shape", "0.8");
    set ("gain", "-3");

    tesk::host::RenderSettings settings;
    settings.blockSize = 441;
    settings.bpm = 128.0;
    settings.startPpq = 3.7;
    auto hosted = makeNoise (2, 96000, 0.8f);
    const auto input = hosted;
    tesk::host::renderInPlace (plugin(), hosted, settings);

    juce::ScopedNoDenormals noDenormals;    // the plug-in's block driver runs the engine like this
    // prepareToPlay hands the engine the current parameters before it snaps its
    // smoothers, so the gain holds from the first sample.
    GateEngine engine;
    engine.rateIndex = 3;
    engine.patternIndex = 2;
    engine.swing = 0.5f;
    engine.shape = 0.8f;
    engine.gainDb = -3.0f;
    engine.prepare (48000.0);
    auto expected = input;

    for (int start = 0; start < expected.getNumSamples(); start += settings.blockSize)
    {
        const auto n = std::min (settings.blockSize, expected.getNumSamples() - start);
        engine.process (expected.getWritePointer (0, start), expected.getWritePointer (1, start), n,
                        settings.bpm, settings.startPpq + start * settings.bpm / (60.0 * 48000.0), true);
    }

    // Values cross the VST3 layer as normalised doubles and come back snapped
    // to their interval (-3 dB arrives as -2.9999997), so levels agree to a
    // few ulps; a timing slip of even one sample would show as a large error
    // on noise.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            ASSERT_NEAR (hosted.getSample (ch, i), expected.getSample (ch, i), 1.0e-6f) << "channel " << ch << " sample " << i;
}

TEST_P (HostedTesk, MonoRenderMatchesTheLeftChannelOfStereo)
{
    if (isLv2())
        GTEST_SKIP() << "the LV2 bundle's ports are stereo";

    auto stereo = makeNoise (2, 48000, 0.7f);
    tesk::host::RenderSettings settings;
    tesk::host::renderInPlace (plugin(), stereo, settings);

    ASSERT_TRUE (tesk::host::setChannelCount (plugin(), 1));
    auto mono = makeNoise (1, 48000, 0.7f);
    tesk::host::renderInPlace (plugin(), mono, settings);

    const auto dry = makeNoise (1, 48000, 0.7f);
    int gated = 0;
    for (int i = 0; i < 48000; ++i)
    {
        ASSERT_EQ (mono.getSample (0, i), stereo.getSample (0, i)) << i;
        ASSERT_EQ (stereo.getSample (1, i), stereo.getSample (0, i)) << i;
        gated += mono.getSample (0, i) != dry.getSample (0, i) ? 1 : 0;
    }
    EXPECT_GT (gated, 40000) << "the gate is doing something";
}

TEST_P (HostedTesk, HostBypassCrossfadesToBitExactDry)
{
    auto* bypass = plugin().getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    tesk::host::RenderSettings settings;
    auto audio = makeNoise (2, 48000, 0.95f);
    const auto dry = audio;

    // Engage bypass after 0.2 s, the way a host's bypass switch does.
    tesk::host::renderInPlace (plugin(), audio, settings, [&] (juce::int64 start)
    {
        if (start == 9728)      // first block boundary after 0.2 s (19 blocks of 512)
            bypass->setValueNotifyingHost (1.0f);
    });

    // 46 ms after the switch (2211 samples) the output is the input, bit for bit.
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_NE (audio.getSample (ch, 9728 + 100), dry.getSample (ch, 9728 + 100));
        for (int i = 9728 + 2300; i < 48000; ++i)
            ASSERT_EQ (audio.getSample (ch, i), dry.getSample (ch, i)) << "channel " << ch << " sample " << i;
    }
}
