// The preset library on disk and the factory install, in a private data folder.

#include <common/ParameterHelpers.h>
#include <common/TestSupport.h>
#include <processor/FactoryPresets.h>
#include <processor/TeskAudioProcessor.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{


    // Only builds a path and touches no disk, so tests can use it for files that are missing or
    // blocked as well as installed ones. The name comes without its extension: "Init" gives
    // Init.xml.
    juce::File factoryFile (const char* name) { return TeskAudioProcessor::getFactoryPresetsFolder().getChildFile (juce::String (name) + ".xml"); }
    juce::File userFolder() { return TeskAudioProcessor::getUserPresetsFolder(); }
    // The marker sits beside Factory and User, in neither of them, so clearing or listing those
    // folders does not meet it.
    juce::File marker() { return TeskAudioProcessor::getPresetsFolder().getChildFile (".factory-v1"); }

    // Flattens a listing into one string per file, such as "F:Init" or "U:Same". The prefix comes
    // from the index alone: entries below numFactoryPresets count as factory. One comparison then
    // checks order, kind and count together.
    juce::StringArray listedNames()
    {
        // The factory names go in as an argument. The listing test expects the factory half in
        // their order, and expects a stray file in Factory that is not among them to be left out.
        const auto list = PresetLibrary::listPresets (TeskAudioProcessor::getFactoryPresetsFolder(), userFolder(),
                                                      TeskAudioProcessor::getFactoryPresetNames());
        juce::StringArray names;
        for (int i = 0; i < list.files.size(); ++i)
            names.add ((i < list.numFactoryPresets ? "F:" : "U:") + list.files[i].getFileNameWithoutExtension());
        return names;
    }

    // Each test starts with no marker, no Factory folder and no User folder. The fixture holds no
    // processor and installs nothing: tests build their own, often several, and call
    // installFactoryPresets() themselves when they need the factory files.
    class Presets : public ::testing::Test
    {
    protected:
        // Wiping before a test and not after it means that what a failed test left in the presets
        // folder cannot reach the next one.
        void SetUp() override { wipeInsideTestHome (TeskAudioProcessor::getPresetsFolder()); }
    };
}

//==============================================================================
TEST_F (Presets, FoldersLiveUnderTheUserDataFolder)
{
    const auto root = TeskAudioProcessor::getPresetsFolder();
    EXPECT_EQ (root, juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                         .getChildFile ("Application Support/Velmora/Tesk/Presets"));
    // The other tests write and delete below this root, so it has to lie in the private home and
    // not in the developer's own data folder.
    EXPECT_TRUE (root.isAChildOf (testHome()));
    EXPECT_EQ (TeskAudioProcessor::getFactoryPresetsFolder(), root.getChildFile ("Factory"));
    EXPECT_EQ (TeskAudioProcessor::getUserPresetsFolder(), root.getChildFile ("User"));
    // No processor is constructed in this test, so the static path getters alone are held to this.
    EXPECT_FALSE (root.exists()) << "computing paths creates nothing";
}

TEST_F (Presets, SaveTrimsTheNameAndWritesTheStateAsAUserPreset)
{
    TeskAudioProcessor p;
    setRaw (p, "rate", 3.0f);
    // Bypass is switched on to show that a save does write it, although a load leaves it out.
    setRaw (p, "bypass", 1.0f);
    setRaw (p, "swing", 0.3f);

    const auto file = p.saveUserPreset ("  Groove  ");
    ASSERT_EQ (file, userFolder().getChildFile ("Groove.xml"));
    EXPECT_EQ (p.getPresetName(), "Groove");
    EXPECT_FALSE (p.getPresetIsFactory());
    // A save makes the values just written the new reference, so the preset counts as unmodified
    // straight afterwards.
    EXPECT_TRUE (p.matchesPresetSnapshot());

    const auto text = file.loadFileAsString();
    // The raw text is checked before parsing because a parsed document no longer shows the
    // declaration or its line ending.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "TeskState");
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Groove");
    EXPECT_EQ (xml->getStringAttribute ("presetIsFactory"), "0");
    EXPECT_EQ (xml->getNumChildElements(), 13) << "twelve parameters and CUSTOM's steps";
    // 3 and 1 are exact in float and in double, so plain equality works here. A value such as 0.3
    // would need a tolerance.
    EXPECT_EQ (xml->getChildByAttribute ("id", "rate")->getDoubleAttribute ("value"), 3.0);
    EXPECT_EQ (xml->getChildByAttribute ("id", "bypass")->getDoubleAttribute ("value"), 1.0);
}

