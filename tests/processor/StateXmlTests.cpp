// The reader for state blocks and preset files: the same trees the framework
// builds for good documents, refusal for bad ones, and the inputs that made
// the framework's own parser hang or read out of bounds.

#include <common/ParameterHelpers.h>
#include <processor/StateXml.h>

#include <gtest/gtest.h>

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
        { "<TeskState/><Second/>", false },                     // two roots
        { "<TeskState/>trailing", false },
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
