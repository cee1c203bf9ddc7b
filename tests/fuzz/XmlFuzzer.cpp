// libFuzzer target: the same bytes through our XML reader (StateXml) and the
// framework's (XmlDocument, as it reads a file), with expat, a conforming XML
// parser, saying which documents are well formed. It stops the run when the two
// readers disagree on a document the framework's reader finishes:
//   - ours reads a document: it is well formed up to the end of its root element,
//     and the framework reads it into the same tree;
//   - ours refuses a document: it is not well formed, or the framework refuses it
//     too, or it lies beyond the limits StateXml.h names (nesting, character
//     references, an internal DTD subset, entities other than the five predefined).
// Input that is not valid UTF-8 is never handed to the framework's reader (that is
// what made it read past its buffer), nor is a document declaring entities (its
// expansion of them can loop forever); ours must refuse the first and never crash.

#include <processor/StateXml.h>

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace
{
    /** Counts the framework's debug checks that fail while it parses, instead of aborting
        (see tests/sanitizers/FatalJuceAssertions.h); without those checks compiled in, none. */
    struct ToleratedChecks
    {
       #if TESK_FATAL_JUCE_ASSERTIONS
        ToleratedChecks() { ++tesk_checks::assertionsTolerated; tesk_checks::toleratedAssertionCount = 0; }
        ~ToleratedChecks() { --tesk_checks::assertionsTolerated; }
        int count() const { return tesk_checks::toleratedAssertionCount; }
       #else
        int count() const { return 0; }
       #endif
    };

    /** The bytes as a file's contents, so XmlDocument reads them the way parseXML (File) does. */
    struct BytesSource final : juce::InputSource
    {
        juce::MemoryBlock bytes;
        BytesSource (const void* data, size_t size) : bytes (data, size) {}
        juce::InputStream* createInputStream() override { return new juce::MemoryInputStream (bytes, false); }
        juce::InputStream* createInputStreamFor (const juce::String&) override { return nullptr; }
        juce::int64 hashCode() const override { return 0; }
    };

    /** What expat makes of the text: well formed up to the end of the root element, and
        whether the document uses what StateXml leaves out. */
    struct Verdict
    {
        bool wellFormed = false;
        bool internalSubset = false;
        bool undeclaredEntity = false;
        int maxDepth = 0;
    };

    struct ExpatState
    {
        XML_Parser parser;
        Verdict verdict;
        int depth = 0;
        bool rootClosed = false;
    };

    Verdict askExpat (const char* text, size_t size)
    {
        ExpatState state { XML_ParserCreate ("UTF-8"), {} };
        XML_SetUserData (state.parser, &state);
        XML_SetElementHandler (
            state.parser,
            [] (void* user, const XML_Char*, const XML_Char**)
            {
                auto& st = *static_cast<ExpatState*> (user);
                st.verdict.maxDepth = std::max (st.verdict.maxDepth, ++st.depth);
            },
            [] (void* user, const XML_Char*)
            {
                auto& st = *static_cast<ExpatState*> (user);
                if (--st.depth == 0)
                {
                    // What follows the root is ignored by both readers: stop here.
                    st.rootClosed = true;
                    XML_StopParser (st.parser, XML_FALSE);
                }
            });
        XML_SetStartDoctypeDeclHandler (
            state.parser,
            [] (void* user, const XML_Char*, const XML_Char*, const XML_Char*, int hasInternalSubset)
            {
                static_cast<ExpatState*> (user)->verdict.internalSubset |= hasInternalSubset != 0;
            });
        XML_SetSkippedEntityHandler (state.parser, [] (void* user, const XML_Char*, int)
                                     { static_cast<ExpatState*> (user)->verdict.undeclaredEntity = true; });

        const auto status = XML_Parse (state.parser, text, static_cast<int> (size), XML_TRUE);
        state.verdict.wellFormed = state.rootClosed
                                   && (status == XML_STATUS_OK || XML_GetErrorCode (state.parser) == XML_ERROR_ABORTED);
        XML_ParserFree (state.parser);
        return state.verdict;
    }

    /** A character reference longer than StateXml reads (the framework misreads those). */
    bool hasLongCharacterReference (const char* text, size_t size)
    {
        for (size_t i = 0; i + 2 < size; ++i)
        {
            if (text[i] != '&' || text[i + 1] != '#')
                continue;

            const auto hex = text[i + 2] == 'x';
            size_t digits = 0;
            for (auto j = i + (hex ? 3 : 2); j < size && (hex ? std::isxdigit (static_cast<unsigned char> (text[j]))
                                                                : std::isdigit (static_cast<unsigned char> (text[j])));
                 ++j)
                ++digits;

            if (digits > static_cast<size_t> (hex ? StateXml::kMaxHexDigits : StateXml::kMaxDecimalDigits))
                return true;
        }
        return false;
    }

    /** An element whose attributes name one property twice once "base64:" is taken off. */
    bool hasPropertyNamedTwice (const juce::XmlElement& element)
    {
        juce::StringArray names;
        for (int i = 0; i < element.getNumAttributes(); ++i)
        {
            auto name = element.getAttributeName (i);
            juce::MemoryBlock bytes;
            if (name.startsWith ("base64:") && bytes.fromBase64Encoding (element.getAttributeValue (i)))
                name = name.substring (7);
            if (name.isEmpty() || names.contains (name))
                return true;
            names.add (name);
        }

        for (auto* child : element.getChildIterator())
            if (hasPropertyNamedTwice (*child))
                return true;
        return false;
    }

    /** The tree the framework's restore makes: ValueTree::fromXml, which drops text. */
    juce::ValueTree frameworkTree (juce::XmlElement& xml)
    {
        std::function<void (juce::XmlElement&)> dropText = [&] (juce::XmlElement& e)
        {
            e.deleteAllTextElements();
            for (auto* child : e.getChildIterator())
                dropText (*child);
        };
        dropText (xml);
        return juce::ValueTree::fromXml (xml);
    }

    [[noreturn]] void disagree (const char* what)
    {
        std::fprintf (stderr, "\nThe readers disagree: %s\n", what);
        std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto* bytes = reinterpret_cast<const char*> (data);
    const auto ours = StateXml::parse (data, size);

    // Both readers see the text up to its first zero byte.
    const auto length = static_cast<size_t> (std::find (bytes, bytes + size, '\0') - bytes);

    if (! StateXml::isValidUtf8 (bytes, length))
    {
        if (ours.isValid())
            disagree ("ours read text that is not UTF-8");
        return 0;
    }

    const auto text = juce::String::fromUTF8 (bytes, static_cast<int> (length));
    if (text.containsIgnoreCase ("<!ENTITY"))
    {
        if (ours.isValid())
            disagree ("ours read a document with entity declarations");
        return 0;
    }

    const auto verdict = askExpat (bytes, length);

    if (ours.isValid() && ! verdict.wellFormed)
        disagree ("ours read a document that is not well formed");

    std::unique_ptr<juce::XmlElement> xml;
    juce::ValueTree theirs;
    int checksFailed = 0;
    {
        ToleratedChecks tolerated;
        juce::XmlDocument document { juce::String() };
        document.setInputSource (new BytesSource (data, size));
        xml = document.getDocumentElement();
        if (xml != nullptr && ! hasPropertyNamedTwice (*xml))
            theirs = frameworkTree (*xml);
        checksFailed = tolerated.count();
    }

    // The framework's own checks call this input a mistake of the caller's: what it
    // builds then is not a tree anyone relies on, so only the verdicts above count.
    if (checksFailed > 0)
        return 0;

    if (ours.isValid())
    {
        if (! theirs.isValid())
            disagree ("ours read a document the framework refuses");
        if (! ours.isEquivalentTo (theirs))
            disagree ("the two trees differ");
        return 0;
    }

    const auto withinLimits = ! verdict.internalSubset && ! verdict.undeclaredEntity
                              && verdict.maxDepth <= StateXml::kMaxDepth + 1 && ! hasLongCharacterReference (bytes, length);

    if (theirs.isValid() && verdict.wellFormed && withinLimits)
        disagree ("ours refused a well-formed document the framework reads");

    return 0;
}
