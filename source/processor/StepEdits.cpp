/*
 * Edits a step pattern by value and keeps a bounded undo and redo history of the results. Each
 * edit takes the caller's pattern by const reference and returns a changed copy, so the caller
 * still holds the old pattern and can pass both to the history's record. Undo and redo then swap
 * the pattern the caller passes in for a stored one, which the caller has to put in use itself.
 */
#include "StepEdits.h"

namespace
{
    // The clamp keeps the loops below inside the arrays and gives them at least one step: a length
    // of 0 counts as 1.
    int usedLength (const StepPattern& steps) noexcept
    {
        return std::clamp (steps.length, 1, StepPattern::kMaxSteps);
    }

    bool isStep (const StepPattern& steps, int step) noexcept
    {
        return step >= 0 && step < StepPattern::kMaxSteps && step < usedLength (steps);
    }

    // A step switched on must be audible, so a level of 0 becomes full while 0.4 stays. The
    // negated comparison also catches NaN, which "<= 0" would let through.
    void switchOn (StepPattern& steps, size_t i) noexcept
    {
        steps.on[i] = true;
        if (! (steps.levels[i] > 0.0f))
            steps.levels[i] = 1.0f;
    }

    /** Rotates the used steps: by +1 every step moves one later, by -1 one earlier. */
    StepPattern rotated (const StepPattern& steps, int by)
    {
        auto result = steps.sanitized();
        const auto n = usedLength (result);
        for (int i = 0; i < n; ++i)
        {
            // C++'s remainder keeps the sign of the dividend, hence the second wrap: with n = 8
            // and by = 1, step 0 reads (-1 + 8) % 8 = 7.
            const auto from = static_cast<size_t> (((i - by) % n + n) % n);
            // Reads from the argument, not from result, whose earlier steps are already
            // overwritten.
            result.on[static_cast<size_t> (i)] = steps.on[from];
            result.levels[static_cast<size_t> (i)] = steps.levels[from];
        }
        // The levels just copied came from the unsanitized argument, so they need a second pass.
        return result.sanitized();
    }

    // Randomize: the odds of a step, of a ghost note among them, and the ghosts' range.
    constexpr float kOnOdds = 0.5f;
    constexpr float kGhostOdds = 0.3f;
    constexpr float kGhostLow = 0.3f, kGhostHigh = 0.7f;
}

namespace StepEdits
{
    // Switching off leaves the level in place, so a second toggle brings the step back as it was.
    // A step outside the used length changes nothing.
    StepPattern toggle (const StepPattern& steps, int step)
    {
        auto result = steps.sanitized();
        if (! isStep (result, step))
            return result;

        const auto i = static_cast<size_t> (step);
        if (result.on[i])
            result.on[i] = false;
        else
            switchOn (result, i);
        return result;
    }

    // Also switches the step on, even for level 0. The level arrives unchecked, which is why the
    // result is sanitized again.
    StepPattern setLevel (const StepPattern& steps, int step, float level)
    {
        auto result = steps.sanitized();
        if (! isStep (result, step))
            return result;

        const auto i = static_cast<size_t> (step);
        result.on[i] = true;
        result.levels[i] = level;
        return result.sanitized();
    }

    StepPattern full (const StepPattern& steps, int step)
    {
        return setLevel (steps, step, 1.0f);
    }

    StepPattern reset (const StepPattern& named)
    {
        return named.sanitized();
    }

    // Only the on flags go; the levels stay for a later toggle or invert.
    StepPattern clear (const StepPattern& steps)
    {
        auto result = steps.sanitized();
        for (size_t i = 0; i < static_cast<size_t> (usedLength (result)); ++i)
            result.on[i] = false;
        return result;
    }

    StepPattern fill (const StepPattern& steps)
    {
        auto result = steps.sanitized();
        for (size_t i = 0; i < static_cast<size_t> (usedLength (result)); ++i)
        {
            result.on[i] = true;
            result.levels[i] = 1.0f;
        }
        return result;
    }

