// The step edits the step view offers, as pure functions of the steps, and their
// undo history: a table of edits from one fixture, the history's depth and order,
// and the fixed named patterns held to what the engine opens.

#include <processor/GateEngine.h>
#include <processor/StepEdits.h>

#include <gtest/gtest.h>

namespace
{
    /** Steps written as text, one character a step: '#' on at full level, a digit d
        on at d x 10 % ('0' on at 0 %), '.' off at full level, ',' off at 50 %. */
    StepPattern steps (const std::string& text)
    {
        StepPattern p;
        p.length = static_cast<int> (text.size());
        // Fills every level, also those past the text, so steps revealed by a longer length have a
        // known level.
        p.levels.fill (1.0f);
        for (size_t i = 0; i < text.size(); ++i)
        {
            const auto c = text[i];
            p.on[i] = c != '.' && c != ',';
            if (c >= '0' && c <= '9')
                p.levels[i] = static_cast<float> (c - '0') / 10.0f;
            if (c == ',')
                p.levels[i] = 0.5f;
        }
        return p;
    }

    /** The used steps back as text, in the same letters (levels to the nearest 10 %). */
    std::string text (const StepPattern& p)
    {
        std::string result;
        for (size_t i = 0; i < static_cast<size_t> (p.length); ++i)
        {
            // Rounds instead of truncating, so a level stored slightly below its tenth still reads
            // as that digit.
            const auto tenths = static_cast<int> (std::lround (p.levels[i] * 10.0f));
            // An off step has only two letters, so any off level that doesn't round to 50 % reads
            // as '.'; the table can't tell such levels apart.
            if (! p.on[i])
                result += tenths == 5 ? ',' : '.';
            else
                result += tenths == 10 ? '#' : static_cast<char> ('0' + tenths);
        }
        return result;
    }
}

