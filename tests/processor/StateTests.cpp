// The host's state block: round trips, the block format, rejected blocks,
// defaults and clamps, and the deferred snapshot rebuild.

#include <common/ParameterHelpers.h>
#include <common/TestSupport.h>
#include <processor/TeskAudioProcessor.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace
{


    // Saves into a new block on each call, so two results can be compared whole with ==, byte for
    // byte.
    juce::MemoryBlock stateOf (TeskAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    /** A state block in the host format around any XML text. */
    juce::MemoryBlock blockAround (const juce::String& xmlText)
    {
        // The layout is a four-byte tag, a four-byte length, the text and one zero byte. The text
        // goes in unchecked, so a caller can wrap broken XML in a header that is itself correct.
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        // The stream writes integers low byte first, so this number lands as the characters V, C,
        // 2, !, which the format test below reads back from a real save.
        out.writeInt (0x21324356);
        // The length counts UTF-8 bytes, not characters, and leaves out the closing zero. A block
        // around 100 bytes of text is therefore 8 + 100 + 1 = 109 bytes long.
        out.writeInt (static_cast<int> (xmlText.getNumBytesAsUTF8()));
        out.write (xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
        out.writeByte (0);
        return block;
    }

    // Builds a state with just three parameters, each away from its default. Parameters it does
    // not list fall back to their defaults on restore, and the root tag can be swapped to test how
    // the root is matched.
    juce::String stateText (const juce::String& rootAttributes, const juce::String& rootTag = "TeskState")
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + rootTag + " " + rootAttributes + ">"
               "<PARAM id=\"rate\" value=\"3.0\"/><PARAM id=\"shape\" value=\"0.25\"/>"
               "<PARAM id=\"gain\" value=\"-6.0\"/></" + rootTag + ">";
    }

    /** Everything a restore may change, to compare before and after. */
    struct Observed
    {
        // Holds the values in the order of TeskParameters::allIds, so two vectors can be compared
        // index by index.
        std::vector<float> parameters;
        juce::String name;
        bool isFactory;
        float scale;
        std::map<juce::String, float> snapshot;

        // Copies everything at the moment of construction, the snapshot map included, so later
        // changes to the processor do not reach an Observed taken earlier.
        explicit Observed (TeskAudioProcessor& p)
            : name (p.getPresetName()), isFactory (p.getPresetIsFactory()), scale (p.uiScale.load()), snapshot (p.presetSnapshot)
        {
            for (const auto* id : TeskParameters::allIds)
                parameters.push_back (raw (p, id));
        }

        // Compares floats exactly on purpose: a refused block must write nothing at all, and even
        // a value written back with a rounding error counts as a change.
        bool operator== (const Observed& o) const
        {
            return parameters == o.parameters && name == o.name && isFactory == o.isFactory && juce::exactlyEqual (scale, o.scale) && snapshot == o.snapshot;
        }
    };

    // Tests save presets under fixed names and restores look those names up on disk, so each test
    // has to begin with an empty presets folder. Otherwise a file left by one test could become
    // the reference snapshot of another.
    class State : public ::testing::Test
    {
    protected:
        void SetUp() override { wipeInsideTestHome (TeskAudioProcessor::getPresetsFolder()); }
        // Runs what restores have queued before the next test starts. The processors local to the
        // test body are already destroyed by now, which the deferred calls have to tolerate.
        void TearDown() override { pumpMessages (10); }
    };
}

//==============================================================================
TEST_F (State, FreshInstanceRoundTripsWithDefaults)
{
    TeskAudioProcessor source, target;
    // Moves the target off its defaults first. Without this, a restore that did nothing would
    // pass, as both instances would hold default values anyway.
    setRaw (target, "mix", 0.2f);
    // Both temporary blocks live until the end of the full expression, so the pointer stays valid
    // for the whole call.
    target.setStateInformation (stateOf (source).getData(), static_cast<int> (stateOf (source).getSize()));
    // Parameters, name and scale are set during the restore, but the snapshot is rebuilt in a
    // deferred call. matchesPresetSnapshot below means something only once messages have been
    // pumped.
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
    // saveUserPreset returns an empty File when it fails, hence the comparison. The assertion
    // stops the test here because the later checks need Mine.xml on disk.
    ASSERT_NE (source.saveUserPreset ("Mine"), juce::File());
    setRaw (source, "swing", 0.5f);        // modified after saving
    source.uiScale = 0.85f;

    // Kept in a variable because the last check compares the target's own save with these same
    // bytes.
    const auto block = stateOf (source);
    target.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    pumpMessages();

    for (const auto* id : TeskParameters::allIds)
        EXPECT_EQ (raw (target, id), raw (source, id)) << id;
    EXPECT_EQ (target.getPresetName(), "Mine");
    EXPECT_FALSE (target.getPresetIsFactory());
    EXPECT_FLOAT_EQ (target.uiScale.load(), 0.85f);
    EXPECT_FALSE (target.matchesPresetSnapshot()) << "swing moved after the save: still shows as modified";
    // The reference comes from Mine.xml, written while swing was still 0. The live value of 0.5 is
    // what makes the preset count as modified.
    EXPECT_FLOAT_EQ (target.getPresetSnapshotValue ("swing"), 0.0f);

    // And the restored instance saves exactly what it was given.
    EXPECT_EQ (stateOf (target), block);
}

TEST_F (State, BlockIsTheHostXmlFormatWithOneLineOfXml)
{
    TeskAudioProcessor p;
    p.installFactoryPresets();
    // The second argument marks the file as a factory preset, which the saved state must then
    // report as presetIsFactory="1".
    ASSERT_TRUE (p.loadPreset (TeskAudioProcessor::getFactoryPresetsFolder().getChildFile ("Nibble.xml"), true));

    const auto block = stateOf (p);
    const auto* bytes = static_cast<const char*> (block.getData());
    // Eight header bytes and the closing zero make nine, so more than nine means there is some
    // text. The assertion also protects the raw reads below from running off a short block.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    // Reads the length at offset 4 as little-endian whatever the byte order of the machine.
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ (block.getSize(), 8u + length + 1u);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // The length is in bytes while this constructor takes a maximum number of characters. The
    // closing zero ends the string in time if a character takes several bytes.
    const juce::String text (juce::CharPointer_UTF8 (bytes + 8), length);
    EXPECT_FALSE (text.containsAnyOf ("\r\n")) << text;
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")) << text;

    // Parsing the text again checks the content without depending on the order of attributes or
    // children.
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "TeskState");
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Nibble");
    EXPECT_EQ (xml->getStringAttribute ("presetIsFactory"), "1");
    EXPECT_EQ (xml->getStringAttribute ("uiScale"), "1.0");
    EXPECT_EQ (xml->getNumChildElements(), 13) << "twelve parameters and CUSTOM's steps";
    EXPECT_NE (xml->getChildByName ("CustomSteps"), nullptr);
    EXPECT_EQ (xml->getChildByAttribute ("id", "rate")->getStringAttribute ("value"), "1.0");
    EXPECT_EQ (xml->getChildByAttribute ("id", "shape")->getStringAttribute ("value"), "0.0");
    // The host's state carries bypass along with the parameters that shape the sound, so a project
    // reopens with it as it was.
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

    // This block would be accepted as it stands and would change the name, rate, shape and gain.
    // Any damaged copy that slipped through would therefore show up in the comparison.
    auto good = blockAround (stateText ("presetName=\"Other\""));
    auto badMagic = good;
    static_cast<char*> (badMagic.getData())[0] = 'X';
    auto zeroLength = good;
    // Bytes 4 to 7 are the length field. The text still follows, but the header now claims there
    // is none.
    std::memset (static_cast<char*> (zeroLength.getData()) + 4, 0, 4);
    auto hugeLength = good;
    // Four 0xff bytes read as -1 when signed and as 4294967295 when unsigned. Neither may lead to
    // a read beyond the real end of the block.
    std::memset (static_cast<char*> (hugeLength.getData()) + 4, 0xff, 4);

    // "too short" keeps the whole eight-byte header with no text after it. "truncated" keeps 40
    // bytes, so its header promises more text than the block holds.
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
        // Pumps even though the block should be refused, so that a deferred call queued by mistake
        // would have run before the comparison.
        pumpMessages (20);
        EXPECT_TRUE (Observed (p) == before);
    }
}

