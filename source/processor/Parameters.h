#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

/** Parameter IDs, names and the layout the processor's value tree is built from. */
namespace TeskParameters
{
    inline constexpr const char* rate = "rate";
    inline constexpr const char* shape = "shape";
    inline constexpr const char* length = "length";
    inline constexpr const char* swing = "swing";
    inline constexpr const char* humanize = "humanize";
    inline constexpr const char* pattern = "pattern";
    inline constexpr const char* mix = "mix";
    inline constexpr const char* gain = "gain";
    inline constexpr const char* bypass = "bypass";
    inline constexpr const char* anchor = "anchor";
    inline constexpr const char* rateExtra = "rateExtra";
    inline constexpr const char* custom = "custom";

    /** Every parameter, in the order the host lists them. The first nine are the original
        set; later ones are only ever appended, so hosts' stored values and automation keep
        pointing at the same parameters. */
    inline constexpr std::array<const char*, 12> allIds { rate, shape, length, swing, humanize, pattern, mix, gain, bypass,
                                                          anchor, rateExtra, custom };

    /** The parameters that presets and the preset snapshot cover (everything but bypass). */
    inline constexpr std::array<const char*, 11> presetIds { rate, shape, length, swing, humanize, pattern, mix, gain,
                                                             anchor, rateExtra, custom };

    /** Indices of the `anchor` choice. */
    inline constexpr int anchorSong = 0;
    inline constexpr int anchorBar = 1;

    /** Version hint of every ParameterID; bump only for a parameter whose meaning changes. */
    inline constexpr int versionHint = 1;

    juce::StringArray rateChoices();
    juce::StringArray patternChoices();
    juce::StringArray anchorChoices();

    /** `rateExtra`'s choices: "OFF" (then `rate` sets the step length), then the rates
        that came after `rate`'s six. */
    juce::StringArray rateExtraChoices();

    /** The engine's rate index (0..10: `rate`'s six, then `rateExtra`'s five) of a
        `rate` index and a `rateExtra` index. */
    int engineRateIndex (int rateIndex, int rateExtraIndex) noexcept;

    /** The engine's pattern index (0..5, 5 = CUSTOM) of a `pattern` index and `custom`. */
    int enginePatternIndex (int patternIndex, bool customOn) noexcept;

    /** A raw value read from outside (a preset file, a host state block) brought into a
        parameter's range: a value that is not a number reads as 0, and anything outside
        the range, infinities included, goes to the nearer end. Clamped in double
        precision, so a huge value never overflows the float it becomes. */
    float rawValueInRange (const juce::RangedAudioParameter& parameter, double value) noexcept;

    /** The parameters in host order. Called once, while the processor is constructed. */
    juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
}
