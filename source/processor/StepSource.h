#pragma once

#include "StepEdits.h"
#include "StepPattern.h"

/**
    What the step view reads and edits: the processor implements it, and a view's
    tests may drive the view from a plain one.

    The view never holds the audio thread up: getSoundingStep() reads one atomic the
    audio thread writes once per block, and setCustomSteps() hands the steps over
    without locks or allocation on the audio thread's side.
*/
class StepSource
{
public:
    virtual ~StepSource() = default;

    /** The steps the current pattern plays: a named pattern's (16 steps, levels 1), RANDOM's
        current draw, or CUSTOM's. Message thread. */
    virtual StepPattern getShownSteps() const = 0;

    /** The pattern position (0..length-1) of the step sounding now, or -1 when no step is
        (no block yet, or the transport stopped and the gate closed). Any thread. */
    virtual int getSoundingStep() const = 0;

    /** True while the CUSTOM pattern is chosen. Message thread. */
    virtual bool isCustomChosen() const = 0;

    /** The named pattern the PATTERN menu chose last (0..4: STRAIGHT, OFFBEAT, 3-3-2,
        GALLOP, RANDOM), also while CUSTOM plays: what "Reset" goes back to. Message thread. */
    virtual int getNamedPatternIndex() const = 0;

    /** The steps of the named pattern getNamedPatternIndex() names, as it plays them:
        what "Reset" gives CUSTOM. Message thread. The four fixed patterns are always the
        same; RANDOM's steps are its current draw, which this default knows only while
        RANDOM is shown (while CUSTOM plays it gives every step on): a source that keeps
        the draw overrides it. */
    virtual StepPattern getNamedSteps() const
    {
        return isCustomChosen() ? StepEdits::namedPattern (getNamedPatternIndex()) : getShownSteps();
    }

    /** Sets CUSTOM's steps (sanitized) and chooses CUSTOM, telling the host as an edit of
        the parameter that chooses it. The audio thread takes them at its next step.
        Message thread. */
    virtual void setCustomSteps (const StepPattern& steps) = 0;
};
