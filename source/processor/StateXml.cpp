#include "StateXml.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

namespace StateXml
{
    bool isValidUtf8 (const char* text, size_t numBytes) noexcept
    {
        const auto* bytes = reinterpret_cast<const unsigned char*> (text);
        size_t i = 0;

        while (i < numBytes)
        {
            const auto lead = bytes[i];

            if (lead < 0x80)
            {
                ++i;
                continue;
            }

            // Sequence length and the allowed range of the second byte, which rules out
            // overlong forms, UTF-16 surrogates and code points above U+10FFFF.
            size_t length = 0;
            unsigned char low = 0x80, high = 0xbf;

            if (lead >= 0xc2 && lead <= 0xdf)      length = 2;
            else if (lead == 0xe0)                 { length = 3; low = 0xa0; }
            else if (lead >= 0xe1 && lead <= 0xec) length = 3;
            else if (lead == 0xed)                 { length = 3; high = 0x9f; }
            else if (lead >= 0xee && lead <= 0xef) length = 3;
            else if (lead == 0xf0)                 { length = 4; low = 0x90; }
            else if (lead >= 0xf1 && lead <= 0xf3) length = 4;
            else if (lead == 0xf4)                 { length = 4; high = 0x8f; }
            else                                   return false;

            if (numBytes - i < length || bytes[i + 1] < low || bytes[i + 1] > high)
                return false;

            for (size_t k = 2; k < length; ++k)
                if ((bytes[i + k] & 0xc0) != 0x80)
                    return false;

            i += length;
        }

        return true;
    }

    bool hasSafeBase64Size (const juce::String& value)
    {
        constexpr int kMaxSizeDigits = 9;   // below the framework's int overflow
        const auto dot = value.indexOfChar ('.');
        const auto size = value.substring (0, dot);

        if (dot < 0 || size.length() > kMaxSizeDigits || ! size.containsOnly ("0123456789"))
            return false;

        // Six bits a character, whatever characters the framework's decoder skips.
        const auto capacity = (static_cast<juce::int64> (value.length() - dot - 1) * 6 + 7) / 8;
        return size.getLargeIntValue() <= capacity;
    }

    namespace
    {
        /** A character XML 1.0 allows in a document. */
        bool isXmlChar (juce::juce_wchar c) noexcept
        {
            return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
                   || (c >= 0x10000 && c <= 0x10ffff);
        }

        /** XML 1.0's NameStartChar and NameChar (the ranges the framework's name check uses too). */
        bool isXmlNameStart (juce::juce_wchar c) noexcept
        {
            return c == ':' || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0xd6)
                   || (c >= 0xd8 && c <= 0xf6) || (c >= 0xf8 && c <= 0x2ff) || (c >= 0x370 && c <= 0x37d)
                   || (c >= 0x37f && c <= 0x1fff) || (c >= 0x200c && c <= 0x200d) || (c >= 0x2070 && c <= 0x218f)
                   || (c >= 0x2c00 && c <= 0x2fef) || (c >= 0x3001 && c <= 0xd7ff) || (c >= 0xf900 && c <= 0xfdcf)
                   || (c >= 0xfdf0 && c <= 0xfffd) || (c >= 0x10000 && c <= 0xeffff);
        }

        bool isXmlNameChar (juce::juce_wchar c) noexcept
        {
            return isXmlNameStart (c) || c == '-' || c == '.' || c == 0xb7 || (c >= '0' && c <= '9')
                   || (c >= 0x300 && c <= 0x36f) || (c >= 0x203f && c <= 0x2040);
        }

        /** A character the framework's reader takes into a name: ASCII letters, digits and
            "_-:.", and beyond U+009F whatever the C library calls a letter or digit. */
        bool isFrameworkNameChar (juce::juce_wchar c) noexcept
        {
            if (c < 0x80)
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
                       || c == ':' || c == '.';

            return c >= 0xa0 && std::iswalnum (static_cast<wint_t> (c)) != 0;
        }

        class Reader
        {
        public:
            Reader (const char* text, size_t length) : s (text), n (length) {}

            juce::ValueTree document()
            {
                if (n >= 3 && static_cast<unsigned char> (s[0]) == 0xef && static_cast<unsigned char> (s[1]) == 0xbb
                    && static_cast<unsigned char> (s[2]) == 0xbf)
                    pos = 3;

                if (startsWith ("<?xml") && isSpace (peek (5)) && ! declaration())
                    return {};

                if (! skipMisc())
                    return {};

                if (startsWith ("<!DOCTYPE") && ! (doctype() && skipMisc()))
                    return {};

                // The document ends with its root element; the framework ignores what follows.
                return element (0);
            }