// The file name and the stored name part ways here: characters a file name cannot hold are dropped
// and the length is cut, while the name kept in the processor and in the XML stays as typed.
// "a/b:c" is saved in abc.xml, and 200 letters become 128 plus the extension.
TEST_F (Presets, SaveNamesBecomeLegalFileNames)
{
    struct Case { juce::String name; juce::String fileName; juce::String storedName; };
    const auto longName = juce::String::repeatedString ("x", 200);
    const Case cases[] = {
        { "a/b:c", "abc.xml", "a/b:c" },
        { longName, juce::String::repeatedString ("x", 128) + ".xml", longName },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name.substring (0, 20));
        // A new processor for each case, so a name left by the case before cannot make this one
        // pass.
        TeskAudioProcessor p;
        const auto file = p.saveUserPreset (c.name);
        EXPECT_EQ (file.getFileName(), c.fileName);
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_EQ (p.getPresetName(), c.storedName);
        EXPECT_EQ (juce::parseXML (file)->getStringAttribute ("presetName"), c.storedName);
    }

    // A name with nothing a file name can hold has no file of its own: refused, where it
    // once became a hidden ".xml" that every such name replaced.
    for (const auto* name : { "/:*?", "  ?  ", "\"#@,;:<>*^|?\\/" })
    {
        TeskAudioProcessor p;
        // An empty juce::File is how saveUserPreset reports that nothing was saved. The name still
        // being "Init" shows that the refusal came before any member changed.
        EXPECT_EQ (p.saveUserPreset (name), juce::File()) << name;
        EXPECT_EQ (p.getPresetName(), "Init");
        EXPECT_FALSE (PresetLibrary::hasLegalFileName (name));
    }
    // One usable character is enough: with the question mark dropped, "a" remains.
    EXPECT_TRUE (PresetLibrary::hasLegalFileName ("?a"));

    // Nothing was installed, so the listing holds user files only. Finding just the two from the
    // first loop proves that the refused names left no file behind.
    const auto list = PresetLibrary::listPresets (TeskAudioProcessor::getFactoryPresetsFolder(), userFolder(), {});
    juce::StringArray fileNames;
    for (const auto& file : list.files)
        fileNames.add (file.getFileName());
    EXPECT_EQ (fileNames, juce::StringArray (juce::String ("abc.xml"), juce::String::repeatedString ("x", 128) + ".xml"));
}

TEST_F (Presets, ThePresetFileIsTheOneLoadedOrSavedElseTheOneTheNameLeadsTo)
{
    TeskAudioProcessor p;
    // No factory file exists at this point. The path is worked out from the starting name and
    // kind, without looking for the file.
    EXPECT_EQ (p.getPresetFile(), factoryFile ("Init"));

    const auto groove = p.saveUserPreset ("Groove");
    EXPECT_EQ (p.getPresetFile(), groove);

    // A copy under another file name still says presetName="Groove" inside.
    const auto copy = userFolder().getChildFile ("Groove copy.xml");
    ASSERT_TRUE (groove.copyFileTo (copy));
    // The name inside the copy leads to Groove.xml, so a lookup by name would give the wrong file
    // from here on. The processor has to remember the path it loaded.
    ASSERT_TRUE (p.loadPreset (copy, false));
    EXPECT_EQ (p.getPresetName(), "Groove");
    EXPECT_EQ (p.getPresetFile(), copy);

    // A restored state knows the name and kind only.
    juce::MemoryBlock block;
    p.getStateInformation (block);
    TeskAudioProcessor restored;
    restored.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    // p was on "Groove copy.xml" when its state was taken. With only the name "Groove" and the
    // user kind to go by, the restored processor arrives at Groove.xml instead.
    EXPECT_EQ (restored.getPresetFile(), groove);
}

TEST_F (Presets, EmptyNamesAndUnwritableFoldersSaveNothing)
{
    TeskAudioProcessor p;
    EXPECT_EQ (p.saveUserPreset ("   "), juce::File());
    EXPECT_EQ (p.saveUserPreset (""), juce::File());
    EXPECT_EQ (p.getPresetName(), "Init");
    // Blank names are turned down before the User folder is created, so a refused save leaves no
    // trace on disk.
    EXPECT_FALSE (userFolder().exists());

    // A plain file where the User folder should be: the write fails, the members keep their values.
    userFolder().getParentDirectory().createDirectory();
    // A file in the folder's place blocks the write whatever the permissions are, so this also
    // works when the tests run as root, where a read-only folder would not stop a write.
    userFolder().replaceWithText ("in the way");
    // Shape is moved first so that the last check can tell the cases apart: a snapshot wrongly
    // taken by the failed save would hold 0.9 and match.
    setRaw (p, "shape", 0.9f);
    EXPECT_EQ (p.saveUserPreset ("Blocked"), juce::File());
    EXPECT_EQ (p.getPresetName(), "Init");
    EXPECT_TRUE (p.getPresetIsFactory());
    EXPECT_FALSE (p.matchesPresetSnapshot()) << "snapshot unchanged";
}

