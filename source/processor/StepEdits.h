#pragma once

#include "StepPattern.h"

#include <juce_core/juce_core.h>

#include <deque>
#include <optional>

/**
    What a step editor can do to a pattern's steps, as pure functions of the steps
    before, and the undo history that takes them back. The step view and the engine
    tests share them; no GUI here.

    Every edit returns the steps after it (sanitized), and never touches steps past
    the length except where it says so: they are kept, so shortening a pattern and
    lengthening it again brings them back.
*/
namespace StepEdits
{
    /** One step on or off. A step turned on at level 0 would stay silent, so it comes
        on at full level; a step turned off keeps its level for when it comes back. */
    StepPattern toggle (const StepPattern& steps, int step);

    /** One step's level, 0..1 (clamped; not a number reads as 0). The step is on
        afterwards: setting a level is asking to hear it. */
    StepPattern setLevel (const StepPattern& steps, int step, float level);

    /** One step on at full level. */
    StepPattern full (const StepPattern& steps, int step);

    /** The named pattern's steps, as they are given. */
    StepPattern reset (const StepPattern& named);

    /** Every step within the length off; levels are kept. */
    StepPattern clear (const StepPattern& steps);

    /** Every step within the length on at full level. */
    StepPattern fill (const StepPattern& steps);

    /** Every step within the length flipped on or off; one that comes on at level 0
        comes on at full level (as toggle). */
    StepPattern invert (const StepPattern& steps);

    /** The steps within the length rotated by one: left moves every step one earlier and
        the first to the end; right the other way. Levels travel with their steps. */
    StepPattern shiftLeft (const StepPattern& steps);
    StepPattern shiftRight (const StepPattern& steps);

    /** A new draw for the steps within the length from the given generator: each step on
        with even odds (the first always, so the bar keeps its downbeat), at full level
        mostly and as a ghost note (30..70 %) now and then. The same seed gives the same
        steps. */
    StepPattern randomize (const StepPattern& steps, juce::Random& random);

    /** The number of steps, 1..32 (clamped). */
    StepPattern setLength (const StepPattern& steps, int length);

    /** The steps of a named pattern that always plays the same (0..3: STRAIGHT, OFFBEAT,
        3-3-2, GALLOP), 16 at full level, as the engine opens them. RANDOM (4), whose
        steps are whatever it drew last, and any other index give every step on. */
    StepPattern namedPattern (int patternIndex);

    /** A level as the view and screen readers show it: whole percent, 0..100. */
    int percent (float level) noexcept;
}

/**
    Undo and redo for step edits: snapshots of the steps before each edit, at most
    `depth` of them (the oldest goes first). A new edit clears what could be redone.

    Undo and redo take the steps as they stand now, so a change made elsewhere
    meanwhile (a preset, the host) is what redo comes back to. Message thread.
*/
class StepEditHistory
{
public:
    static constexpr int kDefaultDepth = 128;

    explicit StepEditHistory (int depth = kDefaultDepth);

    /** Notes that `before` became `after`; nothing is noted when they are equal. */
    void record (const StepPattern& before, const StepPattern& after);

    /** The steps to go back to from `current`, or nothing when there is no edit to undo. */
    std::optional<StepPattern> undo (const StepPattern& current);

    /** The steps to go forward to from `current`, or nothing when there is nothing to redo. */
    std::optional<StepPattern> redo (const StepPattern& current);

    bool canUndo() const noexcept { return ! undoStack.empty(); }
    bool canRedo() const noexcept { return ! redoStack.empty(); }
    int getNumUndoable() const noexcept { return static_cast<int> (undoStack.size()); }
    int getDepth() const noexcept { return depth; }

    void clear();

private:
    int depth;
    std::deque<StepPattern> undoStack;   // oldest first
    std::deque<StepPattern> redoStack;   // next redo last
};
