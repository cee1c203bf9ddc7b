/*
 * Builds the plug-in's host parameters and turns raw choice indices and stored numbers into values
 * that are ready to use. createParameterLayout takes its choice texts from the small list
 * functions, while engineRateIndex and enginePatternIndex number their results by the order of
 * those same lists, so a list and its mapping have to change together. Nothing here keeps state
 * between calls.
 */
#include "Parameters.h"

#include <algorithm>
#include <cmath>

namespace TeskParameters
{
    namespace
    {
        constexpr float kUnitInterval = 0.0001f;    // finest step a unit-range parameter moves in
        constexpr float kGainMinDb = -24.0f;
        constexpr float kGainMaxDb = 12.0f;
        constexpr float kGainIntervalDb = 0.1f;

        // The last range argument is a skew of 1.0, which keeps the travel linear: halfway along
        // the control is 0.5.
        std::unique_ptr<juce::AudioParameterFloat> makeUnitParameter (const char* id, const juce::String& name, float defaultValue)
        {
            return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, versionHint }, name,
                                                                juce::NormalisableRange<float> (0.0f, 1.0f, kUnitInterval, 1.0f),
                                                                defaultValue);
        }
    }

    juce::StringArray rateChoices()
    {
        return { "1/4", "1/8", "1/8T", "1/16", "1/16T", "1/32" };
    }

    juce::StringArray patternChoices()
    {
        return { "STRAIGHT", "OFFBEAT", "3-3-2", "GALLOP", "RANDOM" };
    }

    juce::StringArray anchorChoices()
    {
        return { "SONG", "BAR" };
    }

    juce::StringArray rateExtraChoices()
    {
        return { "OFF", "1/2", "1/4.", "1/8.", "1/16.", "1/64" };
    }

    int engineRateIndex (int rateIndex, int rateExtraIndex) noexcept
    {
        constexpr int numRates = 6;
        constexpr int numExtras = 5;

        // An extra choice wins over `rate`: 1 ("1/2") gives 5 + 1 = 6, 5 ("1/64") gives 10, and
        // anything higher stays at 10. Zero or a negative index leaves the decision to `rate`.
        if (rateExtraIndex >= 1)
            return numRates - 1 + std::min (rateExtraIndex, numExtras);

        return std::clamp (rateIndex, 0, numRates - 1);
    }

    int enginePatternIndex (int patternIndex, bool customOn) noexcept
    {
        // One past the last entry of patternChoices, whose indices run from 0 to 4. patternIndex
        // itself is returned unclamped, so the caller has to pass one in range.
        constexpr int customIndex = 5;
        return customOn ? customIndex : patternIndex;
    }

    float rawValueInRange (const juce::RangedAudioParameter& parameter, double value) noexcept
    {
        const auto& range = parameter.getNormalisableRange();
        // NaN compares false with both bounds, so std::clamp would hand it straight back; it has
        // to be replaced first. With gain's range, 50 becomes 12 and minus infinity becomes -24.
        const auto finite = std::isnan (value) ? 0.0 : value;
        return static_cast<float> (std::clamp (finite, static_cast<double> (range.start), static_cast<double> (range.end)));
    }

    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
    {
        // The default is an index into rateChoices, so 1 means "1/8"; reordering that list would
        // move the default too.
        auto rateParam = std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { rate, versionHint }, "Rate", rateChoices(), 1);

        auto shapeParam = makeUnitParameter (shape, "Shape", 0.5f);
        auto lengthParam = makeUnitParameter (length, "Length", 0.5f);
        auto swingParam = makeUnitParameter (swing, "Swing", 0.0f);
        auto humanizeParam = makeUnitParameter (humanize, "Humanize", 0.0f);

        auto patternParam = std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { pattern, versionHint }, "Pattern", patternChoices(), 0);

        auto mixParam = makeUnitParameter (mix, "Mix", 1.0f);

        auto gainParam = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { gain, versionHint }, "Output",
                                                                      juce::NormalisableRange<float> (kGainMinDb, kGainMaxDb, kGainIntervalDb, 1.0f),
                                                                      0.0f);

        auto bypassParam = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { bypass, versionHint }, "Bypass", false);

        auto anchorParam = std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { anchor, versionHint }, "Anchor", anchorChoices(), anchorSong);
        auto rateExtraParam = std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { rateExtra, versionHint }, "Rate Extra", rateExtraChoices(), 0);
        auto customParam = std::make_unique<juce::AudioParameterBool> (juce::ParameterID { custom, versionHint }, "Custom Pattern", false);

        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        // The order of these arguments is the order of the layout, and it has to match allIds:
        // rate first, custom last.
        layout.add (std::move (rateParam), std::move (shapeParam), std::move (lengthParam), std::move (swingParam),
                    std::move (humanizeParam), std::move (patternParam), std::move (mixParam), std::move (gainParam),
                    std::move (bypassParam), std::move (anchorParam), std::move (rateExtraParam), std::move (customParam));
        return layout;
    }
}