TEST_F (Presets, OverwritingAUserPresetReplacesItsFile)
{
    TeskAudioProcessor p;
    setRaw (p, "mix", 0.2f);
    p.saveUserPreset ("Same");
    setRaw (p, "mix", 0.7f);
    p.saveUserPreset ("Same");

    EXPECT_EQ (listedNames(), juce::StringArray ({ "U:Same" }));
    // The parameter holds 0.7 as a float, about 0.69999999 when widened to double, so exact
    // equality with the double 0.7 would fail.
    EXPECT_NEAR (juce::parseXML (userFolder().getChildFile ("Same.xml"))->getChildByAttribute ("id", "mix")->getDoubleAttribute ("value"), 0.7, 1.0e-6);
}

TEST_F (Presets, LoadAppliesTheEightParametersButNeverBypass)
{
    userFolder().createDirectory();
    const auto file = userFolder().getChildFile ("Hot.xml");
    // Each element is an edge case of its own, and length is left out on purpose. The root's kind
    // flag and scale contradict what the test passes and sets, so taking either from the file
    // would show below.
    file.replaceWithText (R"(<?xml version="1.0" encoding="UTF-8"?>
<TeskState presetName="Hot Stuff" presetIsFactory="1" uiScale="0.6">
  <PARAM id="bypass" value="1"/>
  <PARAM id="gain" value="30"/>
  <PARAM id="pattern" value="3.6"/>
  <PARAM id="shape" value="0.25"/>
  <PARAM id="shape" value="0.75"/>
  <PARAM id="mix"/>
  <PARAM id="mix" value="banana"/>
  <PARAM id="Rate" value="5"/>
  <PARAM id="wobble" value="9"/>
</TeskState>)");

    TeskAudioProcessor p;
    setRaw (p, "length", 0.3f);
    p.uiScale = 1.2f;
    ASSERT_TRUE (p.loadPreset (file, false));

    EXPECT_EQ (raw (p, "bypass"), 0.0f) << "bypass is never loaded";
    EXPECT_EQ (raw (p, "gain"), 12.0f) << "30 dB clamps to the maximum";
    // 3.6 is rounded to the nearest index, 4, and not cut down to 3.
    EXPECT_EQ (raw (p, "pattern"), 4.0f) << "choices snap to a valid index";
    EXPECT_EQ (raw (p, "shape"), 0.25f) << "the first PARAM with the id wins";
    // The first mix element has no value attribute and is passed over; the second has one, so it
    // counts even though its text is no number. Contrast shape, where the first element already
    // has a value and the second is ignored.
    EXPECT_EQ (raw (p, "mix"), 0.0f) << "the first one with a value; not a number reads as 0";
    EXPECT_EQ (raw (p, "rate"), 1.0f) << "ids are case-sensitive";
    EXPECT_FLOAT_EQ (raw (p, "length"), 0.3f) << "missing parameters keep their value";
    EXPECT_EQ (p.getPresetName(), "Hot Stuff");
    EXPECT_FALSE (p.getPresetIsFactory()) << "the caller says what kind it is";
    EXPECT_EQ (p.uiScale.load(), 1.2f);
    // The snapshot has to agree with the values as applied. If it held gain as 30 while the
    // parameter holds 12, the preset would look modified as soon as it was loaded.
    EXPECT_TRUE (p.matchesPresetSnapshot());
    // The name is kept in the state tree as well as behind the getter, and a load has to update
    // both.
    EXPECT_EQ (p.apvts.state.getProperty ("presetName").toString(), "Hot Stuff");
}

