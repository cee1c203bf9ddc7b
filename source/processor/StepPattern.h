#pragma once

#include <algorithm>
#include <array>
#include <cmath>

/**
    The steps of a pattern as the step view shows them and the CUSTOM pattern plays
    them: up to 32 steps, each on or off with a level from 0 to 1. An off step keeps
    its level, so turning it back on restores it. A step opens the gate when it is on
    and its level is above 0; it opens to its level.

    Plain data (no JUCE, no allocation), copied by value between the message thread
    and the audio thread's publisher.
*/
struct StepPattern
{
    static constexpr int kMaxSteps = 32;
    static constexpr int kDefaultLength = 16;

    std::array<float, kMaxSteps> levels {};   // 0..1 for every step, used or not
    std::array<bool, kMaxSteps> on {};
    int length = kDefaultLength;               // 1..kMaxSteps

    /** Every step on at full level: what CUSTOM holds until it is first edited. */
    static StepPattern full (int numSteps = kDefaultLength) noexcept
    {
        StepPattern p;
        p.length = std::clamp (numSteps, 1, kMaxSteps);
        p.levels.fill (1.0f);
        p.on.fill (true);
        return p;
    }

    /** The level a step opens the gate to; 0 when it does not open (off, level 0, or
        outside the length). Positions wrap at the length. */
    float openingLevel (int position) const noexcept
    {
        const auto n = std::clamp (length, 1, kMaxSteps);
        const auto i = static_cast<size_t> (((position % n) + n) % n);
        return on[i] ? std::clamp (levels[i], 0.0f, 1.0f) : 0.0f;
    }

    /** The same steps with the length in 1..32, every level finite and in 0..1
        (not a number reads as 0), so outside input can never reach the engine raw. */
    StepPattern sanitized() const noexcept
    {
        StepPattern p = *this;
        p.length = std::clamp (length, 1, kMaxSteps);
        for (auto& level : p.levels)
            level = std::isnan (level) ? 0.0f : std::clamp (level, 0.0f, 1.0f);
        return p;
    }

    bool operator== (const StepPattern& other) const noexcept
    {
        return length == other.length && levels == other.levels && on == other.on;
    }
    bool operator!= (const StepPattern& other) const noexcept { return ! (*this == other); }
};
