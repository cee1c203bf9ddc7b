// The host's state block: round trips, the block format, rejected blocks,
// defaults and clamps, and the deferred snapshot rebuild.

#include <common/ParameterHelpers.h>
#include <common/TestSupport.h>
#include <processor/TeskAudioProcessor.h>

#include <gtest/gtest.h>

#include <thread>

namespace
{


    juce::MemoryBlock stateOf (TeskAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    /** A state block in the host format around any XML text. */
    juce::MemoryBlock blockAround (const juce::String& xmlText)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt (static_cast<int> (xmlText.getNumBytesAsUTF8()));
        out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
        out.writeByte (0);
        return block;
    }

    juce::String stateText (const juce::String& rootAttributes, const juce::String& rootTag = "TeskState")
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + rootTag + " " + rootAttributes + ">"
               "<PARAM id=\"rate\" value=\"3.0\"/><PARAM id=\"shape\" value=\"0.25\"/>"
               "<PARAM id=\"gain\" value=\"-6.0\"/></" + rootTag + ">";
    }

    /** Everything a restore may change, to compare before and after. */
    struct Observed
    {
        std::vector<float> parameters;
        juce::String name;
        bool isFactory;
        float scale;
        std::map<juce::String, float> snapshot;

        explicit Observed (TeskAudioProcessor& p)
            : name (p.getPresetName()), isFactory (p.getPresetIsFactory()), scale (p.uiScale.load()), snapshot (p.presetSnapshot)
        {
            for (const auto* id : TeskParameters::allIds)
                parameters.push_back (raw (p, id));
        }

        bool operator== (const Observed& o) const
        {
            return parameters == o.parameters && name == o.name && isFactory == o.isFactory && juce::exactlyEqual (scale, o.scale) && snapshot == o.snapshot;
        }
    };

    class State : public ::testing::Test
    {
    protected:
        void SetUp() override { wipeInsideTestHome (TeskAudioProcessor::getPresetsFolder()); }
        void TearDown() override { pumpMessages (10); }
    };
}

//==============================================================================
TEST_F (State, FreshInstanceRoundTripsWithDefaults)
{
    TeskAudioProcessor source, target;
    setRaw (target, "mix", 0.2f);
    target.setStateInformation (stateOf (source).getData(), static_cast<int> (stateOf (source).getSize()));
    pumpMessages();

    EXPECT_EQ (target.getPresetName(), "Init");
    EXPECT_TRUE (target.getPresetIsFactory());
    EXPECT_EQ (target.uiScale.load(), 1.0f);
    for (const auto* id : TeskParameters::allIds)
        EXPECT_EQ (raw (target, id), raw (source, id)) << id;
    EXPECT_TRUE (target.matchesPresetSnapshot());
}

TEST_F (State, ChangedInstanceRoundTripsEverything)
{
    TeskAudioProcessor source, target;
    setRaw (source, "rate", 4.0f);
    setRaw (source, "shape", 0.1234f);
    setRaw (source, "humanize", 0.77f);
    setRaw (source, "pattern", 4.0f);
    setRaw (source, "gain", -7.5f);
    setRaw (source, "bypass", 1.0f);
    ASSERT_NE (source.saveUserPreset ("Mine"), juce::File());
    setRaw (source, "swing", 0.5f);        // modified after saving
    source.uiScale = 0.85f;

    const auto block = stateOf (source);
    target.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    pumpMessages();

    for (const auto* id : TeskParameters::allIds)
        EXPECT_EQ (raw (target, id), raw (source, id)) << id;
    EXPECT_EQ (target.getPresetName(), "Mine");
    EXPECT_FALSE (target.getPresetIsFactory());
    EXPECT_FLOAT_EQ (target.uiScale.load(), 0.85f);
    EXPECT_FALSE (target.matchesPresetSnapshot()) << "swing moved after the save: still shows as modified";
    EXPECT_FLOAT_EQ (target.getPresetSnapshotValue ("swing"), 0.0f);

    // And the restored instance saves exactly what it was given.
    EXPECT_EQ (stateOf (target), block);
}

