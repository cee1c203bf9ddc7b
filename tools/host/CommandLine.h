#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tesk::host
{
    /**
        One table of command-line options: parsing, the help text and the usage
        errors all come from it, so an option cannot be documented one way and
        parsed another.
    */
    class CommandLine
    {
    public:
        /** Called with the option's value (empty for a flag); returns an error text or nothing. */
        using Handler = std::function<juce::String (const juce::String& value)>;

        enum class Value { none, required, optional };

        struct Option
        {
            juce::StringArray names;     // "--in", "-j": all spellings, the first is shown first
            juce::String valueName;      // "FILE", "N"; empty for a flag
            Value value = Value::none;
            juce::String help;           // may hold several lines
            Handler handler;
        };

        CommandLine (juce::String programName, juce::String summary);

        /** Adds an option; a repeated option calls its handler once per use. */
        CommandLine& add (Option option);

        /** A heading between groups of options in the help text. */
        CommandLine& section (const juce::String& title);

        /** Parses the arguments in order. Returns an error text for the first
            unknown option, missing value or value a handler refused; nothing
            when every argument was taken. --help is the caller's own option. */
        juce::String parse (const juce::StringArray& arguments) const;

        /** The usage text: summary, then every option with its help, in table order. */
        juce::String helpText() const;

    private:
        struct Entry
        {
            bool isSection = false;
            juce::String title;
            Option option;
        };

        const Option* find (const juce::String& name) const;

        juce::String programName, summary;
        std::vector<Entry> entries;
    };

    /** Parses a whole number within [low, high]; false otherwise. */
    bool parseWholeNumber (const juce::String& text, int low, int high, int& result);
}
