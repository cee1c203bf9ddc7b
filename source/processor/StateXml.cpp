#include "StateXml.h"

#include <cstring>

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

    namespace
    {
        class Reader
        {
        public:
            Reader (const char* text, size_t length) : s (text), n (length) {}

            juce::ValueTree document()
            {
                if (n >= 3 && static_cast<unsigned char> (s[0]) == 0xef && static_cast<unsigned char> (s[1]) == 0xbb
                    && static_cast<unsigned char> (s[2]) == 0xbf)
                    pos = 3;

                if (! skipMisc())
                    return {};

                auto root = element (0);

                if (! root.isValid() || ! skipMisc() || pos != n)
                    return {};

                return root;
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

            static bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

            static bool isNameStart (char c) noexcept
            {
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
            }

            static bool isNameChar (char c) noexcept
            {
                return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
            }

            void skipSpace() noexcept
            {
                while (! atEnd() && isSpace (s[pos]))
                    ++pos;
            }

            /** Moves past the next occurrence of a token; false if there is none. */
            bool skipPast (const char* token) noexcept
            {
                const auto length = std::strlen (token);
                for (; n - pos >= length; ++pos)
                {
                    if (std::memcmp (s + pos, token, length) == 0)
                    {
                        pos += length;
                        return true;
                    }
                }
                pos = n;
                return false;
            }

            /** White space, declarations and comments outside the root element. */
            bool skipMisc() noexcept
            {
                for (;;)
                {
                    skipSpace();

                    if (startsWith ("<?"))
                    {
                        if (! skipPast ("?>"))
                            return false;
                    }
                    else if (startsWith ("<!--"))
                    {
                        pos += 4;
                        if (! skipPast ("-->"))
                            return false;
                    }
                    else
                    {
                        return true;
                    }
                }
            }

            juce::String name()
            {
                const auto start = pos;

                if (atEnd() || ! isNameStart (s[pos]))
                    return {};

                while (! atEnd() && isNameChar (s[pos]))
                    ++pos;

                return juce::String::fromUTF8 (s + start, static_cast<int> (pos - start));
            }

            /** An attribute value between quotes, entities decoded; false if malformed. */
            bool quoted (juce::String& result)
            {
                const auto quote = peek();

                if (quote != '"' && quote != '\'')
                    return false;

                ++pos;
                juce::MemoryOutputStream out;

                while (! atEnd() && s[pos] != quote)
                {
                    if (s[pos] == '<')
                        return false;

                    if (s[pos] == '&')
                    {
                        if (! entity (out))
                            return false;
                        continue;
                    }

                    out.writeByte (s[pos++]);
                }

                if (atEnd())
                    return false;

                ++pos; // closing quote
                result = out.toUTF8();
                return true;
            }

            bool entity (juce::MemoryOutputStream& out)
            {
                constexpr size_t maxEntityLength = 12;
                const auto end = std::find (s + pos, s + std::min (n, pos + maxEntityLength), ';');

                if (end == s + std::min (n, pos + maxEntityLength))
                    return false;

                const juce::String body = juce::String::fromUTF8 (s + pos + 1, static_cast<int> (end - (s + pos + 1)));
                pos = static_cast<size_t> (end - s) + 1;

                if (body == "lt")   { out.writeByte ('<');  return true; }
                if (body == "gt")   { out.writeByte ('>');  return true; }
                if (body == "amp")  { out.writeByte ('&');  return true; }
                if (body == "quot") { out.writeByte ('"');  return true; }
                if (body == "apos") { out.writeByte ('\''); return true; }

                if (! body.startsWithChar ('#') || body.length() < 2)
                    return false;

                const auto hex = body[1] == 'x' || body[1] == 'X';
                const auto digits = body.substring (hex ? 2 : 1);

                if (digits.isEmpty() || ! digits.containsOnly (hex ? "0123456789abcdefABCDEF" : "0123456789"))
                    return false;

                const auto code = hex ? digits.getHexValue64() : digits.getLargeIntValue();

                // A real character: not NUL, not a surrogate, within Unicode.
                if (code <= 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                    return false;

                out.appendUTF8Char (static_cast<juce::juce_wchar> (code));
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

                // Attributes, then "/>" or ">".
                for (;;)
                {
                    const auto hadSpace = ! atEnd() && isSpace (s[pos]);
                    skipSpace();

                    if (startsWith ("/>"))
                    {
                        pos += 2;
                        return tree;
                    }

                    if (peek() == '>')
                    {
                        ++pos;
                        break;
                    }

                    const auto attribute = hadSpace ? name() : juce::String();
                    skipSpace();

                    if (attribute.isEmpty() || peek() != '=')
                        return {};

                    ++pos;
                    skipSpace();
                    juce::String value;

                    if (! quoted (value) || tree.hasProperty (juce::Identifier (attribute)))
                        return {};

                    tree.setProperty (juce::Identifier (attribute), value, nullptr);
                }

                // Content: child elements, comments and ignored text, up to the matching close tag.
                for (;;)
                {
                    if (atEnd())
                        return {};

                    if (startsWith ("</"))
                    {
                        pos += 2;
                        if (name() != type)
                            return {};
                        skipSpace();
                        if (peek() != '>')
                            return {};
                        ++pos;
                        return tree;
                    }

                    if (startsWith ("<!--"))
                    {
                        pos += 4;
                        if (! skipPast ("-->"))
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
                        if (! entity (ignored))
                            return {};
                        continue;
                    }

                    ++pos;  // text between elements carries nothing
                }
            }
        };
    }

    juce::ValueTree parse (const void* utf8, size_t numBytes)
    {
        if (utf8 == nullptr || numBytes == 0)
            return {};

        const auto* text = static_cast<const char*> (utf8);

        if (! isValidUtf8 (text, numBytes))
            return {};

        return Reader (text, numBytes).document();
    }
}
