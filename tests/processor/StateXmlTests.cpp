// The reader for state blocks and preset files: the same trees the framework
// builds for good documents, refusal for bad ones, and the inputs that made
// the framework's own parser hang or read out of bounds.

#include <common/ParameterHelpers.h>
#include <processor/StateXml.h>

#include <gtest/gtest.h>

#include <functional>

namespace
{
    juce::ValueTree parse (const juce::String& text)
    {
        return StateXml::parse (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
}

TEST (StateXml, ReadsWhatTheFrameworkWritesIntoTheSameTree)
{
    TeskAudioProcessor p;
    setRaw (p, "gain", -7.3f);
    auto state = p.apvts.copyState();
    state.setProperty ("presetName", juce::String::fromUTF8 ("Quotes \" & <angles> 'n' \xc3\xa9 \t tab"), nullptr);
    state.setProperty ("uiScale", 0.85, nullptr);
    const auto xml = state.createXml();

    // Both of the framework's text forms: one line (state blocks) and the file format.
    for (const auto& text : { xml->toString (juce::XmlElement::TextFormat().singleLine()), xml->toString() })
    {
        const auto tree = parse (text);
        ASSERT_TRUE (tree.isValid()) << text;
        EXPECT_TRUE (tree.isEquivalentTo (juce::ValueTree::fromXml (*juce::parseXML (text)))) << text;
        EXPECT_EQ (tree.getProperty ("presetName").toString(), state.getProperty ("presetName").toString());
    }
}

TEST (StateXml, AcceptsAndRefusesDocuments)
{
    struct Case { const char* text; bool valid; };
    const Case cases[] = {
        { "<TeskState/>", true },
        { "\xef\xbb\xbf<?xml version=\"1.0\"?>\r\n<!-- c --><TeskState a='1' b=\"2\">text<PARAM id=\"x\"/><!-- c --></TeskState>\n", true },
        { "<TeskState a=\"&#65;&#x42;&lt;&amp;\"/>", true },
        { "", false },
        { "   ", false },
        { "<TeskState>", false },                               // unclosed
        { "<TeskState></Other>", false },                       // mismatched
        { "<TeskState a=\"1\" a=\"2\"/>", false },              // duplicate attribute
        { "<TeskState a=1/>", false },                          // unquoted
        { "<TeskState a=\"<\"/>", false },
        { "<TeskState a=\"&bogus;\"/>", false },
        { "<TeskState a=\"&#0;\"/>", false },
        { "<TeskState a=\"&#xD800;\"/>", false },
        { "<?xml version=\"1.0\"", false },                     // unterminated declaration
        { "<!-- never closed <TeskState/>", false },
        { "<1abc/>", false },
        { "<TeskState a=\"x\"b=\"y\"/>", false },               // attributes need white space between
        { "<TeskState>\xce</TeskState>", false },               // malformed UTF-8
        { "<TeskState>\xc3\xc3</TeskState>", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (StateXml::parse (c.text, std::strlen (c.text)).isValid(), c.valid) << c.text;

    EXPECT_EQ (parse ("<TeskState a=\"&#65;&#x42;&lt;&amp;\"/>").getProperty ("a").toString(), "AB<&");
}

namespace
{
    /** The tree the framework's own restore makes of a text: its reader, then
        ValueTree::fromXml, which drops text (ValueTree has none). */
    juce::ValueTree frameworkTree (const juce::String& text)
    {
        auto xml = juce::parseXML (text);
        if (xml == nullptr)
            return {};

        std::function<void (juce::XmlElement&)> dropText = [&] (juce::XmlElement& e)
        {
            e.deleteAllTextElements();
            for (auto* child : e.getChildIterator())
                dropText (*child);
        };
        dropText (*xml);
        return juce::ValueTree::fromXml (*xml);
    }
}

TEST (StateXml, ReadsTheWellFormedDocumentsTheFrameworkReadsIntoTheSameTrees)
{
    // Each is well-formed XML that the framework's reader accepts; each was once refused.
    const char* const documents[] = {
        "<TeskState a=\"1\"/><!-- a comment after the root -->",
        "<TeskState a=\"1\"/>\n<?pi after the root?>\n",
        "<TeskState a=\"1\"/>text after the root, which the framework ignores",
        "<!DOCTYPE TeskState><TeskState a=\"1\"/>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<!DOCTYPE TeskState SYSTEM \"tesk.dtd\">\n<TeskState/>",
        "<!DOCTYPE TeskState PUBLIC \"-//Tesk//State 1.0//EN\" 'http://example.invalid/t.dtd'><TeskState/>",
        "<TeskState><![CDATA[ <not> & markup ]]><PARAM id=\"rate\" value=\"2\"/></TeskState>",
        "<?xml-stylesheet href=\"s.css\"?><TeskState><?tesk keep?><PARAM id=\"x\"><?pi?></PARAM></TeskState>",
        "<TeskState a=\"&#x1F600;&#0000065;\" b='&quot;&apos;' c=\"tab\there\"/>",
        "<TeskState base64:blob=\"3.AAEC\" base64:bad=\"!\"/>",   // the framework's own base64 form
        "<TeskState>caf\xc3\xa9 &amp; text, ]] > fine</TeskState>",
        "<TeskState\n\ta = \"1\"\r\n></TeskState >",
    };

    for (const auto* document : documents)
    {
        const auto text = juce::String::fromUTF8 (document);
        const auto expected = frameworkTree (text);
        ASSERT_TRUE (expected.isValid()) << "the framework reads it: " << document;
        const auto tree = StateXml::parse (document, std::strlen (document));
        ASSERT_TRUE (tree.isValid()) << document;
        EXPECT_TRUE (tree.isEquivalentTo (expected)) << document << "\n" << tree.toXmlString() << "\n" << expected.toXmlString();
    }
    // Well formed, and read, though the framework's reader loops forever on text after a
    // processing instruction inside an element (the reader-comparison fuzzer found it).
    const char piThenText[] = "<TeskState a=\"1\"><?pi?>text<PARAM id=\"rate\"/></TeskState>";
    const auto read = StateXml::parse (piThenText, std::strlen (piThenText));
    ASSERT_TRUE (read.isValid());
    EXPECT_EQ (read.getNumChildren(), 1);

    const auto blob = StateXml::parse ("<TeskState base64:blob=\"3.AAEC\"/>", 33).getProperty ("blob");
    ASSERT_TRUE (blob.isBinaryData());
    EXPECT_EQ (blob.getBinaryData()->getSize(), 3u);

    // Not well formed, though the framework's reader lets each through: still refused.
    const char* const refused[] = {
        "<TeskState><!-- a -- b --></TeskState>",
        "<TeskState a=\"&AMP;\"/>",
        "<TeskState a=\"&bogus;\"/>",
        "<TeskState a=\"&#X41;\"/>",
        "<TeskState a=\"&#x;\"/>",
        "<TeskState a=\"\x01\"/>",
        "<TeskState>]]></TeskState>",
        "<TeskState></Other>",
        "< TeskState/>",
        "<TeskState a='1'b='2'/>",
        "<TeskState a=1/>",
        "<?xml?><TeskState/>",
        "<?xml version=\"\"?><TeskState/>",
        "<?xml version=\"1 0\"?><TeskState/>",
        " <?xml version=\"1.0\"?><TeskState/>",
        "<TeskState><?xml version=\"1.0\"?></TeskState>",
        "<!DOCTYPE><TeskState/>",
        "<!DOCTYPE TeskState SYSTEM \"a>b\"><TeskState/>",
        "<TeskState base64:a=\"3.AAEC\" a=\"1\"/>",
        // The framework's decoder would allocate what these say (the first overflows its int).
        "<TeskState base64:a=\"35555555555555.AAEC\"/>",
        "<TeskState base64:a=\"999999999.AAEC\"/>",
        "<TeskState base64:a=\"-1.AAEC\"/>",
        // An internal subset is where entities are declared; the framework's expansion of them can loop forever.
        "<!DOCTYPE TeskState [<!ENTITY e \"x\">]><TeskState a=\"&e;\"/>",
        "<!DOCTYPE TeskState [<!ELEMENT TeskState EMPTY>]><TeskState/>",
    };

    for (const auto* document : refused)
        EXPECT_FALSE (StateXml::parse (document, std::strlen (document)).isValid()) << document;
}

TEST (StateXml, TheTextEndsAtItsFirstZeroByte)
{
    // Hosts and tools that count the block's trailing zero in its length, or pad the block.
    const char text[] = "<TeskState a=\"1\"/>\0\xff garbage";
    EXPECT_TRUE (StateXml::parse (text, sizeof (text)).isValid());

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML ("<TeskState presetName=\"Counted\"><PARAM id=\"swing\" value=\"0.5\"/></TeskState>"), block);
    auto* length = static_cast<juce::uint32*> (juce::addBytesToPointer (block.getData(), 4));
    *length = juce::ByteOrder::swapIfBigEndian (juce::ByteOrder::littleEndianInt (length) + 1);  // now counts the zero
    TeskAudioProcessor p;
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_EQ (p.getPresetName(), "Counted");
    EXPECT_EQ (raw (p, "swing"), 0.5f);
}

TEST (StateXml, NestingIsLimited)
{
    juce::String deep;
    for (int i = 0; i < 10000; ++i)
        deep << "<a>";
    EXPECT_FALSE (parse (deep).isValid());

    juce::String ok;
    for (int i = 0; i < StateXml::kMaxDepth; ++i)
        ok << "<a>";
    for (int i = 0; i < StateXml::kMaxDepth; ++i)
        ok << "</a>";
    EXPECT_TRUE (parse (ok).isValid());
}

TEST (StateXml, InputsThatBrokeTheFrameworkParserAreRefused)
{
    const auto regressions = juce::File (TESK_SOURCE_DIR).getChildFile ("tests/fuzz/regressions");
    for (const auto& file : regressions.findChildFiles (juce::File::findFiles, false))
    {
        // A regression would hang here (and time out under ctest) or fail under AddressSanitizer.
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        EXPECT_FALSE (StateXml::parse (bytes.getData(), bytes.getSize()).isValid()) << file.getFileName();
    }

    TeskAudioProcessor p;
    EXPECT_FALSE (p.loadPreset (regressions.getChildFile ("preset-parser-hang.xml"), false));
}

TEST (StateXml, NamesOfInstructionsAndTheDoctypeAreAsciiXmlNames)
{
    // Beyond ASCII the editions of XML differ on names (the fourth, which expat follows, has
    // no emoji; the fifth does): those are refused rather than read by either's rule.
    for (const auto* document : { "<?t-1.x data?><TeskState/>", "<!DOCTYPE _T:1.x-y><TeskState/>" })
        EXPECT_TRUE (StateXml::parse (document, std::strlen (document)).isValid()) << document;
    for (const auto* document : { "<?x\xcc\x80 data?><TeskState/>", "<!DOCTYPE T\xf0\x9f\x98\x80><TeskState/>", "<?1x?><TeskState/>" })
        EXPECT_FALSE (StateXml::parse (document, std::strlen (document)).isValid()) << document;
}