TEST_F (Presets, ValuesThatAreNotFiniteNumbersReadAsZeroOrTheNearerEnd)
{
    struct Case { const char* id; const char* text; float expected; };
    // Text is first read as a double and then fitted to the parameter's range. 1e400 is beyond the
    // largest double, becomes infinity and ends at humanize's top, 1; minus infinity ends at
    // gain's bottom, -24. Hexadecimal is not understood, so 0x1p3 stops after its leading 0. An
    // empty value is present and reads as 0, unlike a missing attribute, which is skipped.
    const Case cases[] = { { "shape", "nan", 0.0f }, { "length", "-nan", 0.0f }, { "swing", "inf", 1.0f },
                           { "humanize", "1e400", 1.0f }, { "mix", "", 0.0f }, { "gain", "-inf", -24.0f },
                           { "rate", "0x1p3", 0.0f }, { "pattern", "NAN", 0.0f } };

    // Every case uses a different id, so one file can carry them all without the rule that the
    // first element wins getting in the way.
    juce::String params;
    for (const auto& c : cases)
        params << "<PARAM id=\"" << c.id << "\" value=\"" << c.text << "\"/>";
    userFolder().createDirectory();
    const auto file = userFolder().getChildFile ("Damaged.xml");
    file.replaceWithText ("<TeskState presetName=\"Damaged\">" + params + "</TeskState>");

    TeskAudioProcessor p;
    // Shape and mix start away from 0, so reading 0 afterwards proves that the load wrote it and
    // did not just leave the old value.
    setRaw (p, "shape", 0.7f);
    setRaw (p, "mix", 0.7f);
    ASSERT_TRUE (p.loadPreset (file, false));

    for (const auto& c : cases)
    {
        EXPECT_EQ (raw (p, c.id), c.expected) << c.id << "=\"" << c.text << "\"";
        EXPECT_EQ (p.getPresetSnapshotValue (c.id), c.expected) << c.id;
    }
    EXPECT_TRUE (p.matchesPresetSnapshot());

    // A state restore naming the preset rebuilds the snapshot from the same file, the same way.
    p.presetSnapshot.clear();
    // The snapshot was emptied just before, so the values checked next can only have come back
    // through this call. The name and the user kind lead it to Damaged.xml.
    p.restorePresetSnapshot ("Damaged", false);
    for (const auto& c : cases)
        EXPECT_EQ (p.getPresetSnapshotValue (c.id), c.expected) << c.id;
}

TEST_F (Presets, NumbersOfAnyLengthAndExponentReadWithoutOverflow)
{
    // The framework's number reader gathers exponent digits in an int: a long exponent
    // overflowed it (undefined behaviour; in practice the exponent wrapped round, so
    // 1e-4294967296 read as 1). These are read exactly, whatever their length.
    const auto zeros = [] (int n) { return juce::String::repeatedString ("0", n); };
    const auto inf = std::numeric_limits<double>::infinity();
    struct Case { juce::String text; double expected; };
    // Digits and exponent must be weighed together before deciding on zero or infinity: a point,
    // 399 zeros and a 1 is 1e-400, too small for a double, but the e400 behind it brings it back
    // to exactly 1. An exponent without digits is dropped ("7e" is 7), and text after the number
    // is ignored ("-6.5dB" is -6.5).
    const Case cases[] = {
        { "0.25", 0.25 }, { "  -6.5dB", -6.5 }, { "+3", 3.0 }, { "1.", 1.0 }, { ".5", 0.5 }, { "2e3", 2000.0 },
        { "2E-3", 0.002 }, { "7e", 7.0 }, { "7e+", 7.0 }, { "", 0.0 }, { "-", 0.0 }, { "banana", 0.0 }, { "0x1p3", 0.0 },
        { "inf", inf }, { "-Infinity", -inf }, { "1e400", inf }, { "-1e400", -inf }, { "1e-400", 0.0 },
        { "9999999999", 9999999999.0 }, { "1e4333333333", inf }, { "1e-4294967296", 0.0 }, { "5e4294967296", inf },
        { "1" + zeros (300), 1.0e300 }, { "1" + zeros (400), inf }, { "0." + zeros (399) + "1e400", 1.0 },
        { "0." + zeros (5000) + "1", 0.0 }, { "12345678901234567890123456789012345678901234567890", 1.2345678901234567e49 },
        { "1e" + juce::String::repeatedString ("9", 5000), inf }, { "1e-" + juce::String::repeatedString ("9", 5000), 0.0 },
    };

    for (const auto& c : cases)
    {
        const auto shown = c.text.length() > 40 ? c.text.substring (0, 40) + "..." : c.text;
        EXPECT_DOUBLE_EQ (PresetLibrary::readNumber (c.text), c.expected) << "\"" << shown << "\"";
    }
    // NaN equals nothing, itself included, so it cannot be a row in the table above.
    EXPECT_TRUE (std::isnan (PresetLibrary::readNumber (juce::String ("-NaN"))));
    EXPECT_DOUBLE_EQ (PresetLibrary::readNumber (2.5), 2.5) << "a number is taken as it is";

    // Flags as the framework writes them, and what its reader accepted besides.
    for (const auto* yes : { "1", "true", " TRUE", "yes", "2", "-1", "1e3", "-2147483648", "99999999999999999999" })
        EXPECT_TRUE (PresetLibrary::readFlag (juce::String (yes))) << yes;
    // 0.5 counts as no although it is not zero, while 2 and -1 count as yes.
    for (const auto* no : { "0", "", "false", "no", "0.5", "nan" })
        EXPECT_FALSE (PresetLibrary::readFlag (juce::String (no))) << no;

    // Through a preset file and a state block, the way they reach the parameters.
    userFolder().createDirectory();
    const auto file = userFolder().getChildFile ("Long numbers.xml");
    // 4000 digits are far beyond a double's range, so gain reads as minus infinity and lands on
    // its minimum, -24.
    file.replaceWithText ("<TeskState presetName=\"Long numbers\"><PARAM id=\"shape\" value=\"1e-4294967296\"/>"
                          "<PARAM id=\"gain\" value=\"-" + juce::String::repeatedString ("4", 4000) + "\"/></TeskState>");
    TeskAudioProcessor p;
    ASSERT_TRUE (p.loadPreset (file, false));
    EXPECT_EQ (raw (p, "shape"), 0.0f);
    EXPECT_EQ (raw (p, "gain"), -24.0f);

    juce::MemoryBlock block;
    // The state is built by hand because a processor's own save would not write numbers like
    // these.
    juce::XmlElement root ("TeskState");
    root.setAttribute ("uiScale", "1.1e-4294967296");
    // The smallest 32-bit int, whose positive counterpart does not fit in an int. It is not zero,
    // so it has to read as yes.
    root.setAttribute ("presetIsFactory", "-2147483648");
    auto* shape = root.createNewChildElement ("PARAM");
    shape->setAttribute ("id", "shape");
    shape->setAttribute ("value", "5e4294967296");
    // Wraps the XML in the binary header JUCE puts on plug-in state, which its reader looks for;
    // the bare text would not be taken for a state.
    juce::AudioProcessor::copyXmlToBinary (root, block);
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (raw (p, "shape"), 1.0f);
    EXPECT_EQ (p.uiScale.load(), 0.6f) << "a scale of 0 (not 1.1) clamps to the smallest";
    EXPECT_TRUE (p.getPresetIsFactory());
}