        private:
            const char* s;
            size_t n;
            size_t pos = 0;

            bool atEnd() const noexcept { return pos >= n; }
            char peek (size_t ahead = 0) const noexcept { return pos + ahead < n ? s[pos + ahead] : '\0'; }

            bool startsWith (const char* token) const noexcept
            {
                const auto length = std::strlen (token);
                return n - pos >= length && std::memcmp (s + pos, token, length) == 0;
            }

            bool consume (const char* token) noexcept
            {
                if (! startsWith (token))
                    return false;
                pos += std::strlen (token);
                return true;
            }

            static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

            /** Skips white space; true if there was any. */
            bool skipSpace() noexcept
            {
                const auto start = pos;
                while (! atEnd() && isSpace (s[pos]))
                    ++pos;
                return pos != start;
            }

            /** The code point at pos and its length in bytes (the text is valid UTF-8). */
            juce::juce_wchar codePoint (size_t& length) const noexcept
            {
                const auto* b = reinterpret_cast<const unsigned char*> (s + pos);
                if (b[0] < 0x80) { length = 1; return b[0]; }
                if (b[0] < 0xe0) { length = 2; return ((b[0] & 0x1f) << 6) | (b[1] & 0x3f); }
                if (b[0] < 0xf0) { length = 3; return ((b[0] & 0x0f) << 12) | ((b[1] & 0x3f) << 6) | (b[2] & 0x3f); }
                length = 4;
                return ((b[0] & 0x07) << 18) | ((b[1] & 0x3f) << 12) | ((b[2] & 0x3f) << 6) | (b[3] & 0x3f);
            }

            /** Moves past one character; false at the end or on a character XML does not allow. */
            bool advanceChar() noexcept
            {
                if (atEnd())
                    return false;

                size_t length = 0;
                if (! isXmlChar (codePoint (length)))
                    return false;

                pos += length;
                return true;
            }

            /** The XML name at pos (empty if there is none). The names of elements and attributes,
                which the framework's reader reads itself, only of what that reader also takes
                into a name. Those of processing instructions and the DOCTYPE, which it skips
                unread, only of ASCII: beyond it the editions of XML differ on what a name may
                hold (expat follows the fourth, which has no emoji; the fifth has no combining
                mark at a name's start either way). */
            juce::String name (bool readByFramework = true)
            {
                const auto start = pos;

                for (auto first = true; ! atEnd(); first = false)
                {
                    size_t length = 0;
                    const auto c = codePoint (length);

                    if (! (readByFramework ? isFrameworkNameChar (c) : c < 0x80) || ! (first ? isXmlNameStart (c) : isXmlNameChar (c)))
                        break;

                    pos += length;
                }

                return juce::String::fromUTF8 (s + start, static_cast<int> (pos - start));
            }

            /** A quoted literal in the declaration or the DOCTYPE, each character passing allowed. */
            template <typename Allowed>
            bool literal (juce::String& result, Allowed allowed)
            {
                const auto quote = peek();
                if (quote != '"' && quote != '\'')
                    return false;

                const auto start = ++pos;
                while (! atEnd() && s[pos] != quote)
                {
                    size_t length = 0;
                    if (! allowed (codePoint (length), quote) || ! advanceChar())
                        return false;
                }

                if (atEnd())
                    return false;

                result = juce::String::fromUTF8 (s + start, static_cast<int> (pos - start));
                ++pos;
                return true;
            }

            /** S? '=' S? */
            bool equalsSign() noexcept
            {
                skipSpace();
                if (! consume ("="))
                    return false;
                skipSpace();
                return true;
            }