TEST_F (State, RootTagIsMatchedIgnoringCase)
{
    TeskAudioProcessor p;
    const auto block = blockAround (stateText ("presetName=\"Lower\"", "teskstate"));
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    // No messages are pumped first: the name and the parameters are already in place when
    // setStateInformation returns, and just the snapshot waits for the deferred call.
    EXPECT_EQ (p.getPresetName(), "Lower");
    EXPECT_EQ (raw (p, "rate"), 3.0f);
    EXPECT_EQ (raw (p, "gain"), -6.0f);
}

TEST_F (State, MissingEmptyAndOutOfRangePropertiesGetDefaults)
{
    // The expected results come after the attributes. A missing or empty name gives "Init", a
    // missing factory flag counts as true, and the scale is held between 0.6 and 1.3, so 2.5
    // becomes 1.3 and 0.1 becomes 0.6.
    struct Case { const char* attributes; const char* name; bool isFactory; float scale; };
    const Case cases[] = {
        // No scale at all (a bundled LV2 preset): the window keeps its own, 1.1 here.
        { "", "Init", true, 1.1f },
        { "presetName=\"\" presetIsFactory=\"0\"", "Init", false, 1.1f },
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
        // 1.1 lies inside the allowed range but is not the default of 1.0, so a scale that was
        // kept can be told from one that was reset.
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
    // The result is dropped on purpose. What matters is that saving puts the name and scale into
    // the block without writing them into the live tree.
    stateOf (p);
    EXPECT_FALSE (p.apvts.state.hasProperty ("presetName"));
    EXPECT_FALSE (p.apvts.state.hasProperty ("uiScale"));

    const auto block = blockAround (stateText ("presetName=\"X\" presetIsFactory=\"0\" uiScale=\"0.8\""));
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    // A restore takes over the root attributes of the incoming state, so the live tree now has the
    // properties that saving alone did not add.
    EXPECT_EQ (p.apvts.state.getProperty ("presetName").toString(), "X");
    EXPECT_TRUE (p.apvts.state.hasProperty ("uiScale"));
}

TEST_F (State, ARestoreKeepsWhatItDoesNotKnowForTheNextSave)
{
    // A newer version's project: a parameter this one lacks, a child of another kind
    // with children of its own, a root attribute nobody reads here.
    const auto newer = juce::String ("<TeskState presetName=\"X\" futureMode=\"warp\">"
                                     "<PARAM id=\"rate\" value=\"3\"/><PARAM id=\"wobble\" value=\"0.7\" curve=\"s\"/>"
                                     "<Automation lane=\"2\"><Point t=\"1\"/></Automation></TeskState>");
    TeskAudioProcessor p;
    const auto block = blockAround (newer);
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (raw (p, "rate"), 3.0f);

    // Saved, restored into a fresh instance (the same version) and saved again: all still there.
    TeskAudioProcessor second;
    // The first save has to carry the unknown parts already, since the second instance learns of
    // them from this block alone.
    const auto saved = stateOf (p);
    second.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    const auto savedAgain = stateOf (second);
    // Strips the header and parses the text, so the checks below look at what a host would really
    // store.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (savedAgain.getData(), static_cast<int> (savedAgain.getSize()));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("futureMode"), "warp");
    const auto* wobble = xml->getChildByAttribute ("id", "wobble");
    ASSERT_NE (wobble, nullptr) << xml->toString();
    EXPECT_EQ (wobble->getStringAttribute ("value"), "0.7");
    EXPECT_EQ (wobble->getStringAttribute ("curve"), "s");
    const auto* automation = xml->getChildByName ("Automation");
    ASSERT_NE (automation, nullptr);
    EXPECT_EQ (automation->getStringAttribute ("lane"), "2");
    ASSERT_NE (automation->getChildByName ("Point"), nullptr);
    // Twelve known parameters, CustomSteps, wobble and Automation make 15 children. A part written
    // both from the live state and from the kept leftovers would push the count to 16 or more.
    EXPECT_EQ (xml->getNumChildElements(), static_cast<int> (std::size (TeskParameters::allIds)) + 3) << "each once, none doubled";

    // A restore without them drops them: they belong to the state that brought them.
    const auto plain = blockAround (stateText ("presetName=\"Y\""));
    // Goes into the instance that still holds the unknown parts, to show that they are replaced
    // with the rest of the state and do not pile up from one restore to the next.
    second.setStateInformation (plain.getData(), static_cast<int> (plain.getSize()));
    const auto after = stateOf (second);
    const auto plainXml = juce::AudioProcessor::getXmlFromBinary (after.getData(), static_cast<int> (after.getSize()));
    EXPECT_EQ (plainXml->getChildByAttribute ("id", "wobble"), nullptr);
    EXPECT_EQ (plainXml->getChildByName ("Automation"), nullptr);
    EXPECT_FALSE (plainXml->hasAttribute ("futureMode"));
}

//==============================================================================
TEST_F (State, DeferredRebuildComparesAgainstThePresetFileOnDisk)
{
    // Two blocks are taken under the one name "Groove": the first equals the file with shape at
    // 0.3, the second has shape at 0.6. The file on disk is the same for both, so the outcome
    // depends on the restored parameters.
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
        // The fresh instance still compares with the snapshot it started with, while its
        // parameters already hold shape 0.3 and pattern 2.
        EXPECT_FALSE (p.matchesPresetSnapshot()) << "until the deferred call runs, the old snapshot holds";
        pumpMessages();
        EXPECT_TRUE (p.matchesPresetSnapshot()) << "parameters equal the file: not modified";
    }
    {
        TeskAudioProcessor p;
        p.setStateInformation (modified.getData(), static_cast<int> (modified.getSize()));
        pumpMessages();
        EXPECT_FALSE (p.matchesPresetSnapshot()) << "parameters differ from the file: modified";
        // The snapshot holds the file's 0.3, not the restored 0.6. Taking the live values here
        // would hide the user's change after a project is reopened.
        EXPECT_FLOAT_EQ (p.getPresetSnapshotValue ("shape"), 0.3f);
    }
    {
        // With no file to compare with, the snapshot is taken from the restored parameters, so the
        // preset shows as unmodified even though shape is 0.6.
        ASSERT_TRUE (TeskAudioProcessor::getUserPresetsFolder().getChildFile ("Groove.xml").deleteFile());
        TeskAudioProcessor p;
        p.setStateInformation (modified.getData(), static_cast<int> (modified.getSize()));
        pumpMessages();
        EXPECT_TRUE (p.matchesPresetSnapshot()) << "file gone: the restored values are the reference";
    }
}