TEST_F (Presets, LoadWithoutANameUsesTheFileName)
{
    userFolder().createDirectory();
    const auto file = userFolder().getChildFile ("Nameless One.xml");
    file.replaceWithText ("<TeskState><PARAM id=\"swing\" value=\"0.5\"/></TeskState>");
    TeskAudioProcessor p;
    ASSERT_TRUE (p.loadPreset (file, false));
    EXPECT_EQ (p.getPresetName(), "Nameless One");
    EXPECT_EQ (raw (p, "swing"), 0.5f);
}

TEST_F (Presets, BrokenFilesLoadNothingAndChangeNothing)
{
    userFolder().createDirectory();
    const auto notXml = userFolder().getChildFile ("broken.xml");
    notXml.replaceWithText ("<TeskState presetName=\"x\"><PARAM id=");
    const auto wrongRoot = userFolder().getChildFile ("other.xml");
    // This one is well-formed and holds a valid gain, so only the root tag can turn it away. A
    // loader that skipped that check would move gain to -20.
    wrongRoot.replaceWithText ("<Other><PARAM id=\"gain\" value=\"-20\"/></Other>");
    const auto binary = userFolder().getChildFile ("noise.xml");
    juce::MemoryBlock junk (512);
    // The seed is fixed, so the noise is the same bytes on every run and a failure can be
    // repeated.
    juce::Random random (5);
    for (size_t i = 0; i < junk.getSize(); ++i)
        junk[i] = static_cast<char> (random.nextInt (256));
    binary.replaceWithData (junk.getData(), junk.getSize());

    TeskAudioProcessor p;
    setRaw (p, "gain", -3.0f);
    // One processor goes through all four files, the last of which is never created, so a change
    // made by any of them stays visible to the checks.
    for (const auto& file : { notXml, wrongRoot, binary, userFolder().getChildFile ("missing.xml") })
    {
        SCOPED_TRACE (file.getFileName());
        EXPECT_FALSE (p.loadPreset (file, false));
        EXPECT_EQ (raw (p, "gain"), -3.0f);
        EXPECT_EQ (p.getPresetName(), "Init");
    }
}

