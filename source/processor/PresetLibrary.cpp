/*
 * Reads and writes the pieces of preset files and state blocks, and lists the preset files on
 * disk. Raw bytes become a value tree in readStateBytes, which readStateFile also goes through;
 * findParameterValue and findCustomSteps then pick parts out of that tree. Text numbers end up in
 * readNumberText, so parameter values, step levels and flags share the same tolerance for odd
 * input. customStepsToTree and customStepsFromTree are a pair that must agree on property names
 * and number format.
 */
#include "PresetLibrary.h"

#include "StateXml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace PresetLibrary
{
    namespace
    {
        // Compares a prefix only, so "Infinity" matches "inf". Setting bit 0x20 turns an ASCII
        // capital into its small letter, which is why word must be given in lower case.
        bool matchesWordIgnoringCase (const char* text, const char* word) noexcept
        {
            for (; *word != 0; ++text, ++word)
                if (*text == 0 || (*text | 0x20) != *word)
                    return false;
            return true;
        }

        /**
            The number at the start of text. The framework's reader accumulates exponent
            digits in an int (a long exponent overflows it: undefined behaviour), so this
            one scans the text itself and hands std::from_chars a short, canonical copy:
            at most kMaxDigits significant digits and a decimal exponent that has been
            kept within bounds while scanning. from_chars neither depends on the locale
            nor allocates, and it reports out-of-range results instead of guessing.
        */
        double readNumberText (const char* text) noexcept
        {
            constexpr int kMaxDigits = 40;               // more than a double can tell apart
            constexpr long long kExponentLimit = 100000; // far beyond any double's range

            while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')
                ++text;

            auto negative = false;
            // The sign is only remembered here and applied to the finished value, so "-0" still
            // comes out as negative zero.
            if (*text == '-' || *text == '+')
                negative = (*text++ == '-');

            if (matchesWordIgnoringCase (text, "nan"))
                return std::numeric_limits<double>::quiet_NaN();

            if (matchesWordIgnoringCase (text, "inf"))
                return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

            char digits[kMaxDigits + 16];
            int numDigits = 0;
            long long exponent = 0; // value = digits × 10^exponent
            auto anyDigit = false, afterPoint = false;

            for (;; ++text)
            {
                const auto c = *text;

                if (c >= '0' && c <= '9')
                {
                    anyDigit = true;

                    // Leading zeros are not stored, as they would use up the digit limit. After
                    // the point they still shift the scale: "0.0012" ends as digits "12" with
                    // exponent -4.
                    if (numDigits == 0 && c == '0')
                    {
                        if (afterPoint)
                            exponent = std::max (exponent - 1, -kExponentLimit);
                    }
                    else if (numDigits < kMaxDigits)
                    {
                        digits[numDigits++] = c;
                        if (afterPoint)
                            exponent = std::max (exponent - 1, -kExponentLimit);
                    }
                    else if (! afterPoint)
                    {
                        // A whole-number digit past the limit is dropped but still makes the
                        // number ten times larger. One past the limit after the point changes
                        // nothing worth keeping, so it has no branch.
                        exponent = std::min (exponent + 1, kExponentLimit);
                    }
                }
                else if (c == '.' && ! afterPoint)
                {
                    afterPoint = true;
                }
                else
                {
                    // A second point also lands here, so "1.2.3" reads as 1.2.
                    break;
                }
            }

            // Only zeros, or no digits at all: an exponent could not change the result, so it is
            // not read.
            if (! anyDigit || numDigits == 0)
                return negative ? -0.0 : 0.0;

            if (*text == 'e' || *text == 'E')
            {
                auto p = text + 1;
                auto exponentNegative = false;
                if (*p == '-' || *p == '+')
                    exponentNegative = (*p++ == '-');

                long long written = 0;
                // Capping at every digit keeps the next multiplication by ten far inside long
                // long, however long the exponent is. With no digits after the "e", written stays
                // 0 and "5e" reads as 5.
                for (; *p >= '0' && *p <= '9'; ++p)
                    written = std::min (written * 10 + (*p - '0'), kExponentLimit);

                exponent += exponentNegative ? -written : written;
            }

            // Far outside a double's range either way: no need to ask.
            const auto magnitude = exponent + numDigits;
            // The first stored digit is never 0, so the value lies between 10^(magnitude - 1) and
            // 10^magnitude. These two checks also keep the exponent to a few characters, which the
            // 16 spare places in digits rely on.
            if (magnitude > 400)
                return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
            if (magnitude < -400)
                return negative ? -0.0 : 0.0;

            auto* end = digits + numDigits;
            *end++ = 'e';
            end = std::to_chars (end, digits + sizeof (digits), exponent).ptr;

            auto value = 0.0;
            const auto result = std::from_chars (digits, end, value);

            // from_chars leaves value untouched when the result does not fit, so the direction
            // comes from magnitude: "2e308" has magnitude 309 and becomes infinity, "1e-330" has
            // -329 and becomes 0.
            if (result.ec == std::errc::result_out_of_range)
                value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;

            return negative ? -value : value;
        }
    } // namespace

    double readNumber (const juce::var& value)
    {
        if (value.isString())
            return readNumberText (value.toString().toRawUTF8());

        if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
            return static_cast<double> (value);

        // Void, objects, arrays and other kinds that hold no number.
        return 0.0;
    }

    bool readFlag (const juce::var& value)
    {
        if (! value.isString())
            return ! juce::exactlyEqual (readNumber (value), 0.0);

        const auto text = value.toString().trim();
        if (text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes"))
            return true;

        // Only the whole part counts: "0.5" is off, "-1" is on, and text without digits, such as
        // "no", reads as 0 and is off.
        const auto number = readNumberText (text.toRawUTF8());
        return ! std::isnan (number) && ! juce::exactlyEqual (std::trunc (number), 0.0);
    }

    // Builds the path only and does not check that the file exists. Names that become the same
    // legal file name share one file.
    juce::File presetFileIn (const juce::File& folder, const juce::String& name)
    {
        return folder.getChildFile (juce::File::createLegalFileName (name) + ".xml");
    }

    bool hasLegalFileName (const juce::String& name)
    {
        return juce::File::createLegalFileName (name).trim().isNotEmpty();
    }

    PresetList listPresets (const juce::File& factoryFolder, const juce::File& userFolder,
                            const juce::StringArray& factoryNames)
    {
        PresetList list;

        for (const auto& name : factoryNames)
        {
            const auto file = presetFileIn (factoryFolder, name);
            // A factory preset without a file is skipped, so a position in the list need not match
            // its position in factoryNames.
            if (file.existsAsFile())
                list.files.add (file);
        }

        // Has to be taken before the user files are added: indices below this number are factory
        // presets, the rest are user presets.
        list.numFactoryPresets = list.files.size();

        auto userFiles = userFolder.findChildFiles (juce::File::findFiles, false, "*.xml",
                                                    juce::File::FollowSymlinks::yes);

        // Case-insensitive on every platform, so the order is the same everywhere.
        struct IgnoringCase
        {
            static int compareElements (const juce::File& a, const juce::File& b)
            {
                return a.getFullPathName().compareIgnoreCase (b.getFullPathName());
            }
        };
        IgnoringCase comparator;
        // The true asks for a stable sort, so paths that differ only in case keep the order in
        // which they were found.
        userFiles.sort (comparator, true);

        list.files.addArray (userFiles);
        return list;
    }

    juce::ValueTree readStateBytes (const void* data, size_t numBytes, const juce::Identifier& stateType)
    {
        // The byte-order check below reads two bytes, and createStringFromData takes its size as
        // an int, so both limits must hold before going on.
        if (data == nullptr || numBytes < 2 || numBytes >= static_cast<size_t> (std::numeric_limits<int>::max()))
            return {};

        const auto* bytes = static_cast<const unsigned char*> (data);
        juce::ValueTree tree;

        if ((bytes[0] == 0xff && bytes[1] == 0xfe) || (bytes[0] == 0xfe && bytes[1] == 0xff))
        {
            // UTF-16 with a byte-order mark: the framework converts it to UTF-8 first.
            const auto text = juce::String::createStringFromData (data, static_cast<int> (numBytes));
            tree = StateXml::parse (text.toRawUTF8(), std::strlen (text.toRawUTF8()));
        }
        else
        {
            tree = StateXml::parse (data, numBytes);
        }

        // Well-formed text of another document type is turned away here, so callers only need to
        // test isValid.
        if (! tree.isValid() || ! tree.getType().toString().equalsIgnoreCase (stateType.toString()))
            return {};

        return tree;
    }

    juce::ValueTree readStateFile (const juce::File& file, const juce::Identifier& stateType)
    {
        juce::MemoryBlock bytes;

        if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
            return {};

        return readStateBytes (bytes.getData(), bytes.getSize(), stateType);
    }

    double findParameterValue (const juce::ValueTree& tree, const juce::String& parameterId, double fallback)
    {
        static const juce::Identifier idProperty { "id" }, valueProperty { "value" };

        // The id has to match in case as well. A child with the right id but no value is passed
        // over and the search goes on, so fallback is returned only after the last child.
        for (const auto& child : tree)
            if (child.getProperty (idProperty).toString() == parameterId && child.hasProperty (valueProperty))
                return readNumber (child.getProperty (valueProperty));

        return fallback;
    }


    namespace
    {
        // These names are part of the stored format: customStepsFromTree would treat a renamed
        // property as missing in files already saved.
        const juce::Identifier kStepsLengthProperty { "length" };
        const juce::Identifier kStepsLevelsProperty { "levels" };
        const juce::Identifier kStepsOnProperty { "on" };

        juce::StringArray numberTokens (const juce::var& text)
        {
            // A missing property arrives as an empty text and gives no tokens, which leaves the
            // caller's defaults in place.
            auto tokens = juce::StringArray::fromTokens (text.toString(), " ,\t\r\n", "");
            tokens.removeEmptyStrings();    // ", " between two numbers is one separator
            return tokens;
        }

        /** A level as the shortest text that reads back as the same double, which the float
            widens to exactly: so it reads back as the very same float. */
        juce::String levelText (float level)
        {
            // The widened double can need many digits, 0.1f becoming 0.10000000149011612, but its
            // shortest form still fits in 32 characters.
            char text[32] {};
            const auto result = std::to_chars (std::begin (text), std::end (text) - 1, static_cast<double> (level));
            return juce::String (text, static_cast<size_t> (result.ptr - text));
        }
    }

    juce::ValueTree customStepsToTree (const StepPattern& steps)
    {
        const auto clean = steps.sanitized();
        juce::StringArray levels, on;

        // Runs over the whole levels array rather than up to length, so steps beyond the current
        // length are stored too.
        for (size_t i = 0; i < clean.levels.size(); ++i)
        {
            levels.add (levelText (clean.levels[i]));
            on.add (clean.on[i] ? "1" : "0");
        }

        juce::ValueTree tree (customStepsType);
        tree.setProperty (kStepsLengthProperty, clean.length, nullptr);
        tree.setProperty (kStepsLevelsProperty, levels.joinIntoString (" "), nullptr);
        tree.setProperty (kStepsOnProperty, on.joinIntoString (" "), nullptr);
        return tree;
    }

    StepPattern customStepsFromTree (const juce::ValueTree& tree)
    {
        // Starting from the full pattern is what gives missing entries their values; the lines
        // below only overwrite what the tree supplies.
        auto steps = StepPattern::full();

        // Needed before the clamp: NaN would pass through std::clamp, and infinity would turn into
        // 1 instead of 0.
        const auto finiteOrZero = [] (double v) { return std::isfinite (v) ? v : 0.0; };

        if (tree.hasProperty (kStepsLengthProperty))
        {
            const auto length = readNumber (tree.getProperty (kStepsLengthProperty));
            // Clamped while still a double, since converting one outside int's range is undefined.
            // The cast then drops the fraction: "7.9" gives 7, "0" gives 1.
            steps.length = std::isfinite (length) ? static_cast<int> (std::clamp (length, 1.0, static_cast<double> (StepPattern::kMaxSteps)))
                                                  : StepPattern::kDefaultLength;
        }

        const auto levels = numberTokens (tree.getProperty (kStepsLevelsProperty));
        // The smaller of the two counts stops surplus tokens from writing past the end of the
        // array.
        for (int i = 0; i < std::min (levels.size(), StepPattern::kMaxSteps); ++i)
            steps.levels[static_cast<size_t> (i)] = static_cast<float> (std::clamp (finiteOrZero (readNumber (levels[i])), 0.0, 1.0));

        const auto on = numberTokens (tree.getProperty (kStepsOnProperty));
        for (int i = 0; i < std::min (on.size(), StepPattern::kMaxSteps); ++i)
            steps.on[static_cast<size_t> (i)] = readFlag (on[i]);

        return steps.sanitized();
    }

    // Looks at direct children only. The result can go straight to customStepsFromTree: an invalid
    // tree has no properties, so it yields the full pattern.
    juce::ValueTree findCustomSteps (const juce::ValueTree& tree)
    {
        return tree.getChildWithName (customStepsType);
    }
}