TEST_F (State, BlockIsTheHostXmlFormatWithOneLineOfXml)
{
    TeskAudioProcessor p;
    p.installFactoryPresets();
    ASSERT_TRUE (p.loadPreset (TeskAudioProcessor::getFactoryPresetsFolder().getChildFile ("Nibble.xml"), true));

    const auto block = stateOf (p);
    const auto* bytes = static_cast<const char*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ (block.getSize(), 8u + length + 1u);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const juce::String text (juce::CharPointer_UTF8 (bytes + 8), length);
    EXPECT_FALSE (text.containsAnyOf ("\r\n")) << text;
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text;

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "TeskState");
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Nibble");
    EXPECT_EQ (xml->getStringAttribute ("presetIsFactory"), "1");
    EXPECT_EQ (xml->getStringAttribute ("uiScale"), "1.0");
    EXPECT_EQ (xml->getNumChildElements(), 9);
    EXPECT_EQ (xml->getChildByAttribute ("id", "rate")->getStringAttribute ("value"), "1.0");
    EXPECT_EQ (xml->getChildByAttribute ("id", "shape")->getStringAttribute ("value"), "0.0");
    EXPECT_NE (xml->getChildByAttribute ("id", "bypass"), nullptr);
}

TEST_F (State, RejectedBlocksChangeNothing)
{
    TeskAudioProcessor p;
    setRaw (p, "shape", 0.9f);
    p.uiScale = 0.7f;
    ASSERT_NE (p.saveUserPreset ("Kept"), juce::File());
    setRaw (p, "length", 0.1f);
    const Observed before (p);

    auto good = blockAround (stateText ("presetName=\"Other\""));
    auto badMagic = good;
    static_cast<char*> (badMagic.getData())[0] = 'X';
    auto zeroLength = good;
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    auto hugeLength = good;
    std::memset (static_cast<char*> (hugeLength.getData()) + 4, 0xff, 4);

    struct Case { const char* what; juce::MemoryBlock block; };
    const Case cases[] = {
        { "empty", {} },
        { "too short", juce::MemoryBlock (good.getData(), 8) },
        { "bad magic", badMagic },
        { "zero length", zeroLength },
        { "huge length", hugeLength },
        { "not XML", blockAround ("this is not xml <<<") },
        { "wrong root", blockAround (stateText ("presetName=\"Other\"", "SomethingElse")) },
        { "truncated", juce::MemoryBlock (good.getData(), 40) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        p.setStateInformation (c.block.getData(), static_cast<int> (c.block.getSize()));
        pumpMessages (20);
        EXPECT_TRUE (Observed (p) == before);
    }
}

TEST_F (State, RootTagIsMatchedIgnoringCase)
{
    TeskAudioProcessor p;
    const auto block = blockAround (stateText ("presetName=\"Lower\"", "teskstate"));
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (p.getPresetName(), "Lower");
    EXPECT_EQ (raw (p, "rate"), 3.0f);
    EXPECT_EQ (raw (p, "gain"), -6.0f);
}

TEST_F (State, MissingEmptyAndOutOfRangePropertiesGetDefaults)
{
    struct Case { const char* attributes; const char* name; bool isFactory; float scale; };
    const Case cases[] = {
        { "", "Init", true, 1.0f },
        { "presetName=\"\" presetIsFactory=\"0\"", "Init", false, 1.0f },
        { "presetName=\"Solo\" uiScale=\"2.5\"", "Solo", true, 1.3f },
        { "uiScale=\"0.1\"", "Init", true, 0.6f },
        { "uiScale=\"0.9\"", "Init", true, 0.9f },
        { "uiScale=\"nan\"", "Init", true, 1.0f },
        { "uiScale=\"wide\"", "Init", true, 0.6f },      // not a number reads as 0, then clamps
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        TeskAudioProcessor p;
        p.uiScale = 1.1f;
        const auto block = blockAround (stateText (c.attributes));
        p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        EXPECT_EQ (p.getPresetName(), c.name);
        EXPECT_EQ (p.getPresetIsFactory(), c.isFactory);
        EXPECT_FLOAT_EQ (p.uiScale.load(), c.scale);
    }
}

TEST_F (State, LiveTreeGainsTheRootPropertiesOnlyFromARestore)
{
    TeskAudioProcessor p;
    stateOf (p);
    EXPECT_FALSE (p.apvts.state.hasProperty ("presetName"));
    EXPECT_FALSE (p.apvts.state.hasProperty ("uiScale"));

    const auto block = blockAround (stateText ("presetName=\"X\" presetIsFactory=\"0\" uiScale=\"0.8\""));
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (p.apvts.state.getProperty ("presetName").toString(), "X");
    EXPECT_TRUE (p.apvts.state.hasProperty ("uiScale"));
}

//==============================================================================
TEST_F (State, DeferredRebuildComparesAgainstThePresetFileOnDisk)
{
    TeskAudioProcessor author;
    setRaw (author, "shape", 0.3f);
    setRaw (author, "pattern", 2.0f);
    ASSERT_NE (author.saveUserPreset ("Groove"), juce::File());
    const auto saved = stateOf (author);

    setRaw (author, "shape", 0.6f);
    const auto modified = stateOf (author);

    {
        TeskAudioProcessor p;
        p.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        EXPECT_FALSE (p.matchesPresetSnapshot()) << "until the deferred call runs, the old snapshot holds";
        pumpMessages();
        EXPECT_TRUE (p.matchesPresetSnapshot()) << "parameters equal the file: not modified";
    }
    {
        TeskAudioProcessor p;
        p.setStateInformation (modified.getData(), static_cast<int> (modified.getSize()));
        pumpMessages();
        EXPECT_FALSE (p.matchesPresetSnapshot()) << "parameters differ from the file: modified";
        EXPECT_FLOAT_EQ (p.getPresetSnapshotValue ("shape"), 0.3f);
    }
    {
        ASSERT_TRUE (TeskAudioProcessor::getUserPresetsFolder().getChildFile ("Groove.xml").deleteFile());
        TeskAudioProcessor p;
        p.setStateInformation (modified.getData(), static_cast<int> (modified.getSize()));
        pumpMessages();
        EXPECT_TRUE (p.matchesPresetSnapshot()) << "file gone: the restored values are the reference";
    }
}

TEST_F (State, AFactoryFileWinsOverAUserFileOfTheSameName)
{
    TeskAudioProcessor p;
    p.installFactoryPresets();
    setRaw (p, "shape", 0.42f);
    ASSERT_NE (p.saveUserPreset ("Nibble"), juce::File());     // user "Nibble" with shape 0.42
    const auto block = stateOf (p);

    TeskAudioProcessor restored;
    restored.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    pumpMessages();
    EXPECT_FLOAT_EQ (restored.getPresetSnapshotValue ("shape"), 0.0f) << "factory Nibble has shape 0";
    EXPECT_FALSE (restored.matchesPresetSnapshot());
}

TEST_F (State, APresetFileMissingParametersFallsBackToCurrentValues)
{
    const auto file = TeskAudioProcessor::getUserPresetsFolder().getChildFile ("Partial.xml");
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("<TeskState presetName=\"Partial\"><PARAM id=\"gain\" value=\"-12\"/><PARAM id=\"mix\"/></TeskState>");

    TeskAudioProcessor p;
    setRaw (p, "mix", 0.3f);
    p.restorePresetSnapshot ("Partial");
    EXPECT_FLOAT_EQ (p.getPresetSnapshotValue ("gain"), -12.0f);
    EXPECT_FLOAT_EQ (p.getPresetSnapshotValue ("mix"), 0.3f) << "PARAM without a value: current value";
    EXPECT_FLOAT_EQ (p.getPresetSnapshotValue ("rate"), 1.0f);
    EXPECT_EQ (raw (p, "gain"), 0.0f) << "no parameter changes";
}

TEST_F (State, DestroyingTheInstanceBeforeTheDeferredCallRunsIsHarmless)
{
    TeskAudioProcessor source;
    const auto block = stateOf (source);

    std::vector<juce::WeakReference<TeskAudioProcessor>> gone;

    for (int i = 0; i < 20; ++i)
    {
        auto p = std::make_unique<TeskAudioProcessor>();
        p->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        p->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        gone.emplace_back (p.get());
        p.reset();
    }

    // What the queued calls hold no longer reaches a processor...
    for (auto& weak : gone)
        EXPECT_EQ (weak.get(), nullptr);

    // ...so running them does nothing (under AddressSanitizer a stray access would fail here).
    pumpMessages();
}

//==============================================================================
TEST_F (State, HostStateCallsOnAnotherThreadRaceNothingWithPresetOperations)
{
    // Hosts may save and restore state from their own thread while the user
    // loads and saves presets in the window and audio keeps running. Nothing
    // may crash or tear; run under ThreadSanitizer to see races directly.
    TeskAudioProcessor p;
    p.installFactoryPresets();
    p.prepareToPlay (48000.0, 256);

    TeskAudioProcessor other;
    setRaw (other, "rate", 2.0f);
    const auto foreignState = stateOf (other);

    std::atomic<bool> stop { false };
    std::atomic<int> stateCalls { 0 }, blocks { 0 };
    juce::StringArray seenNames;

    // Bounded: every restore posts one deferred call, and a host hammering
    // without pause would only measure the message queue.
    std::thread hostThread ([&]
    {
        juce::StringArray names;
        for (int i = 0; i < 300; ++i)
        {
            auto block = stateOf (p);
            p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
            p.setStateInformation (foreignState.getData(), static_cast<int> (foreignState.getSize()));
            names.addIfNotAlreadyThere (p.getPresetName());
            (void) p.getPresetIsFactory();
            ++stateCalls;
            std::this_thread::yield();
        }
        seenNames = names;
    });

    std::thread audioThread ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (! stop)
        {
            buffer.clear();
            p.processBlock (buffer, midi);
            ++blocks;
        }
    });

    const auto factory = TeskAudioProcessor::getFactoryPresetsFolder();
    for (int i = 0; i < 200; ++i)
    {
        EXPECT_TRUE (p.loadPreset (factory.getChildFile (i % 2 == 0 ? "Chomp.xml" : "Feral.xml"), true));
        const auto saved = p.saveUserPreset ("Take " + juce::String (i % 3));
        EXPECT_NE (saved, juce::File());
        (void) p.matchesPresetSnapshot();
        if (i % 10 == 0)
            pumpMessages (1);       // let deferred snapshot rebuilds run in between
    }

    hostThread.join();
    stop = true;
    audioThread.join();
    pumpMessages();

    EXPECT_EQ (stateCalls.load(), 300);
    EXPECT_GT (blocks.load(), 0);
    for (const auto& name : seenNames)
        EXPECT_TRUE (juce::StringArray ({ "Init", "Chomp", "Feral", "Take 0", "Take 1", "Take 2" }).contains (name)) << name;

    // Still a sound instance: its state round-trips.
    const auto block = stateOf (p);
    TeskAudioProcessor copy;
    copy.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (copy.getPresetName(), p.getPresetName());
}