TEST_F (Presets, DeleteRemovesOnlyFilesInsideTheUserFolder)
{
    TeskAudioProcessor p;
    p.installFactoryPresets();
    const auto mine = p.saveUserPreset ("Mine");
    // Made by hand, because a save drops the slash from a name and so cannot reach a subfolder.
    const auto nested = userFolder().getChildFile ("sub/Deep.xml");
    nested.create();
    const auto outside = testHome().getChildFile ("elsewhere.xml");
    outside.create();
    // The text begins with the User folder's path but leads to Factory/Init.xml. Comparing the
    // leading text alone would let this delete through.
    const auto sneaky = juce::File (userFolder().getFullPathName() + "/../Factory/Init.xml");

    EXPECT_FALSE (p.deleteUserPreset (factoryFile ("Nibble")));
    EXPECT_TRUE (factoryFile ("Nibble").existsAsFile());
    EXPECT_FALSE (p.deleteUserPreset (sneaky));
    EXPECT_TRUE (factoryFile ("Init").existsAsFile());
    EXPECT_FALSE (p.deleteUserPreset (outside));
    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_FALSE (p.deleteUserPreset (userFolder().getChildFile ("never.xml")));

    EXPECT_TRUE (p.deleteUserPreset (mine));
    EXPECT_FALSE (mine.exists());
    EXPECT_TRUE (p.deleteUserPreset (nested)) << "any depth below User";
    EXPECT_EQ (p.getPresetName(), "Mine") << "deleting leaves the preset members alone";
}

TEST_F (Presets, ListingPutsFactoryFirstThenUserFilesIgnoringCase)
{
    TeskAudioProcessor p;
    p.installFactoryPresets();
    // "Nibble" is also a factory preset's name. Both are listed, told apart by their folder, and
    // neither hides the other.
    for (const auto* name : { "b", "A", "c", "Nibble" })
        p.saveUserPreset (name);
    userFolder().getChildFile ("notes.txt").replaceWithText ("not a preset");
    userFolder().getChildFile ("sub").createDirectory();
    userFolder().getChildFile ("sub/Hidden Deep.xml").replaceWithText ("<TeskState/>");
    userFolder().getChildFile (".dot.xml").replaceWithText ("<TeskState/>");
    // Listing goes by folder and extension and does not look inside, so this file appears in the
    // list and is refused only when loaded.
    userFolder().getChildFile ("junk.xml").replaceWithText ("not xml");
    TeskAudioProcessor::getFactoryPresetsFolder().getChildFile ("extra.xml").replaceWithText ("<TeskState/>");

    juce::StringArray expected;
    for (const auto& name : TeskAudioProcessor::getFactoryPresetNames())
        expected.add ("F:" + name);
    // Ignoring case puts b and c before Nibble; plain character order would put the capital N
    // first. The text file and the preset inside "sub" are absent because only .xml files directly
    // in User count.
    expected.addArray ({ "U:.dot", "U:A", "U:b", "U:c", "U:junk", "U:Nibble" });
    EXPECT_EQ (listedNames(), expected);

    // A listed non-preset fails to load and changes nothing.
    EXPECT_FALSE (p.loadPreset (userFolder().getChildFile ("junk.xml"), false));
}

//==============================================================================
TEST_F (Presets, FactoryInstallWritesElevenFilesAndTheMarker)
{
    TeskAudioProcessor p;
    // Bypass is not in the factory table, so the installed files take it from the processor.
    // Switching it on makes that visible in each file below.
    setRaw (p, "bypass", 1.0f);
    p.uiScale = 0.8f;
    p.installFactoryPresets();

    EXPECT_TRUE (userFolder().isDirectory());
    EXPECT_EQ (marker().loadFileAsString(), "1");
    // The exact size rules out a trailing newline or a byte order mark.
    EXPECT_EQ (marker().getSize(), 1);

    ASSERT_EQ (TeskAudioProcessor::getFactoryPresetNames().size(), 11);
    for (const auto& preset : factoryPresets)
    {
        SCOPED_TRACE (preset.name);
        const auto xml = juce::parseXML (factoryFile (preset.name));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("presetName"), preset.name);
        EXPECT_EQ (xml->getChildByAttribute ("id", "bypass")->getDoubleAttribute ("value"), 1.0) << "bypass at install time";
        // Both sides are narrowed to float because a value that passed through a float parameter
        // need not equal the table's double bit for bit.
        for (const auto* id : TeskParameters::presetIds)
            EXPECT_EQ (static_cast<float> (xml->getChildByAttribute ("id", id)->getDoubleAttribute ("value")),
                       static_cast<float> (preset.valueFor (id))) << id;
    }

    EXPECT_EQ (p.getPresetName(), "Init") << "the install changes no preset member";
    EXPECT_EQ (raw (p, "bypass"), 1.0f);

    auto names = listedNames();
    EXPECT_EQ (names.size(), 11);
    // The order is the table's and not alphabetical, which would put Feral before Init.
    EXPECT_EQ (names[0], "F:Init");
    EXPECT_EQ (names[10], "F:Feral");
}

