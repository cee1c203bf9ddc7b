// libFuzzer target: the same bytes through our XML reader (StateXml) and the
// framework's (XmlDocument, as it reads a file), with expat, a conforming XML
// parser, saying which documents are well formed. It stops the run when the two
// readers disagree on a document the framework's reader finishes:
//   - ours reads a document: it is well formed up to the end of its root element,
//     and the framework reads it into the same tree;
//   - ours refuses a document: it is not well formed, or the framework refuses it
//     too, or it lies beyond the limits StateXml.h names (nesting, character
//     references, an internal DTD subset, entities other than the five predefined).
// Only well-formed UTF-8 goes on to the framework's reader: it reads past its buffer
// on malformed UTF-8 and on some malformed documents, and loops forever on entity
// declarations and on text after a processing instruction. Ours must never crash.

#include <processor/StateXml.h>

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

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
        bool unsafeBase64 = false;   // a "base64:" size the framework would allocate blindly
        bool anglesInDoctype = false; // '<' or '>' in a DOCTYPE literal, which the framework counts
        bool nonAsciiName = false;    // a processing instruction's or the DOCTYPE's name beyond ASCII
        bool emptyVersion = false;    // <?xml version=""?>, which expat lets through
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
            [] (void* user, const XML_Char*, const XML_Char** attributes)
            {
                auto& st = *static_cast<ExpatState*> (user);
                st.verdict.maxDepth = std::max (st.verdict.maxDepth, ++st.depth);

                for (auto** a = attributes; *a != nullptr; a += 2)
                {
                    const auto value = juce::String::fromUTF8 (a[1]);
                    if (juce::String::fromUTF8 (a[0]).startsWith ("base64:") && value.containsChar ('.')
                        && ! StateXml::hasSafeBase64Size (value))
                        st.verdict.unsafeBase64 = true;
                }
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
            [] (void* user, const XML_Char* name, const XML_Char* systemId, const XML_Char* publicId, int hasInternalSubset)
            {
                auto& verdict = static_cast<ExpatState*> (user)->verdict;
                verdict.internalSubset |= hasInternalSubset != 0;
                verdict.nonAsciiName |= ! juce::CharPointer_ASCII::isValidString (name, std::numeric_limits<int>::max());
                for (const auto* literal : { systemId, publicId })
                    if (literal != nullptr && std::strpbrk (literal, "<>") != nullptr)
                        verdict.anglesInDoctype = true;
            });
        XML_SetProcessingInstructionHandler (state.parser, [] (void* user, const XML_Char* target, const XML_Char*)
        {
            static_cast<ExpatState*> (user)->verdict.nonAsciiName |= ! juce::CharPointer_ASCII::isValidString (target, std::numeric_limits<int>::max());
        });
        // XML's VersionNum has at least one character, but expat's declaration reader takes an
        // empty version (found by this target): such a document is not well formed here.
        XML_SetXmlDeclHandler (state.parser, [] (void* user, const XML_Char* version, const XML_Char*, int)
        {
            if (version != nullptr && *version == 0)
                static_cast<ExpatState*> (user)->verdict.emptyVersion = true;
        });
        XML_SetSkippedEntityHandler (state.parser, [] (void* user, const XML_Char*, int)
                                     { static_cast<ExpatState*> (user)->verdict.undeclaredEntity = true; });

        const auto status = XML_Parse (state.parser, text, static_cast<int> (size), XML_TRUE);
        state.verdict.wellFormed = state.rootClosed && ! state.verdict.emptyVersion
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

    /** Text after a processing instruction (white space, comments and more of them
        between): inside an element, the framework's reader steps back to the instruction
        to read the text, skips it again, and loops forever. (Found by this target, on
        "<a><?pi?>x</a>".) Looked for anywhere: a false find only skips the framework. */
    bool hasTextAfterProcessingInstruction (const juce::String& text)
    {
        for (auto end = text.indexOf ("?>"); end >= 0; end = text.indexOf (end + 1, "?>"))
        {
            auto p = text.getCharPointer() + (end + 2);
            for (;;)
            {
                p.incrementToEndOfWhitespace();
                const auto close = p.compareUpTo (juce::CharPointer_ASCII ("<!--"), 4) == 0 ? "-->"
                                   : p.compareUpTo (juce::CharPointer_ASCII ("<?"), 2) == 0 ? "?>" : nullptr;
                if (close == nullptr)
                    break;
                const auto at = p.indexOf (juce::CharPointer_ASCII (close));
                if (at < 0)
                    return false;
                p += at + static_cast<int> (std::strlen (close));
            }

            if (! p.isEmpty() && *p != '<')
                return true;
        }
        return false;
    }

    /** A reference to an entity other than the five predefined ones: declared (if at all)
        in a DTD neither reader reads. (Where expat cannot tell it is undeclared, it lets
        the document pass as well formed; the framework keeps the entity's name as text.) */
    bool hasOtherEntityReference (const char* text, size_t size)
    {
        for (size_t i = 0; i + 1 < size; ++i)
        {
            if (text[i] != '&' || text[i + 1] == '#')
                continue;

            auto end = i + 1;
            while (end < size && text[end] != ';' && text[end] != '&' && text[end] != '<')
                ++end;

            const auto name = std::string (text + i + 1, end - i - 1);
            if (name != "lt" && name != "gt" && name != "amp" && name != "quot" && name != "apos")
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
            if (name.startsWith ("base64:") && element.getAttributeValue (i).containsChar ('.'))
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

    /** The trees are alike: types, properties (by name) and children (in order). Written out,
        since the framework's own comparison hands memcmp null pointers for two empty binary
        values (undefined behaviour). */
    bool sameTree (const juce::ValueTree& a, const juce::ValueTree& b)
    {
        if (a.getType() != b.getType() || a.getNumProperties() != b.getNumProperties() || a.getNumChildren() != b.getNumChildren())
            return false;

        for (int i = 0; i < a.getNumProperties(); ++i)
        {
            const auto name = a.getPropertyName (i);
            if (! b.hasProperty (name))
                return false;

            const auto& x = a.getProperty (name);
            const auto& y = b.getProperty (name);
            if (x.isBinaryData() || y.isBinaryData())
            {
                if (! x.isBinaryData() || ! y.isBinaryData())
                    return false;
                const auto& bx = *x.getBinaryData();
                const auto& by = *y.getBinaryData();
                if (bx.getSize() != by.getSize() || (bx.getSize() > 0 && std::memcmp (bx.getData(), by.getData(), bx.getSize()) != 0))
                    return false;
            }
            else if (x.toString() != y.toString())
            {
                return false;
            }
        }

        for (int i = 0; i < a.getNumChildren(); ++i)
            if (! sameTree (a.getChild (i), b.getChild (i)))
                return false;

        return true;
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
    const auto verdict = askExpat (bytes, length);

    if (ours.isValid() && ! verdict.wellFormed)
        disagree ("ours read a document that is not well formed");

    // Only well-formed documents go on to the framework's reader: on some that are not it
    // reads past its buffer even when they are valid UTF-8 (this target found one, an
    // attribute's "&" whose ";" lies beyond the element's end), and what it makes of them
    // matters to none of the checks below.
    // (And on entity declarations, or text after a processing instruction, it would never finish.)
    if (! verdict.wellFormed || text.containsIgnoreCase ("<!ENTITY") || hasTextAfterProcessingInstruction (text))
        return 0;

    if (verdict.anglesInDoctype)
    {
        // The framework counts '<' and '>' to find the DOCTYPE's end, and then may never finish.
        if (ours.isValid())
            disagree ("ours read a DOCTYPE literal holding an angle bracket");
        return 0;
    }

    if (verdict.unsafeBase64)
    {
        // The framework would allocate the stated size (gigabytes, or a negative one cast to
        // size_t); ours refuses the document before decoding anything.
        if (ours.isValid())
            disagree ("ours read a base64 value of a size its data cannot fill");
        return 0;
    }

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
        if (! sameTree (ours, theirs))
            disagree ("the two trees differ");
        return 0;
    }

    const auto withinLimits = ! verdict.nonAsciiName && ! verdict.internalSubset && ! verdict.undeclaredEntity && ! hasOtherEntityReference (bytes, length)
                              && verdict.maxDepth <= StateXml::kMaxDepth + 1 && ! hasLongCharacterReference (bytes, length);

    if (theirs.isValid() && withinLimits)
        disagree ("ours refused a well-formed document the framework reads");

    return 0;
}