// Each row parses its text, applies one edit and compares the used steps as text. EXPECT rather
// than ASSERT lets the remaining rows run after a failure, and the row's description names the one
// that failed.
TEST (StepEdits, EachEditGivesTheStepsItPromises)
{
    struct Case
    {
        const char* what;
        std::string before;
        std::function<StepPattern (const StepPattern&)> edit;
        std::string after;
    };

    // The lambdas receive a const pattern, so an edit can't change its input. The 0 % row sets the
    // level on a copy, because the letters can't write an off step at 0 %; its expected "##" shows
    // that toggling such a step brings it back audible.
    const Case cases[] = {
        { "toggle turns an on step off", "#5#.", [] (auto& p) { return StepEdits::toggle (p, 1); }, "#,#." },
        { "toggle brings an off step back at its own level", "#,#.", [] (auto& p) { return StepEdits::toggle (p, 1); }, "#5#." },
        { "toggle turns a step at 0 % on at full", "#.", [] (auto& p) { auto q = p; q.levels[1] = 0.0f; return StepEdits::toggle (q, 1); }, "##" },
        { "toggle past the length changes nothing", "#.#.", [] (auto& p) { return StepEdits::toggle (p, 4); }, "#.#." },
        { "toggle of a negative step changes nothing", "#.#.", [] (auto& p) { return StepEdits::toggle (p, -1); }, "#.#." },
        { "a level turns the step on", "#..#", [] (auto& p) { return StepEdits::setLevel (p, 2, 0.3f); }, "#.3#" },
        { "a level is clamped to 100 %", "#..#", [] (auto& p) { return StepEdits::setLevel (p, 0, 7.0f); }, "#..#" },
        { "a level below 0 is 0 %", "#..#", [] (auto& p) { return StepEdits::setLevel (p, 0, -1.0f); }, "0..#" },
        { "a level that is not a number is 0 %", "#..#", [] (auto& p) { return StepEdits::setLevel (p, 3, std::nanf ("")); }, "#..0" },
        { "full puts a ghost note back to 100 %", "#3.", [] (auto& p) { return StepEdits::full (p, 1); }, "##." },
        { "full turns an off step on", "#,.", [] (auto& p) { return StepEdits::full (p, 1); }, "##." },
        { "clear turns all off and keeps levels", "#5.#", [] (auto& p) { return StepEdits::clear (p); }, ".,.." },
        { "fill turns all on at full", "#5.,", [] (auto& p) { return StepEdits::fill (p); }, "####" },
        { "invert flips every step", "#5.,", [] (auto& p) { return StepEdits::invert (p); }, ".,#5" },
        { "shift left moves the first step to the end", "#5.,", [] (auto& p) { return StepEdits::shiftLeft (p); }, "5.,#" },
        { "shift right moves the last step to the front", "#5.,", [] (auto& p) { return StepEdits::shiftRight (p); }, ",#5." },
        { "shift of one step is itself", "5", [] (auto& p) { return StepEdits::shiftRight (p); }, "5" },
        { "reset gives the named steps", "#5.,", [] (auto&) { return StepEdits::reset (steps ("#.#.#.")); }, "#.#.#." },
        { "length shortens", "#5.,", [] (auto& p) { return StepEdits::setLength (p, 2); }, "#5" },
        { "length is at least 1", "#5.,", [] (auto& p) { return StepEdits::setLength (p, 0); }, "#" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (text (c.edit (steps (c.before))), c.after) << c.what;
}

TEST (StepEdits, StepsPastTheLengthAreKeptThroughEveryEdit)
{
    // Shorten, edit the rest, lengthen again: the steps that were hidden come back.
    auto p = steps ("#.3.#.3.#");
    // Hides the last five of nine steps, "#.3.#", behind a length of 4.
    p = StepEdits::setLength (p, 4);
    // The edits can sit in one list because they share a signature. They run one after another on
    // the same pattern, so a single one that touched a hidden step would show at the end, unless a
    // later edit undid it.
    for (const auto& edit : { StepEdits::clear, StepEdits::fill, StepEdits::invert, StepEdits::shiftLeft, StepEdits::shiftRight })
        p = edit (p);
    p = StepEdits::setLength (p, 9);
    // Compares from step 4 on only, since the first four were meant to change.
    EXPECT_EQ (text (p).substr (4), "#.3.#");

    // 32 is the longest pattern, so a longer request is cut to it.
    EXPECT_EQ (StepEdits::setLength (p, 99).length, 32);
}

TEST (StepEdits, RandomizeIsRepeatableWithASeedAndKeepsTheDownbeat)
{
    const auto start = StepPattern::full (32);
    // Two generators with one seed and a third with another: a and b must agree on their first
    // draw, c must not.
    juce::Random a (42), b (42), c (43);
    const auto first = StepEdits::randomize (start, a);
    EXPECT_EQ (first, StepEdits::randomize (start, b)) << "same seed, same steps";
    EXPECT_NE (first, StepEdits::randomize (start, c)) << "another seed, other steps";
    // By now a has moved on by one draw, so this also checks that randomize advances the generator
    // it is given.
    EXPECT_NE (first, StepEdits::randomize (first, a)) << "the next draw from the same generator differs";

    // Over many draws: the first step is always on, about half the steps are, some
    // are ghost notes in whole percent between 30 and 70 %, the rest at full level.
    juce::Random random (7);
    // 200 draws of 31 counted steps make 6200 samples. The seed is fixed, so the counts are the
    // same on every run.
    int on = 0, ghosts = 0, total = 0;
    for (int draw = 0; draw < 200; ++draw)
    {
        const auto p = StepEdits::randomize (start, random);
        EXPECT_TRUE (p.on[0]);
        // Starts at 1 because the first step is always on and would push the share upwards.
        for (size_t i = 1; i < 32; ++i, ++total)
        {
            on += p.on[i] ? 1 : 0;
            const auto level = p.levels[i];
            // Levels are counted for off steps as well, so the ghost share is taken over all
            // counted steps and not only over those that sound.
            if (level < 1.0f)
            {
                ++ghosts;
                EXPECT_GE (level, 0.3f);
                EXPECT_LE (level, 0.7f);
                // A whole percent survives the multiplication only to within float rounding, hence
                // the tolerant comparison.
                EXPECT_FLOAT_EQ (level * 100.0f, std::round (level * 100.0f));
            }
        }
    }
    // The tolerance allows 2790 to 3410 on steps out of 6200, far wider than the chance spread of
    // independent even draws, which is about 40 steps.
    EXPECT_NEAR (static_cast<double> (on) / total, 0.5, 0.05);
    EXPECT_NEAR (static_cast<double> (ghosts) / total, 0.3, 0.05);
}

TEST (StepEdits, FixedNamedPatternsAreTheStepsTheEngineOpens)
{
    // Stops before the random pattern, which has no fixed steps to compare; the last check expects
    // full steps under that index.
    for (int pattern = 0; pattern < GateEngine::kRandomPatternIndex; ++pattern)
    {
        GateEngine engine;
        engine.patternIndex = pattern;
        const auto named = StepEdits::namedPattern (pattern);
        EXPECT_EQ (named.length, GateEngine::kPatternLength);
        for (int position = 0; position < GateEngine::kPatternLength; ++position)
        {
            // Compares only open against shut, asking the engine itself, so a change to a pattern
            // on one side alone fails here.
            EXPECT_EQ (named.openingLevel (position) > 0.0f, engine.patternOpensAt (position)) << pattern << " at " << position;
            // Shut steps must carry full level too, so that toggling one on in the editor gives a
            // full step and not a silent one.
            EXPECT_EQ (named.levels[static_cast<size_t> (position)], 1.0f);
        }
    }
    EXPECT_EQ (StepEdits::namedPattern (GateEngine::kRandomPatternIndex), StepPattern::full());
}

// 0.806 becoming 81 tells rounding from truncation, which would give 80. Values outside 0..1 stop
// at the ends, and NaN becomes 0.
TEST (StepEdits, PercentRoundsAndClamps)
{
    EXPECT_EQ (StepEdits::percent (0.8f), 80);
    EXPECT_EQ (StepEdits::percent (0.806f), 81);
    EXPECT_EQ (StepEdits::percent (-2.0f), 0);
    EXPECT_EQ (StepEdits::percent (3.0f), 100);
    EXPECT_EQ (StepEdits::percent (std::nanf ("")), 0);
}

//==============================================================================
TEST (StepEditHistory, UndoesAndRedoesInOrderAndANewEditDropsTheRedos)
{
    StepEditHistory history;
    auto current = steps ("....");
    // seen[k] holds the steps after k edits, with the untouched start at index 0.
    std::vector<StepPattern> seen { current };

    for (int step = 0; step < 4; ++step)
    {
        const auto next = StepEdits::toggle (current, step);
        // The history is given both the state before and the state after, so record has to come
        // before current is replaced.
        history.record (current, next);
        current = next;
        seen.push_back (current);
    }
    EXPECT_EQ (text (current), "####");

    // The first undo must give seen[3], "###.", and the last seen[0], the empty start.
    for (int back = 3; back >= 0; --back)
    {
        const auto previous = history.undo (current);
        // ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE (previous.has_value());
        current = *previous;
        EXPECT_EQ (current, seen[static_cast<size_t> (back)]);
    }
    // With nothing left to undo the result is an empty optional, not the unchanged steps.
    EXPECT_FALSE (history.undo (current).has_value());

    const auto redone = history.redo (current);
    ASSERT_TRUE (redone.has_value());
    // Redo runs in the order of the edits, so the first one back is the first toggle.
    EXPECT_EQ (text (*redone), "#...");
    current = *redone;

    // Four undos and one redo leave three edits that could still be redone, so there is something
    // for the new edit to drop.
    history.record (current, StepEdits::fill (current));
    EXPECT_FALSE (history.canRedo()) << "a new edit clears what could be redone";

    // Nothing changed, nothing to undo.
    const auto depthBefore = history.getNumUndoable();
    history.record (current, current);
    EXPECT_EQ (history.getNumUndoable(), depthBefore);
}

TEST (StepEditHistory, UndoRedoComesBackToChangesMadeElsewhere)
{
    // A preset changed the steps after the last edit: undo goes back before the edit,
    // and redo returns to what was there when undo was asked, not to the edit.
    StepEditHistory history;
    const auto before = steps ("#...");
    const auto edited = steps ("##..");
    // Six steps long where the others have four, so the history has to bring back the length as
    // well as the steps.
    const auto elsewhere = steps ("#.#.#.");
    history.record (before, edited);

    // The optional is compared directly with a pattern, so an empty result fails the check instead
    // of being dereferenced.
    EXPECT_EQ (history.undo (elsewhere), before);
    EXPECT_EQ (history.redo (before), elsewhere);
}

TEST (StepEditHistory, KeepsItsDepthAndDropsTheOldestFirst)
{
    StepEditHistory history;
    ASSERT_GE (history.getDepth(), 100);

    auto current = StepPattern::full (32);
    std::vector<StepPattern> seen { current };
    const auto edits = history.getDepth() + 20;
    for (int i = 0; i < edits; ++i)
    {
        // Every edit has to be a real change, since an unchanged one isn't recorded. A step is
        // visited again after 32 edits, when i % 90 has moved on, so its new level differs from
        // its old one; the first visit goes from 100 % to 90 % at most.
        const auto next = StepEdits::setLevel (current, i % 32, static_cast<float> (i % 90 + 1) / 100.0f);
        history.record (current, next);
        current = next;
        seen.push_back (current);
    }
    EXPECT_EQ (history.getNumUndoable(), history.getDepth());

    int undone = 0;
    // Ends when undo returns an empty optional, so the count is what the history really gave back
    // and not what it reports.
    while (auto previous = history.undo (current))
    {
        current = *previous;
        ++undone;
    }
    EXPECT_EQ (undone, history.getDepth());
    // The index works out to 20: the first 20 edits were dropped, so the steps after them are the
    // oldest state that can be reached.
    EXPECT_EQ (current, seen[static_cast<size_t> (edits - history.getDepth())]) << "the oldest edits went first";

    // value() throws on an empty optional, so a missing redo fails the test here. After as many
    // redos as undos the last edit must be back.
    for (int i = 0; i < undone; ++i)
        current = history.redo (current).value();
    EXPECT_EQ (current, seen.back());
}