TEST_F (Presets, FactoryTableMatchesTheParameterDefaultsForInit)
{
    TeskAudioProcessor p;
    p.installFactoryPresets();
    ASSERT_TRUE (p.loadPreset (factoryFile ("Init"), true));
    TeskAudioProcessor fresh;
    // The fresh processor has loaded nothing, so its values are the defaults. Changing a
    // parameter's default therefore means changing the Init row of the table too, or this fails.
    for (const auto* id : TeskParameters::allIds)
        EXPECT_EQ (raw (p, id), raw (fresh, id)) << id;
    EXPECT_TRUE (p.matchesPresetSnapshot());
}

TEST_F (Presets, MarkerStopsReinstallsUntilItIsDeleted)
{
    TeskAudioProcessor p;
    p.installFactoryPresets();

    // Marker present, a factory file deleted: nothing is written again.
    ASSERT_TRUE (factoryFile ("Feral").deleteFile());
    p.installFactoryPresets();
    EXPECT_FALSE (factoryFile ("Feral").exists());
    // Eleven less the deleted one: a factory preset whose file is gone is left out of the listing.
    EXPECT_EQ (listedNames().size(), 10);

    // Marker deleted and an extra file added: the folder is rebuilt clean.
    const auto extra = TeskAudioProcessor::getFactoryPresetsFolder().getChildFile ("extra.xml");
    extra.replaceWithText ("<TeskState/>");
    const auto keptFolder = TeskAudioProcessor::getFactoryPresetsFolder().getChildFile ("keep/inner.xml");
    keptFolder.create();
    ASSERT_TRUE (marker().deleteFile());
    // With the marker gone the install runs in full: stray files directly in Factory are removed,
    // all the presets are written again and the marker is put back.
    p.installFactoryPresets();
    EXPECT_FALSE (extra.exists());
    EXPECT_TRUE (factoryFile ("Feral").existsAsFile());
    EXPECT_TRUE (keptFolder.existsAsFile()) << "subfolders are left alone";
    EXPECT_TRUE (marker().existsAsFile());
    EXPECT_EQ (listedNames().size(), 11);
}

TEST_F (Presets, AFactoryFileThatCouldNotBeWrittenComesBackAtTheNextOpening)
{
    // A folder (not empty, so it cannot be replaced) where Feral.xml belongs blocks its write.
    const auto blocker = factoryFile ("Feral").getChildFile ("in the way");
    // Creating the inner file creates its parents too, which makes Feral.xml itself a folder.
    ASSERT_TRUE (blocker.create());

    TeskAudioProcessor p;
    p.installFactoryPresets();
    // existsAsFile() is needed here, since exists() would be true for the folder in the way.
    EXPECT_FALSE (factoryFile ("Feral").existsAsFile());
    EXPECT_TRUE (factoryFile ("Chomp").existsAsFile()) << "the others are written all the same";
    // Holding the marker back is what makes the next install try again. Written after a partial
    // install, it would leave Feral missing for good.
    EXPECT_FALSE (marker().exists()) << "not every factory file is there";

    ASSERT_TRUE (factoryFile ("Feral").deleteRecursively());
    p.installFactoryPresets();
    EXPECT_TRUE (factoryFile ("Feral").existsAsFile());
    EXPECT_TRUE (marker().existsAsFile());
    EXPECT_EQ (listedNames().size(), 11);
}

TEST_F (Presets, FactoryFilesCarryTheRestoredRootProperties)
{
    TeskAudioProcessor p;
    const auto text = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><TeskState presetName=\"X\" presetIsFactory=\"0\" uiScale=\"0.7\"/>");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (text), block);
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    pumpMessages();
    p.installFactoryPresets();

    const auto xml = juce::parseXML (factoryFile ("Chomp"));
    // The install replaces the name for each preset but carries the other root properties over
    // from the restored state. That is why a factory file can say presetIsFactory="0", and why a
    // load must take the kind from its caller.
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Chomp");
    EXPECT_EQ (xml->getStringAttribute ("presetIsFactory"), "0");
    EXPECT_EQ (xml->getStringAttribute ("uiScale"), "0.7");

    ASSERT_TRUE (p.loadPreset (factoryFile ("Chomp"), true));
    EXPECT_TRUE (p.getPresetIsFactory()) << "loading ignores the file's flag";
    EXPECT_FLOAT_EQ (p.uiScale.load(), 0.7f);
}