    StepPattern invert (const StepPattern& steps)
    {
        auto result = steps.sanitized();
        for (size_t i = 0; i < static_cast<size_t> (usedLength (result)); ++i)
        {
            if (result.on[i])
                result.on[i] = false;
            else
                switchOn (result, i);
        }
        return result;
    }

    StepPattern shiftLeft (const StepPattern& steps)
    {
        return rotated (steps, -1);
    }

    StepPattern shiftRight (const StepPattern& steps)
    {
        return rotated (steps, 1);
    }

    StepPattern randomize (const StepPattern& steps, juce::Random& random)
    {
        auto result = steps.sanitized();
        for (size_t i = 0; i < static_cast<size_t> (usedLength (result)); ++i)
        {
            // Three draws for every step, whatever it becomes, so one seed always
            // walks the generator the same way.
            const auto onDraw = random.nextFloat();
            const auto ghostDraw = random.nextFloat();
            const auto ghostLevel = kGhostLow + random.nextFloat() * (kGhostHigh - kGhostLow);

            // The first step is on whatever its draw. Steps left off get a level too, which shows
            // once they are switched on.
            result.on[i] = i == 0 || onDraw < kOnOdds;
            // Whole percent, as the view shows levels.
            result.levels[i] = ghostDraw < kGhostOdds ? static_cast<float> (percent (ghostLevel)) / 100.0f : 1.0f;
        }
        return result;
    }

    StepPattern setLength (const StepPattern& steps, int length)
    {
        auto result = steps.sanitized();
        result.length = std::clamp (length, 1, StepPattern::kMaxSteps);
        return result;
    }

    StepPattern namedPattern (int patternIndex)
    {
        auto result = StepPattern::full (StepPattern::kDefaultLength);
        for (int position = 0; position < StepPattern::kDefaultLength; ++position)
        {
            const auto opens = [patternIndex, position]
            {
                // Index 0 and unknown indices fall to the default, with every step on. Case 2
                // repeats gaps of 3, 3 and 2; case 3 drops steps 1, 5, 9 and so on.
                switch (patternIndex)
                {
                    case 1:  return (position & 1) != 0;                                            // OFFBEAT
                    case 2:  { const auto p = position % 8; return p == 0 || p == 3 || p == 6; }    // 3-3-2
                    case 3:  return position % 4 != 1;                                              // GALLOP
                    default: return true;                                                           // STRAIGHT
                }
            }();
            result.on[static_cast<size_t> (position)] = opens;
        }
        return result;
    }

    int percent (float level) noexcept
    {
        // NaN passes through std::clamp unchanged and has no integer to round to, so it is handled
        // first.
        if (std::isnan (level))
            return 0;
        return juce::roundToInt (std::clamp (level, 0.0f, 1.0f) * 100.0f);
    }
}

//==============================================================================
StepEditHistory::StepEditHistory (int maximumDepth) : depth (std::max (1, maximumDepth)) {}

void StepEditHistory::record (const StepPattern& before, const StepPattern& after)
{
    // An edit that changed nothing must neither use up an undo level nor discard the redo steps.
    if (before == after)
        return;

    undoStack.push_back (before);
    // Beyond the depth the oldest pattern is dropped first.
    while (static_cast<int> (undoStack.size()) > depth)
        undoStack.pop_front();
    redoStack.clear();
}

std::optional<StepPattern> StepEditHistory::undo (const StepPattern& current)
{
    if (undoStack.empty())
        return std::nullopt;

    auto previous = undoStack.back();
    undoStack.pop_back();
    // The current pattern becomes the redo step. Passing the undone result to record would empty
    // this stack.
    redoStack.push_back (current);
    return previous;
}

std::optional<StepPattern> StepEditHistory::redo (const StepPattern& current)
{
    if (redoStack.empty())
        return std::nullopt;

    auto next = redoStack.back();
    redoStack.pop_back();
    // No trimming is needed: undo and redo only move entries between the stacks, so their total
    // stays within the depth record enforced.
    undoStack.push_back (current);
    return next;
}

void StepEditHistory::clear()
{
    undoStack.clear();
    redoStack.clear();
}