TEST_F (State, TheStoredKindPicksThePresetFileAndTheOtherIsOnlyAFallback)
{
    // A user "Nibble" (shape 0.42) saved beside the factory "Nibble" (shape 0).
    TeskAudioProcessor author;
    author.installFactoryPresets();
    const auto factoryNibble = TeskAudioProcessor::getFactoryPresetsFolder().getChildFile ("Nibble.xml");
    const auto userNibble = TeskAudioProcessor::getUserPresetsFolder().getChildFile ("Nibble.xml");
    ASSERT_TRUE (author.loadPreset (factoryNibble, true));
    const auto factoryShape = raw (author, "shape");
    // Both blocks name the preset "Nibble". They differ in the factory flag, which decides the
    // folder searched first, and in shape.
    const auto factoryState = stateOf (author);
    setRaw (author, "shape", 0.42f);
    ASSERT_EQ (author.saveUserPreset ("Nibble"), userNibble);
    const auto userState = stateOf (author);
    // If the two files held the same shape, the snapshot value could not show which of them had
    // been read.
    ASSERT_NE (factoryShape, 0.42f);

    // Restores into a new instance on each call, so no snapshot from an earlier call can leak into
    // the answer. The return value shows which file became the reference, and the flag shows
    // whether the parameters agree with it.
    const auto restoredSnapshotShape = [] (const juce::MemoryBlock& block, bool& matches)
    {
        TeskAudioProcessor p;
        p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        pumpMessages();
        matches = p.matchesPresetSnapshot();
        return p.getPresetSnapshotValue ("shape");
    };

    bool matches = false;
    EXPECT_FLOAT_EQ (restoredSnapshotShape (userState, matches), 0.42f) << "the user file, not its factory namesake";
    EXPECT_TRUE (matches);
    EXPECT_FLOAT_EQ (restoredSnapshotShape (factoryState, matches), factoryShape) << "the factory file, not the user one";
    EXPECT_TRUE (matches);

    // When the preset's own file is gone, the other folder's file of that name is the reference.
    const auto userCopy = userNibble.getSiblingFile ("user-copy");
    // The new name has no .xml ending and differs from the preset's name, so the lookup no longer
    // finds the user file and has to try the factory folder.
    ASSERT_TRUE (userNibble.moveFileTo (userCopy));
    EXPECT_FLOAT_EQ (restoredSnapshotShape (userState, matches), factoryShape);
    // The parameters still hold the user's 0.42 while the reference now comes from the factory
    // file, so the preset counts as modified.
    EXPECT_FALSE (matches);
    // The user file has to be back before the factory file is deleted, because the next check
    // expects it to serve as the fallback in the other direction.
    ASSERT_TRUE (userCopy.moveFileTo (userNibble));
    ASSERT_TRUE (factoryNibble.deleteFile());
    EXPECT_FLOAT_EQ (restoredSnapshotShape (factoryState, matches), 0.42f);
    EXPECT_FALSE (matches);
}

