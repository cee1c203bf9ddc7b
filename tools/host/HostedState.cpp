/*
 * Reaches through the state a hosting format hands out to the XML block the plug-in wrote itself,
 * and puts an edited block back in the same place. Reading and writing both start from unwrap,
 * which asks the instance for its current state and notes which wrapping it found and where the
 * block sits. The CUSTOM functions work on a parsed copy of that XML, so the instance changes only
 * when writeOwnState hands it the rebuilt state. Nothing is kept between calls.
 */
#include "HostedState.h"

#include <processor/PresetLibrary.h>
#include <processor/StateXml.h>

namespace tesk::host
{
    namespace
    {
        constexpr juce::uint32 kXmlBlockMagic = 0x21324356;     // the framework's XML block: "VC2!", length, text
        constexpr size_t kXmlBlockHeader = 8;

        const char* const kCustomId = "custom";

        /** The length of the framework's XML block at the start of bytes (header, text and its
            zero), or 0 when there is none. */
        size_t xmlBlockLength (const juce::MemoryBlock& bytes)
        {
            // The size test comes first: it guarantees that the magic and the length, four bytes
            // each, can be read.
            if (bytes.getSize() <= kXmlBlockHeader || juce::ByteOrder::littleEndianInt (bytes.getData()) != kXmlBlockMagic)
                return 0;

            const auto textLength = static_cast<size_t> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (bytes.getData(), 4)));
            // Comparing against the bytes left after the header avoids an addition that could
            // wrap, and the test above keeps the subtraction from going below zero. In a 100-byte
            // block a stored length of 60 gives 68, while 93 gives 0 because only 92 bytes follow
            // the header.
            return textLength > 0 && textLength <= bytes.getSize() - kXmlBlockHeader ? kXmlBlockHeader + textLength : 0;
        }

        juce::ValueTree parseXmlBlock (const juce::MemoryBlock& bytes)
        {
            const auto length = xmlBlockLength (bytes);
            return length > 0 ? StateXml::parse (juce::addBytesToPointer (bytes.getData(), kXmlBlockHeader), length - kXmlBlockHeader)
                              : juce::ValueTree();
        }

        /** Where the plug-in's own block sits in a hosted instance's state. */
        struct Wrapped
        {
            // Stays none until a block has been decoded and recognised, so own may hold bytes that
            // mean nothing while kind is none.
            enum class Kind { none, vst3, lv2 } kind = Kind::none;
            juce::MemoryBlock hostState;
            std::unique_ptr<juce::XmlElement> vst3Document;     // VST3: the host's document
            juce::String lv2Text;                               // LV2: the saved state's text
            int lv2Start = 0, lv2End = 0;                       // LV2: the state string's characters
            juce::MemoryBlock own;                              // the plug-in's block and, in a VST3, the framework's data after it
        };

        Wrapped unwrap (juce::AudioPluginInstance& instance)
        {
            Wrapped w;
            instance.getStateInformation (w.hostState);

            if (auto document = juce::AudioProcessor::getXmlFromBinary (w.hostState.getData(), static_cast<int> (w.hostState.getSize()));
                document != nullptr && document->hasTagName ("VST3PluginState"))
            {
                if (auto* component = document->getChildByName ("IComponent"))
                    if (w.own.fromBase64Encoding (component->getAllSubText()) && xmlBlockLength (w.own) > 0)
                    {
                        w.kind = Wrapped::Kind::vst3;
                        // The document is kept whole so that writeOwnState can swap the
                        // component's text and leave its other elements as they were.
                        w.vst3Document = std::move (document);
                    }
                // A VST3 document without a usable component ends here as none; it is not tried as
                // LV2 text.
                return w;
            }

            // An LV2 state saved as text: the plug-in's state string is the one literal
            // after the property the framework stores it under.
            w.lv2Text = juce::String::fromUTF8 (static_cast<const char*> (w.hostState.getData()), static_cast<int> (w.hostState.getSize()));
            const auto property = w.lv2Text.indexOf ("StateString>");
            const auto open = property >= 0 ? w.lv2Text.indexOfChar (property, '"') : -1;
            const auto close = open >= 0 ? w.lv2Text.indexOfChar (open + 1, '"') : -1;
            // A failed search leaves -1, which fails close > open. For StateString> "AB" the
            // quotes are at 13 and 16, so the kept range is 14 to 16: the text without its quotes.
            if (close > open && w.own.fromBase64Encoding (w.lv2Text.substring (open + 1, close)) && xmlBlockLength (w.own) > 0)
            {
                w.kind = Wrapped::Kind::lv2;
                w.lv2Start = open + 1;
                w.lv2End = close;
            }
            return w;
        }
    }

    juce::ValueTree readOwnState (juce::AudioPluginInstance& instance)
    {
        const auto w = unwrap (instance);
        // The tree can still be invalid when a block was found, since the XML reader may refuse
        // its text.
        return w.kind != Wrapped::Kind::none ? parseXmlBlock (w.own) : juce::ValueTree();
    }

    bool writeOwnState (juce::AudioPluginInstance& instance, const juce::ValueTree& state, juce::String& error)
    {
        auto w = unwrap (instance);
        const auto xml = state.createXml();

        // createXml gives null for an invalid tree, so such a state is refused here before
        // anything reaches the instance.
        if (w.kind == Wrapped::Kind::none || xml == nullptr)
        {
            error = instance.getName() + " keeps no state of its own that could take CUSTOM steps";
            return false;
        }

        // The new block, then whatever followed the old one (the framework's own data).
        juce::MemoryBlock own;
        juce::AudioProcessor::copyXmlToBinary (*xml, own);
        const auto oldLength = xmlBlockLength (w.own);
        own.append (juce::addBytesToPointer (w.own.getData(), oldLength), w.own.getSize() - oldLength);

        juce::MemoryBlock hostState;
        if (w.kind == Wrapped::Kind::vst3)
        {
            auto* component = w.vst3Document->getChildByName ("IComponent");
            // The old text has to go first: addTextElement adds a further text node, and
            // getAllSubText would then read both joined together.
            component->deleteAllTextElements();
            component->addTextElement (own.toBase64Encoding());
            juce::AudioProcessor::copyXmlToBinary (*w.vst3Document, hostState);
        }
        else
        {
            const auto text = w.lv2Text.substring (0, w.lv2Start) + own.toBase64Encoding() + w.lv2Text.substring (w.lv2End);
            hostState.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
        }

        // This call reports no result, so returning true means the state was handed over, not that
        // the plug-in accepted it.
        instance.setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
        return true;
    }

    std::optional<StepPattern> parseStepLevels (const juce::String& text)
    {
        auto tokens = juce::StringArray::fromTokens (text, " ,\t", "");
        // A comma followed by a space leaves an empty token between them. Dropping those makes "1,
        // 0.5 0" three steps, and "1,,0" two.
        tokens.removeEmptyStrings();

        if (tokens.isEmpty() || tokens.size() > StepPattern::kMaxSteps)
            return std::nullopt;

        auto steps = StepPattern::full (tokens.size());
        for (int i = 0; i < tokens.size(); ++i)
        {
            const auto& token = tokens[i];
            // Checks characters only, which keeps out words such as nan or inf; the number itself
            // is read below.
            if (! token.containsOnly ("0123456789.eE+-") || ! token.containsAnyOf ("0123456789"))
                return std::nullopt;

            const auto level = PresetLibrary::readNumber (token);
            // Written as a negated range test so that a NaN, which fails both comparisons, is
            // refused too.
            if (! (level >= 0.0 && level <= 1.0))
                return std::nullopt;

            const auto index = static_cast<size_t> (i);
            steps.on[index] = level > 0.0;
            steps.levels[index] = level > 0.0 ? static_cast<float> (level) : 1.0f;
        }
        return steps;
    }

    bool applyCustomSteps (juce::AudioPluginInstance& instance, const StepPattern& steps, juce::String& error)
    {
        auto state = readOwnState (instance);
        if (! state.isValid())
        {
            error = instance.getName() + " keeps no state of its own that could take CUSTOM steps";
            return false;
        }

        // CUSTOM's steps replace any the state had, and CUSTOM is chosen.
        for (auto old = PresetLibrary::findCustomSteps (state); old.isValid(); old = PresetLibrary::findCustomSteps (state))
            state.removeChild (old, nullptr);
        // Added after the loop, which runs until no CUSTOM steps are found and would remove these
        // as well.
        state.appendChild (PresetLibrary::customStepsToTree (steps), nullptr);

        auto custom = state.getChildWithProperty ("id", kCustomId);
        if (! custom.isValid())
        {
            error = instance.getName() + " has no CUSTOM pattern";
            return false;
        }
        // Lies above the 0.5 from which chosenCustomSteps takes CUSTOM as chosen.
        custom.setProperty ("value", 1.0, nullptr);

        return writeOwnState (instance, state, error);
    }

    std::optional<StepPattern> chosenCustomSteps (juce::AudioPluginInstance& instance)
    {
        const auto state = readOwnState (instance);
        const auto steps = PresetLibrary::findCustomSteps (state);

        // Steps alone are not enough, as a state can hold them while another pattern is selected.
        // A missing parameter reads as 0.0 and so counts as not chosen.
        if (! steps.isValid() || ! (PresetLibrary::findParameterValue (state, kCustomId, 0.0) >= 0.5))
            return std::nullopt;

        return PresetLibrary::customStepsFromTree (steps);
    }
}