            /** The XML declaration: version, then optionally encoding and standalone, in that order.
                The text is read as UTF-8 whatever encoding it names, as the framework reads it. */
            bool declaration()
            {
                pos += 5;
                skipSpace();

                const auto ascii = [] (juce::juce_wchar c, char) { return c < 0x80; };
                juce::String value;

                // The version as expat reads it (letters, digits and "_.-", as XML 1.0 before its
                // fifth edition had it, less the colon), so "1.1" and "2.0" are read as the
                // framework reads them.
                if (! consume ("version") || ! equalsSign() || ! literal (value, ascii) || value.isEmpty()
                    || ! value.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-"))
                    return false;

                auto hadSpace = skipSpace();

                if (hadSpace && consume ("encoding"))
                {
                    if (! equalsSign() || ! literal (value, ascii) || value.isEmpty()
                        || ! juce::CharacterFunctions::isLetter (value[0])
                        || ! value.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-"))
                        return false;
                    hadSpace = skipSpace();
                }

                if (hadSpace && consume ("standalone"))
                {
                    if (! equalsSign() || ! literal (value, ascii) || (value != "yes" && value != "no"))
                        return false;
                    skipSpace();
                }

                return consume ("?>");
            }

            /** White space, comments and processing instructions outside the root element. */
            bool skipMisc()
            {
                for (;;)
                {
                    skipSpace();

                    if (startsWith ("<!--"))
                    {
                        if (! comment())
                            return false;
                    }
                    else if (startsWith ("<?"))
                    {
                        if (! processingInstruction())
                            return false;
                    }
                    else
                    {
                        return true;
                    }
                }
            }

            /** A comment; "--" may only end it. */
            bool comment() noexcept
            {
                pos += 4;
                for (;;)
                {
                    if (startsWith ("--"))
                        return consume ("-->");

                    if (! advanceChar())
                        return false;
                }
            }

            /** A processing instruction; its target is a name other than "xml" in any case. */
            bool processingInstruction()
            {
                pos += 2;
                const auto target = name (false);

                if (target.isEmpty() || target.equalsIgnoreCase ("xml"))
                    return false;

                if (consume ("?>"))
                    return true;

                if (! skipSpace())
                    return false;

                for (;;)
                {
                    if (consume ("?>"))
                        return true;

                    if (! advanceChar())
                        return false;
                }
            }

            /** '<!DOCTYPE' S Name (S ExternalID)? S? '>': no internal subset (see the header).
                Its literals may not hold '<' or '>', which the framework counts to find the end. */
            bool doctype()
            {
                pos += 9;
                if (! skipSpace() || name (false).isEmpty())
                    return false;

                const auto noAngles = [] (juce::juce_wchar c, char) { return c != '<' && c != '>'; };
                const auto publicIdChar = [] (juce::juce_wchar c, char quote)
                {
                    return c == ' ' || c == '\r' || c == '\n' || (c < 0x80 && juce::CharacterFunctions::isLetterOrDigit (static_cast<char> (c)))
                           || (c != 0 && c < 0x80 && std::strchr ("-()+,./:=?;!*#@$_%", static_cast<char> (c)) != nullptr)
                           || (c == '\'' && quote == '"');
                };

                juce::String value;

                if (skipSpace())
                {
                    if (consume ("SYSTEM"))
                    {
                        if (! skipSpace() || ! literal (value, noAngles))
                            return false;
                    }
                    else if (consume ("PUBLIC"))
                    {
                        if (! skipSpace() || ! literal (value, publicIdChar) || ! skipSpace() || ! literal (value, noAngles))
                            return false;
                    }

                    skipSpace();
                }

                return consume (">");
            }

            /** An attribute value between quotes, references decoded; false if malformed. */
            bool quoted (juce::String& result)
            {
                const auto quote = peek();

                if (quote != '"' && quote != '\'')
                    return false;

                ++pos;
                juce::MemoryOutputStream out;

                for (;;)
                {
                    if (atEnd() || s[pos] == '<')
                        return false;

                    if (s[pos] == quote)
                        break;

                    if (s[pos] == '&')
                    {
                        if (! reference (out))
                            return false;
                        continue;
                    }

                    const auto start = pos;
                    if (! advanceChar())
                        return false;
                    out.write (s + start, pos - start);
                }

                ++pos; // closing quote
                result = out.toUTF8();
                return true;
            }

            /** One of the five predefined entities or a character reference. */
            bool reference (juce::MemoryOutputStream& out)
            {
                ++pos; // '&'

                if (consume ("#"))
                {
                    const auto hex = consume ("x");
                    const auto maxDigits = hex ? kMaxHexDigits : kMaxDecimalDigits;
                    juce::int64 code = 0;
                    int digits = 0;

                    for (;; ++pos, ++digits)
                    {
                        const auto value = hex ? juce::CharacterFunctions::getHexDigitValue (static_cast<juce::juce_wchar> (peek()))
                                               : (peek() >= '0' && peek() <= '9' ? peek() - '0' : -1);
                        if (value < 0)
                            break;

                        if (digits >= maxDigits)
                            return false;

                        code = code * (hex ? 16 : 10) + value;
                    }

                    if (digits == 0 || ! consume (";") || ! isXmlChar (static_cast<juce::juce_wchar> (code)))
                        return false;

                    out.appendUTF8Char (static_cast<juce::juce_wchar> (code));
                    return true;
                }

                static constexpr std::pair<const char*, char> predefined[] = {
                    { "lt;", '<' }, { "gt;", '>' }, { "amp;", '&' }, { "quot;", '"' }, { "apos;", '\'' }
                };

                for (const auto& [entity, character] : predefined)
                {
                    if (consume (entity))
                    {
                        out.writeByte (character);
                        return true;
                    }
                }

                return false;
            }

            /** Sets an attribute as ValueTree::fromXml does: "base64:name" with a value that
                decodes becomes the binary property "name". False when the property is set twice. */
            static bool setAttribute (juce::ValueTree& tree, const juce::String& attribute, const juce::String& value)
            {
                if (attribute.startsWith ("base64:") && value.containsChar ('.'))
                {
                    // The framework's decoder takes any value with a '.' (skipping what is not
                    // base64), after allocating the size before it: only a size the data fills.
                    const auto property = attribute.substring (7);
                    juce::MemoryBlock bytes;

                    if (property.isEmpty() || tree.hasProperty (property) || ! hasSafeBase64Size (value)
                        || ! bytes.fromBase64Encoding (value))
                        return false;

                    tree.setProperty (property, juce::var (bytes), nullptr);
                    return true;
                }

                if (tree.hasProperty (attribute))
                    return false;

                tree.setProperty (attribute, value, nullptr);
                return true;
            }

            juce::ValueTree element (int depth)
            {
                if (depth > kMaxDepth || peek() != '<')
                    return {};

                ++pos;
                const auto type = name();

                if (type.isEmpty())
                    return {};

                juce::ValueTree tree { juce::Identifier (type) };
                juce::StringArray attributes;

                // Attributes, each after white space, then "/>" or ">".
                for (;;)
                {
                    const auto hadSpace = skipSpace();

                    if (consume ("/>"))
                        return tree;

                    if (consume (">"))
                        break;

                    const auto attribute = hadSpace ? name() : juce::String();

                    if (attribute.isEmpty() || ! equalsSign())
                        return {};

                    juce::String value;

                    if (! quoted (value) || attributes.contains (attribute) || ! setAttribute (tree, attribute, value))
                        return {};

                    attributes.add (attribute);
                }

                // Content: child elements, comments, processing instructions, CDATA sections and
                // text (checked, then ignored), up to the matching end tag.
                for (;;)
                {
                    if (atEnd())
                        return {};

                    if (consume ("</"))
                    {
                        if (name() != type)
                            return {};
                        skipSpace();
                        if (! consume (">"))
                            return {};
                        return tree;
                    }

                    if (startsWith ("<!--"))
                    {
                        if (! comment())
                            return {};
                        continue;
                    }

                    if (consume ("<![CDATA["))
                    {
                        while (! consume ("]]>"))
                            if (! advanceChar())
                                return {};
                        continue;
                    }

                    if (startsWith ("<?"))
                    {
                        if (! processingInstruction())
                            return {};
                        continue;
                    }

                    if (peek() == '<')
                    {
                        auto child = element (depth + 1);
                        if (! child.isValid())
                            return {};
                        tree.appendChild (child, nullptr);
                        continue;
                    }

                    if (peek() == '&')
                    {
                        juce::MemoryOutputStream ignored;
                        if (! reference (ignored))
                            return {};
                        continue;
                    }

                    // "]]>" may not appear in text.
                    if (startsWith ("]]>") || ! advanceChar())
                        return {};
                }
            }
        };
    }

    juce::ValueTree parse (const void* utf8, size_t numBytes)
    {
        if (utf8 == nullptr)
            return {};

        // The text ends at its first zero byte, as the framework's reader sees it.
        const auto* text = static_cast<const char*> (utf8);
        numBytes = static_cast<size_t> (std::find (text, text + numBytes, '\0') - text);

        if (numBytes == 0 || ! isValidUtf8 (text, numBytes))
            return {};

        return Reader (text, numBytes).document();
    }
}