TEST_F (State, APresetFileMissingParametersFallsBackToCurrentValues)
{
    const auto file = TeskAudioProcessor::getUserPresetsFolder().getChildFile ("Partial.xml");
    file.getParentDirectory().createDirectory();
    // Covers three cases in one file: gain has a value, mix is listed without one, and the
    // remaining parameters are absent.
    file.replaceWithText ("<TeskState presetName=\"Partial\"><PARAM id=\"gain\" value=\"-12\"/><PARAM id=\"mix\"/></TeskState>");

    TeskAudioProcessor p;
    setRaw (p, "mix", 0.3f);
    // Called directly instead of through a restore, so the snapshot is ready on return and no
    // messages need pumping.
    p.restorePresetSnapshot ("Partial", false);
    EXPECT_FLOAT_EQ (p.getPresetSnapshotValue ("gain"), -12.0f);
    EXPECT_FLOAT_EQ (p.getPresetSnapshotValue ("mix"), 0.3f) << "PARAM without a value: current value";
    // rate is absent from the file, so the snapshot takes the instance's current value, which is
    // still the default of 1.
    EXPECT_FLOAT_EQ (p.getPresetSnapshotValue ("rate"), 1.0f);
    // The file's -12 went into the snapshot and not into the parameter: rebuilding the reference
    // must never alter the sound.
    EXPECT_EQ (raw (p, "gain"), 0.0f) << "no parameter changes";
}

