/*
 * Keeps a table of command-line options and uses it both to parse arguments and to print the help
 * text. The caller fills the table with add() and section(), which return the object so calls can
 * be chained, then hands the arguments to parse(). That looks each word up through find() and
 * passes its value to the option's handler, so results reach the caller only through handlers.
 * parseWholeNumber() stands apart and keeps no state.
 */
#include "CommandLine.h"

#include "OfflineRenderer.h"

namespace tesk::host
{
    CommandLine::CommandLine (juce::String name, juce::String summaryText)
        : programName (std::move (name)), summary (std::move (summaryText))
    {
    }

    CommandLine& CommandLine::add (Option option)
    {
        entries.push_back ({ false, {}, std::move (option) });
        return *this;
    }

    CommandLine& CommandLine::section (const juce::String& title)
    {
        entries.push_back ({ true, title, {} });
        return *this;
    }

    // Names match exactly, case included, and the first entry added wins when two share a
    // spelling. The pointer refers into entries, so a later add() or section() may leave it
    // dangling.
    const CommandLine::Option* CommandLine::find (const juce::String& name) const
    {
        for (const auto& entry : entries)
            if (! entry.isSection && entry.option.names.contains (name))
                return &entry.option;
        return nullptr;
    }

    // Handlers run as their words are reached, so when a later word fails, the effects of earlier
    // options remain.
    juce::String CommandLine::parse (const juce::StringArray& arguments) const
    {
        for (int i = 0; i < arguments.size(); ++i)
        {
            auto name = arguments[i];
            juce::String value;
            bool hasInlineValue = false;

            // --name=value is the same as --name value.
            if (name.startsWith ("--") && name.contains ("="))
            {
                // Splitting at the first "=" keeps later ones in the value: "--out=a=b" gives
                // "--out" and "a=b". "--out=" counts as an inline value that is empty, so the
                // handler has to judge it.
                value = name.fromFirstOccurrenceOf ("=", false, false);
                name = name.upToFirstOccurrenceOf ("=", false, false);
                hasInlineValue = true;
            }

            const auto* option = find (name);

            if (option == nullptr)
                return "unknown option " + arguments[i] + " (see --help)";

            if (option->value == Value::none && hasInlineValue)
                return name + " takes no value";

            if (option->value == Value::required && ! hasInlineValue)
            {
                if (i + 1 >= arguments.size())
                    return name + " needs " + option->valueName;
                // The next word is taken even if it starts with "-", so "--gain -6" works for a
                // required value; advancing i keeps it from being parsed as an option.
                value = arguments[++i];
            }

            // An optional value is taken only when the next word is not an option.
            if (option->value == Value::optional && ! hasInlineValue
                && i + 1 < arguments.size() && ! arguments[i + 1].startsWith ("-"))
                value = arguments[++i];

            if (const auto error = option->handler (value); error.isNotEmpty())
                return error;
        }

        return {};
    }

    juce::String CommandLine::helpText() const
    {
        // Help lines start their description in this column, as man pages do.
        constexpr int kDescriptionColumn = 24;

        juce::String text;
        text << "usage: " << programName << " [options]\n\n" << summary << "\n";

        for (const auto& entry : entries)
        {
            if (entry.isSection)
            {
                text << "\n" << entry.title << ":\n";
                continue;
            }

            const auto& option = entry.option;
            auto head = "  " + option.names.joinIntoString (", ");
            if (option.value == Value::required)
                head << " " << option.valueName;
            else if (option.value == Value::optional)
                head << " [" << option.valueName << "]";

            const auto lines = juce::StringArray::fromLines (option.help);
            const auto indent = juce::String::repeatedString (" ", kDescriptionColumn);

            // At least two spaces must separate head and description: a head of up to 22
            // characters is padded to column 24, a longer one gets a line of its own.
            if (head.length() + 2 > kDescriptionColumn)
                text << head << "\n" << indent;
            else
                text << head.paddedRight (' ', kDescriptionColumn);

            for (int i = 0; i < lines.size(); ++i)
                text << (i > 0 ? indent : juce::String()) << lines[i] << "\n";
        }

        return text;
    }

    bool parseWholeNumber (const juce::String& text, int low, int high, int& result)
    {
        double number = 0.0;
        // NaN fails the floor comparison and infinities fail the range test, so the cast below
        // always fits an int. On failure result is left untouched.
        if (! parseNumber (text, number) || number != std::floor (number) || number < low || number > high)
            return false;
        result = static_cast<int> (number);
        return true;
    }
}