//==============================================================================
TEST_F (Presets, AUserPresetCarriesCustomStepsAndTheModifiedMarkCountsThem)
{
    // One level and one on/off switch are changed, so both kinds of step data have to survive the
    // trip through the file.
    auto steps = StepPattern::full (12);
    steps.levels[3] = 0.4f;
    steps.on[5] = false;

    TeskAudioProcessor author;
    author.setCustomSteps (steps);
    setRaw (author, "anchor", 1.0f);
    const auto file = author.saveUserPreset ("Steps");
    ASSERT_NE (file, juce::File());
    ASSERT_NE (juce::parseXML (file)->getChildByName ("CustomSteps"), nullptr);

    TeskAudioProcessor p;
    ASSERT_TRUE (p.loadPreset (file, false));
    EXPECT_EQ (p.getCustomSteps(), steps);
    // The test never sets "custom" itself: giving the author steps has to choose CUSTOM, and the
    // preset then carries that choice over.
    EXPECT_TRUE (p.isCustomChosen());
    EXPECT_EQ (raw (p, "anchor"), 1.0f);
    EXPECT_TRUE (p.matchesPresetSnapshot());

    // A step edit marks the preset modified, and undoing it clears the mark; so does anchor.
    auto edited = steps;
    edited.levels[3] = 0.6f;
    p.setCustomSteps (edited);
    EXPECT_FALSE (p.matchesPresetSnapshot());
    // The mark comes from comparing values and not from remembering that an edit happened, so
    // putting level 3 back from 0.6 to 0.4 is enough to clear it.
    p.setCustomSteps (steps);
    EXPECT_TRUE (p.matchesPresetSnapshot());
    setRaw (p, "anchor", 0.0f);
    EXPECT_FALSE (p.matchesPresetSnapshot());

    // The snapshot a restore rebuilds from the file has the steps too.
    TeskAudioProcessor restored;
    juce::MemoryBlock block;
    author.getStateInformation (block);
    restored.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    pumpMessages();
    EXPECT_TRUE (restored.matchesPresetSnapshot());
    restored.setCustomSteps (edited);
    EXPECT_FALSE (restored.matchesPresetSnapshot());
}

TEST_F (Presets, APresetWithoutTheLaterParametersLoadsAsItDidAndKeepsTheSteps)
{
    userFolder().createDirectory();
    const auto old = userFolder().getChildFile ("Old.xml");
    old.replaceWithText (R"(<?xml version="1.0" encoding="UTF-8"?>
<TeskState presetName="Old">
  <PARAM id="rate" value="2"/>
  <PARAM id="pattern" value="3"/>
</TeskState>)");
    const auto chosen = userFolder().getChildFile ("Chosen.xml");
    chosen.replaceWithText (R"(<?xml version="1.0" encoding="UTF-8"?>
<TeskState presetName="Chosen"><PARAM id="custom" value="1"/></TeskState>)");

    auto steps = StepPattern::full (5);
    steps.on[2] = false;
    TeskAudioProcessor p;
    p.setCustomSteps (steps);
    // Anchor and rateExtra are moved off 0 so that the load has something to reset.
    setRaw (p, "anchor", 1.0f);
    setRaw (p, "rateExtra", 2.0f);

    ASSERT_TRUE (p.loadPreset (old, false));
    // Custom, anchor and rateExtra go to 0 when a preset lacks them, unlike an older parameter
    // such as length, which keeps its value. Keeping them would let the last sound's settings
    // change how an old preset plays.
    EXPECT_EQ (raw (p, "custom"), 0.0f) << "a preset made before CUSTOM plays its named pattern";
    EXPECT_EQ (raw (p, "anchor"), 0.0f);
    EXPECT_EQ (raw (p, "rateExtra"), 0.0f);
    EXPECT_EQ (raw (p, "pattern"), 3.0f);
    EXPECT_EQ (p.getCustomSteps(), steps) << "a preset that did not choose CUSTOM leaves its steps alone";
    EXPECT_TRUE (p.matchesPresetSnapshot());

    ASSERT_TRUE (p.loadPreset (chosen, false));
    EXPECT_TRUE (p.isCustomChosen());
    // The five steps survived the load before this one because that preset left CUSTOM off. This
    // one turns it on without bringing steps, so they are replaced and not inherited, and the
    // preset sounds the same whatever was loaded earlier.
    EXPECT_EQ (p.getCustomSteps(), StepPattern::full()) << "CUSTOM chosen without steps: the full pattern";
}