TEST_F (State, DestroyingTheInstanceBeforeTheDeferredCallRunsIsHarmless)
{
    TeskAudioProcessor source;
    const auto block = stateOf (source);

    // Weak references turn null when their processor is destroyed, which lets the test check the
    // destruction without keeping an instance alive.
    std::vector<juce::WeakReference<TeskAudioProcessor>> gone;

    for (int i = 0; i < 20; ++i)
    {
        auto p = std::make_unique<TeskAudioProcessor>();
        p->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        // Restoring twice also covers a second request arriving while the first is still waiting
        // to run.
        p->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        // The reference has to be taken while the instance still exists. Destroying it right
        // afterwards, with no message pumped in this loop, leaves the deferred work waiting for an
        // object that is gone.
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

    // Gives the host thread a state with another name, "Init", and another rate, so its restores
    // really change the processor instead of writing back what was just read.
    TeskAudioProcessor other;
    setRaw (other, "rate", 2.0f);
    const auto foreignState = stateOf (other);

    std::atomic<bool> stop { false };
    std::atomic<int> stateCalls { 0 }, blocks { 0 };
    // Needs no lock: the host thread collects names in its own array and stores them here once at
    // its end, and this thread reads them after the join.
    juce::StringArray seenNames;

    // Bounded: every restore posts one deferred call, and a host hammering
    // without pause would only measure the message queue.
    std::thread hostThread ([&]
    {
        juce::StringArray names;
        for (int i = 0; i < 300; ++i)
        {
            // Saves and restores its own state first, which may put back a name that the window
            // has replaced in the meantime. Then it restores the foreign state, so names keep
            // moving in both directions.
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
            // The buffer is processed in place, so it is cleared to start each block from silence
            // instead of from the last output.
            buffer.clear();
            p.processBlock (buffer, midi);
            ++blocks;
        }
    });

    const auto factory = TeskAudioProcessor::getFactoryPresetsFolder();
    for (int i = 0; i < 200; ++i)
    {
        // The checks in this loop do not abort the test. Returning early while the two threads are
        // still joinable would end the whole program.
        EXPECT_TRUE (p.loadPreset (factory.getChildFile (i % 2 == 0 ? "Chomp.xml" : "Feral.xml"), true));
        // i % 3 gives "Take 0", "Take 1" and "Take 2" in turn, so from the fourth round on a save
        // meets an existing file of that name.
        const auto saved = p.saveUserPreset ("Take " + juce::String (i % 3));
        EXPECT_NE (saved, juce::File());
        (void) p.matchesPresetSnapshot();
        if (i % 10 == 0)
            pumpMessages (1);       // let deferred snapshot rebuilds run in between
    }

    // The host thread ends by itself after 300 rounds. The audio thread is stopped after it, so
    // processBlock keeps running through all the state calls.
    hostThread.join();
    stop = true;
    audioThread.join();
    pumpMessages();

    EXPECT_EQ (stateCalls.load(), 300);
    EXPECT_GT (blocks.load(), 0);
    // These are the names the loads, saves and foreign state can produce. A name read while half
    // written would fall outside the list.
    for (const auto& name : seenNames)
        EXPECT_TRUE (juce::StringArray ({ "Init", "Chomp", "Feral", "Take 0", "Take 1", "Take 2" }).contains (name)) << name;

    // Still a sound instance: its state round-trips.
    const auto block = stateOf (p);
    TeskAudioProcessor copy;
    copy.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (copy.getPresetName(), p.getPresetName());
}

//==============================================================================
namespace
{
    using Values = std::map<juce::String, float>;

    // Uses presetIds and not allIds, so the maps hold just what a preset carries. The result goes
    // through the parameters and so includes any rounding they apply.
    Values presetValuesOf (const TeskAudioProcessor& p)
    {
        Values values;
        for (const auto* id : TeskParameters::presetIds)
            values[id] = raw (p, id);
        return values;
    }

    /** The preset name and the preset values a state block holds. */
    std::pair<juce::String, Values> readBlock (const juce::MemoryBlock& block)
    {
        // A block that cannot be parsed gives an empty name and an empty map, which the checks
        // below report as an unexpected name.
        std::pair<juce::String, Values> result;
        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
        if (xml == nullptr)
            return result;

        result.first = xml->getStringAttribute ("presetName");
        // A parameter missing from the block is left out of the map instead of counting as 0, so
        // same() notices the smaller size.
        for (const auto* id : TeskParameters::presetIds)
            if (auto* param = xml->getChildByAttribute ("id", id))
                result.second[id] = static_cast<float> (param->getDoubleAttribute ("value"));
        return result;
    }

    /** The same values, up to the rounding of a trip through the parameters and the XML text. */
    bool same (const Values& a, const Values& b)
    {
        // With equal sizes, finding each key of one map in the other proves that both have the
        // same keys, so checking in one direction is enough.
        if (a.size() != b.size())
            return false;
        for (const auto& [id, value] : a)
            if (b.count (id) == 0 || std::abs (b.at (id) - value) > 1.0e-5f)
                return false;
        return true;
    }

    juce::String describe (const Values& values)
    {
        // Builds the text for failure messages, where the mixture of values shows which parameters
        // came from which side.
        juce::String text;
        for (const auto& [id, value] : values)
            text << id << "=" << value << " ";
        return text;
    }
}

TEST_F (State, APresetLoadAndAHostRestoreLandWhollyOneAfterTheOther)
{
    // Hosts may restore state from their own thread. A restore that arrives while
    // the window loads a preset must not leave half of each under either name.
    TeskAudioProcessor p;
    p.installFactoryPresets();
    const auto chompFile = TeskAudioProcessor::getFactoryPresetsFolder().getChildFile ("Chomp.xml");

    // Chomp's expected values are read from a separate instance that nothing else touches, after
    // the same trip through the parameters as in the instance under test.
    TeskAudioProcessor reference;
    ASSERT_TRUE (reference.loadPreset (chompFile, true));
    const auto chomp = presetValuesOf (reference);

    // The host's project: every preset parameter away from Chomp's value, saved as a user preset.
    TeskAudioProcessor author;
    const std::pair<const char*, float> projectValues[] = { { "rate", 5.0f }, { "shape", 0.11f }, { "length", 0.22f }, { "swing", 0.33f },
                                                            { "humanize", 0.44f }, { "pattern", 3.0f }, { "mix", 0.55f }, { "gain", -7.0f },
                                                            { "anchor", 1.0f }, { "rateExtra", 4.0f }, { "custom", 1.0f } };
    for (const auto& [id, value] : projectValues)
        setRaw (author, id, value);
    ASSERT_NE (author.saveUserPreset ("Project"), juce::File());
    const auto project = presetValuesOf (author);
    const auto projectState = stateOf (author);
    // Each preset parameter has to differ between the two sides. One that was equal in both could
    // come from the wrong side without being noticed.
    for (const auto* id : TeskParameters::presetIds)
        ASSERT_NE (chomp.at (id), project.at (id)) << id;

    // The name decides which full set of values must be there. A mixture fails under either name,
    // and any third name is a failure too.
    const auto checkWhole = [&] (const juce::String& name, const Values& values, const char* when)
    {
        if (name == "Chomp")
            EXPECT_TRUE (same (values, chomp)) << when << ": under Chomp's name " << describe (values);
        else if (name == "Project")
            EXPECT_TRUE (same (values, project)) << when << ": under the project's name " << describe (values);
        else
            ADD_FAILURE() << when << ": unexpected name " << name;
    };

    // 1. The restore arrives exactly between two parameters of the load: the load
    //    sets "shape" second, and the host thread is woken there.
    struct RestoreMidLoad final : juce::AudioProcessorParameter::Listener
    {
        // Set on the thread that creates the listener, which is also the one that calls
        // loadPreset. The restore may move shape as well, but from the host thread, and this
        // comparison ignores it.
        std::thread::id loader = std::this_thread::get_id();
        // The exchange lets one call through and no more. Later changes of shape on this thread
        // pass without signalling or waiting again.
        std::atomic<bool> armed { true };
        juce::WaitableEvent go, done;
        void parameterValueChanged (int, float) override
        {
            if (std::this_thread::get_id() == loader && armed.exchange (false))
            {
                go.signal();
                done.wait (300);    // no longer than that: with the load holding its lock, the restore cannot finish yet
            }
        }
        void parameterGestureChanged (int, bool) override {}
    } midLoad;

    auto* shape = p.apvts.getParameter ("shape");
    shape->addListener (&midLoad);
    std::thread host ([&]
    {
        // The time limit keeps the thread from hanging for good if the signal never comes.
        midLoad.go.wait (5000);
        p.setStateInformation (projectState.getData(), static_cast<int> (projectState.getSize()));
        midLoad.done.signal();
    });

    // A failure here must not leave the test early, since the host thread still has to be joined.
    EXPECT_TRUE (p.loadPreset (chompFile, true));
    // The restore may already have finished on the other thread, but its snapshot rebuild waits
    // for the message loop. Nothing has been pumped yet, so this still sees the load's own
    // snapshot.
    EXPECT_TRUE (same (p.presetSnapshot, chomp)) << "the load's modified reference is Chomp alone: " << describe (p.presetSnapshot);
    midLoad.go.signal();    // in case the load never reached the listener
    host.join();
    // The listener is a local object that is destroyed before the processor, and the loads further
    // down would call it again, so it has to be detached here.
    shape->removeListener (&midLoad);

    EXPECT_EQ (p.getPresetName(), "Project") << "the restore came last";
    EXPECT_FALSE (p.getPresetIsFactory());
    checkWhole (p.getPresetName(), presetValuesOf (p), "after both");
    // Checks the saved form as well as the live one, because name and values must also be taken
    // together when the state is written.
    const auto [blockName, blockValues] = readBlock (stateOf (p));
    checkWhole (blockName, blockValues, "saved state");
    pumpMessages();
    EXPECT_TRUE (p.matchesPresetSnapshot()) << "the deferred rebuild compares with Project.xml";

    // 2. Free-running: the host restores and saves in a loop while the window
    //    loads; every load's reference and every saved block is wholly one preset.
    std::atomic<bool> stop { false };
    // Touched by the host thread alone until it is joined, so the vector needs no lock.
    std::vector<std::pair<juce::String, Values>> blocks;
    std::thread hostLoop ([&]
    {
        // Bounded: every restore queues a deferred call on the message thread.
        while (! stop && blocks.size() < 2000)
        {
            p.setStateInformation (projectState.getData(), static_cast<int> (projectState.getSize()));
            // Each block is reduced to its name and values at once, and the checks wait until
            // after the join, so comparing does not slow down the race.
            blocks.push_back (readBlock (stateOf (p)));
        }
    });

    for (int i = 0; i < 200; ++i)
    {
        // The snapshot is compared straight after each load, with no messages pumped in between,
        // so the deferred rebuilds of the restores cannot replace it first.
        if (! p.loadPreset (chompFile, true) || ! same (p.presetSnapshot, chomp))
        {
            // Records the failure and breaks instead of asserting. An assertion would return from
            // the test with the host loop still running and its thread not joined.
            ADD_FAILURE() << "load " << i << ": " << describe (p.presetSnapshot);
            break;
        }
    }

    stop = true;
    hostLoop.join();
    for (const auto& [name, values] : blocks)
        checkWhole (name, values, "saved during the loop");
    // Works through the rebuilds queued by the loop, up to 2000 of them, while the processor still
    // exists.
    pumpMessages();
}

//==============================================================================
// Inputs the fuzzers found: text that is not valid UTF-8 made the framework's
// XML parser read past the end of its buffer. Such blocks and files are refused.
TEST_F (State, BlocksAndPresetFilesThatAreNotValidUtf8AreRefused)
{
    const auto regressions = juce::File (TESK_SOURCE_DIR).getChildFile ("tests/fuzz/regressions");

    TeskAudioProcessor p;
    setRaw (p, "mix", 0.4f);
    // mix was moved to 0.4 beforehand, so a reset to the defaults would count as a change just as
    // loading the broken text would.
    const Observed before (p);

    juce::MemoryBlock found;
    ASSERT_TRUE (regressions.getChildFile ("state-invalid-utf8").loadFileAsData (found));
    p.setStateInformation (found.getData(), static_cast<int> (found.getSize()));

    // A minimal one: a lead byte with nothing after it.
    const char text[] = "<TeskState presetName=\"x\">\xce";
    // Written as raw bytes instead of through blockAround, so that the broken text does not pass
    // through a juce::String on the way.
    juce::MemoryBlock minimal;
    juce::MemoryOutputStream out (minimal, false);
    out.writeInt (0x21324356);
    // sizeof counts the zero that ends the literal, so one is taken off. No zero is written after
    // the text either, which leaves the lone lead byte as the last byte of the block.
    out.writeInt (static_cast<int> (sizeof (text) - 1));
    out.write (text, sizeof (text) - 1);
    // The stream may reserve more room than it has filled. Flushing trims the block, so getSize
    // below gives the number of bytes written.
    out.flush();
    p.setStateInformation (minimal.getData(), static_cast<int> (minimal.getSize()));
    pumpMessages (10);
    EXPECT_TRUE (Observed (p) == before);

    // The preset loader reads files by its own route, so it is checked separately: it has to
    // return false and leave the instance as it was.
    EXPECT_FALSE (p.loadPreset (regressions.getChildFile ("preset-invalid-utf8.xml"), false));
    EXPECT_TRUE (Observed (p) == before);

    // Valid non-ASCII text still loads: names are UTF-8.
    const auto accented = TeskAudioProcessor::getUserPresetsFolder().getChildFile ("Caf\xc3\xa9.xml");
    // The presets folder was wiped before the test, so the user folder may not exist yet.
    accented.getParentDirectory().createDirectory();
    accented.replaceWithText (juce::String::fromUTF8 ("<TeskState presetName=\"Caf\xc3\xa9 \xe2\x99\xab\"><PARAM id=\"mix\" value=\"0.25\"/></TeskState>"));
    ASSERT_TRUE (p.loadPreset (accented, false));
    // The name comes from the presetName attribute and not from the file name, which lacks the
    // note sign at the end.
    EXPECT_EQ (p.getPresetName(), juce::String::fromUTF8 ("Caf\xc3\xa9 \xe2\x99\xab"));
}

//==============================================================================
// CUSTOM's steps, the parameters after the first nine and the step view's flag.

namespace
{
    /** Seven steps with levels that need every digit, two of them off. */
    StepPattern editedSteps()
    {
        // The full pattern has its steps on at level 1, so the flags set to false below stand out
        // from the rest.
        auto steps = StepPattern::full (7);
        // A float can need nine significant digits to survive being written as text. 0.123456789
        // and 1.0e-7 would come back changed if the saved text were cut shorter.
        const float levels[] = { 1.0f, 0.123456789f, 0.0f, 0.5f, 1.0e-7f, 0.999999f, 0.3f };
        std::copy (std::begin (levels), std::end (levels), steps.levels.begin());
        steps.levels[20] = 0.25f;      // beyond the length: kept for when it grows again
        steps.on[1] = false;
        steps.on[20] = false;
        return steps;
    }

    // The attributes are pasted in as they are, so a caller can also pass text that makes the
    // whole document malformed.
    juce::String stepsElement (const juce::String& attributes)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><TeskState presetName=\"X\">"
               "<PARAM id=\"custom\" value=\"1\"/><CustomSteps " + attributes + "/></TeskState>";
    }
}