//==============================================================================
// Inputs the fuzzers found: text that is not valid UTF-8 made the framework's
// XML parser read past the end of its buffer. Such blocks and files are refused.
TEST_F (State, BlocksAndPresetFilesThatAreNotValidUtf8AreRefused)
{
    const auto regressions = juce::File (TESK_SOURCE_DIR).getChildFile ("tests/fuzz/regressions");

    TeskAudioProcessor p;
    setRaw (p, "mix", 0.4f);
    const Observed before (p);

    juce::MemoryBlock found;
    ASSERT_TRUE (regressions.getChildFile ("state-invalid-utf8").loadFileAsData (found));
    p.setStateInformation (found.getData(), static_cast<int> (found.getSize()));

    // A minimal one: a lead byte with nothing after it.
    const char text[] = "<TeskState presetName=\"x\">\xce";
    juce::MemoryBlock minimal;
    juce::MemoryOutputStream out (minimal, false);
    out.writeInt (0x21324356);
    out.writeInt (static_cast<int> (sizeof (text) - 1));
    out.write (text, sizeof (text) - 1);
    out.flush();
    p.setStateInformation (minimal.getData(), static_cast<int> (minimal.getSize()));
    pumpMessages (10);
    EXPECT_TRUE (Observed (p) == before);

    EXPECT_FALSE (p.loadPreset (regressions.getChildFile ("preset-invalid-utf8.xml"), false));
    EXPECT_TRUE (Observed (p) == before);

    // Valid non-ASCII text still loads: names are UTF-8.
    const auto accented = TeskAudioProcessor::getUserPresetsFolder().getChildFile ("Caf\xc3\xa9.xml");
    accented.getParentDirectory().createDirectory();
    accented.replaceWithText (juce::String::fromUTF8 ("<TeskState presetName=\"Caf\xc3\xa9 \xe2\x99\xab\"><PARAM id=\"mix\" value=\"0.25\"/></TeskState>"));
    ASSERT_TRUE (p.loadPreset (accented, false));
    EXPECT_EQ (p.getPresetName(), juce::String::fromUTF8 ("Caf\xc3\xa9 \xe2\x99\xab"));
}