TEST_F (State, CustomStepsTheLaterParametersAndTheStepViewFlagRoundTrip)
{
    TeskAudioProcessor source, target;
    // Nothing here sets the custom parameter itself. The later check of isCustomChosen therefore
    // relies on this call choosing CUSTOM and on the restore carrying that choice over.
    source.setCustomSteps (editedSteps());
    setRaw (source, "anchor", 1.0f);
    setRaw (source, "rateExtra", 3.0f);
    source.stepViewOpen = true;

    const auto block = stateOf (source);
    target.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    pumpMessages();

    EXPECT_EQ (target.getCustomSteps(), editedSteps()) << "every level to the last bit, every flag, beyond the length too";
    // The shown steps equal the edited ones because CUSTOM is chosen. With a named pattern they
    // would be that pattern's steps instead.
    EXPECT_EQ (target.getShownSteps(), editedSteps());
    EXPECT_TRUE (target.isCustomChosen());
    for (const auto* id : TeskParameters::allIds)
        EXPECT_EQ (raw (target, id), raw (source, id)) << id;
    EXPECT_TRUE (target.stepViewOpen.load());
    EXPECT_EQ (stateOf (target), block);
}

TEST_F (State, ABlockMadeBeforeTheStepsLoadsExactlyAsBefore)
{
    // An instance far from the defaults of everything added since...
    TeskAudioProcessor p, fresh;
    p.setCustomSteps (editedSteps());
    setRaw (p, "anchor", 1.0f);
    setRaw (p, "rateExtra", 5.0f);
    p.stepViewOpen = true;

    // ...given an older version's block: nine parameters, no steps, no flag.
    const auto old = blockAround (stateText ("presetName=\"Old\" uiScale=\"1.0\""));
    p.setStateInformation (old.getData(), static_cast<int> (old.getSize()));
    // The second instance gets the same block without the edited steps before it, which makes it
    // the yardstick for the sound comparison below.
    fresh.setStateInformation (old.getData(), static_cast<int> (old.getSize()));

    EXPECT_EQ (raw (p, "custom"), 0.0f);
    EXPECT_EQ (raw (p, "anchor"), 0.0f);
    EXPECT_EQ (raw (p, "rateExtra"), 0.0f);
    EXPECT_EQ (p.getCustomSteps(), editedSteps()) << "kept for CUSTOM, which does not play";
    // The edited pattern has 7 steps, so a length of 16 shows that the named pattern is on display
    // and not the steps kept for CUSTOM.
    EXPECT_EQ (p.getShownSteps().length, 16) << "the named pattern shows";
    EXPECT_FALSE (p.stepViewOpen.load());
    EXPECT_EQ (raw (p, "rate"), 3.0f);

    // It sounds as a fresh instance given the same block does.
    juce::AudioBuffer<float> a (2, 48000), b (2, 48000);
    // Both buffers get the same sine at half amplitude, so any difference in the output has to
    // come from the two instances.
    for (auto* buffer : { &a, &b })
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer->getNumSamples(); ++i)
                buffer->setSample (c, i, std::sin (0.01f * static_cast<float> (i)) * 0.5f);
    juce::MidiBuffer midi;
    for (auto* instance : { &p, &fresh })
        instance->prepareToPlay (48000.0, 48000);
    // One second goes through as a single block, which matches the 48000 samples announced in
    // prepareToPlay.
    p.processBlock (a, midi);
    fresh.processBlock (b, midi);
    // The comparison is exact, and it stops at the first sample that differs instead of reporting
    // up to 48000 failures.
    for (int i = 0; i < a.getNumSamples(); ++i)
        ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << "sample " << i;
    pumpMessages();
}

TEST_F (State, ABundledPresetFromAHostsMenuLeavesTheStepViewAsItIs)
{
    // Such a block has parameters only: no scale, no flag. It must not shut the view the
    // user is editing in, as it does not rescale the window.
    TeskAudioProcessor p;
    p.stepViewOpen = true;
    p.uiScale = 0.8f;
    // The block in the test above also lacks the flag but does carry uiScale, and there the view
    // closes. A missing flag therefore counts as closed just when the block has a scale.
    const auto preset = blockAround (stateText ("presetName=\"Swing Snack\""));
    p.setStateInformation (preset.getData(), static_cast<int> (preset.getSize()));
    EXPECT_TRUE (p.stepViewOpen.load());
    EXPECT_FLOAT_EQ (p.uiScale.load(), 0.8f);
    pumpMessages();
}

TEST_F (State, CustomStepsFromOutsideAreReadDefensively)
{
    // The length is held between 1 and 32, so 99 becomes 32 and -3 becomes 1, while a missing or
    // non-finite one gives 16. Levels are held between 0 and 1, so 2 becomes 1 and -1 becomes 0,
    // and nan, inf and abc all read as 0. Commas and spaces both separate entries.
    struct Case { const char* attributes; int length; std::vector<float> levels; std::vector<bool> on; };
    // levels and on of the first steps; every later step stays as the full pattern has it.
    const Case cases[] = {
        { "length=\"4\" levels=\"0.5 1\" on=\"0\"", 4, { 0.5f, 1.0f, 1.0f }, { false, true, true } },
        { "length=\"nan\" levels=\"nan,inf , -inf 2 -1 abc 0.25\" on=\"yes 0 2 -0.5\"", 16,
          { 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.25f }, { true, false, true, false } },
        { "length=\"99\"", 32, { 1.0f }, { true } },
        { "length=\"-3\"", 1, { 1.0f }, { true } },
        { "length=\"1e400\" levels=\"1e400 -1e400\"", 16, { 0.0f, 0.0f }, { true } },
        { "levels=\"", 16, { 1.0f }, { true } },     // not even well formed: the block is refused
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        // A new instance for each case, so steps kept from the case before cannot pass for the
        // result of this one.
        TeskAudioProcessor p;
        const auto block = blockAround (stepsElement (c.attributes));
        p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

        const auto steps = p.getCustomSteps();
        // Whatever the text said, the stored steps must already be within their limits, so
        // sanitising them again changes nothing.
        EXPECT_EQ (steps, steps.sanitized());
        EXPECT_EQ (steps.length, c.length);
        // Compares just the entries listed in the case. In the first one the text gives two
        // levels, and the third expected value shows that the next step stays at 1.
        for (size_t i = 0; i < c.levels.size(); ++i)
            EXPECT_EQ (steps.levels[i], c.levels[i]) << "level " << i;
        for (size_t i = 0; i < c.on.size(); ++i)
            EXPECT_EQ (steps.on[i], c.on[i]) << "on " << i;
        pumpMessages();
    }

    // Forty numbers fill the 32 steps and no more; the first of two CustomSteps counts.
    TeskAudioProcessor p;
    // The first element has no length and the second asks for 3, so the length of 16 below shows
    // that the second was ignored.
    const auto many = blockAround ("<TeskState><CustomSteps levels=\"" + juce::String::repeatedString ("0.5 ", 40)
                                   + "\"/><CustomSteps length=\"3\"/></TeskState>");
    p.setStateInformation (many.getData(), static_cast<int> (many.getSize()));
    EXPECT_EQ (p.getCustomSteps().length, 16);
    // Index 31 is the last of the 32 steps. It was filled although the pattern plays 16, because
    // levels beyond the length are kept as well.
    EXPECT_EQ (p.getCustomSteps().levels[31], 0.5f);
}
