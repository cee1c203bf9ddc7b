// The real editor on a real processor: children, layout and transforms at
// every scale, the scale rules, resizing, drawing checked at chosen pixels,
// and opening and closing it while audio runs.

#include <common/ParameterHelpers.h>
#include "EditorInspector.h"
#include <common/EditorOwnership.h>

#include <common/TestSupport.h>
#include <style/Palette.h>

#include <gtest/gtest.h>

#include <thread>

namespace
{
    // Hands the editor to an EditorPtr, which owns it from then on. JUCE returns the editor
    // already open if there is one, so a second call for the same processor while its window is
    // open would give one editor two owners. The cast yields null for an editor of another type.
    EditorPtr<TeskAudioProcessorEditor> openEditor (TeskAudioProcessor& p)
    {
        return EditorPtr<TeskAudioProcessorEditor> (dynamic_cast<TeskAudioProcessorEditor*> (p.createEditorIfNeeded()));
    }

    juce::Image snapshot (juce::Component& c)
    {
        // At scale 1 one image pixel is one component unit, so the tests can use window
        // coordinates directly as pixel coordinates.
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }

    /** Distance between two colours in their largest channel. */
    int colourDistance (juce::Colour a, juce::Colour b)
    {
        // The channels are 8-bit and are promoted to int before the subtraction, so a difference
        // can go negative and std::abs sees the true distance. Alpha is not compared.
        return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()) });
    }

    bool sameImage (const juce::Image& a, const juce::Image& b)
    {
        // The size is compared first, because the loops below use the bounds of a to read b as
        // well.
        if (a.getBounds() != b.getBounds())
            return false;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }


    // Fixture for tests that open a window: the presets folder is wiped before the test, and the
    // message loop runs for a moment after it. The editors are locals of the test body, so they
    // are already closed when TearDown runs.
    class Editor : public ::testing::Test
    {
    protected:
        void SetUp() override { wipeInsideTestHome (TeskAudioProcessor::getPresetsFolder()); }
        // Lets messages the closed editors left in the queue run now, not in the middle of the
        // next test.
        void TearDown() override { pumpMessages (5); }
    };
}

//==============================================================================
TEST_F (Editor, ChildrenAreBuiltInTheirZOrderUnderTheRightParents)
{
    // Declared before the editor, so it is destroyed after it. An editor refers to its processor
    // for as long as it lives, and the other tests keep the same order.
    TeskAudioProcessor p;
    auto editor = openEditor (p);
    ASSERT_NE (editor, nullptr);
    TeskEditorInspector inspect { *editor };

    const auto editorChildren = inspect.editorChildrenInOrder();
    // The count is asserted before the loop: a child missing from the expected list would
    // otherwise go unnoticed, since the loop compares just the listed ones.
    ASSERT_EQ (editor->getNumChildComponents(), static_cast<int> (editorChildren.size()));
    for (size_t i = 0; i < editorChildren.size(); ++i)
        EXPECT_EQ (editor->getChildComponent (static_cast<int> (i)), editorChildren[i]) << "editor child " << i;

    const auto panelChildren = inspect.panelChildrenInOrder();
    ASSERT_EQ (inspect.sectionPanel().getNumChildComponents(), static_cast<int> (panelChildren.size()));
    for (size_t i = 0; i < panelChildren.size(); ++i)
        EXPECT_EQ (inspect.sectionPanel().getChildComponent (static_cast<int> (i)), panelChildren[i]) << "panel child " << i;

    EXPECT_EQ (inspect.sectionPanel().titleText, "TESK");
    // Both flags start as true, so the expectations below hold only if the call really writes
    // false into them.
    bool clicks = true, childClicks = true;
    inspect.mascot().getInterceptsMouseClicks (clicks, childClicks);
    EXPECT_FALSE (clicks);
    EXPECT_FALSE (childClicks);
    // A click must not flip the pill by itself. Its state follows the bypass parameter, and a
    // button that also toggled itself could disagree with it.
    EXPECT_FALSE (inspect.onPill().getClickingTogglesState());
    EXPECT_TRUE (inspect.cornerResizer()->isAlwaysOnTop());
    EXPECT_TRUE (editor->isOpaque());
    // A child without a look-and-feel of its own takes its parent's, so equal addresses show that
    // the knob draws with the editor's.
    EXPECT_EQ (&editor->getLookAndFeel(), &inspect.shapeKnob().getLookAndFeel());

    EXPECT_EQ (inspect.rateBox().getNumItems(), 11);
    EXPECT_EQ (inspect.rateBox().getItemText (2), "1/4");
    // List position and item ID differ on purpose of the list order: "1/4" is third in the list
    // but has ID 1. JUCE reserves ID 0 for no selection, so IDs start at 1.
    EXPECT_EQ (inspect.rateBox().getItemId (2), 1) << "rate's own choices keep their item IDs";
    EXPECT_EQ (inspect.patternBox().getItemText (2), "3-3-2");
    EXPECT_EQ (inspect.rateBox().getText(), "1/8") << "attached to rate";
    EXPECT_EQ (inspect.gainKnob().getValue(), 0.0);
    EXPECT_EQ (inspect.gainKnob().getMinimum(), -24.0);
    EXPECT_EQ (inspect.shapeKnob().findColour (juce::Slider::rotarySliderFillColourId), Palette::accentLime);
    EXPECT_EQ (inspect.mixKnob().findColour (juce::Slider::rotarySliderFillColourId), Palette::textBright);
}

TEST_F (Editor, EveryChildSitsAtItsDesignBoundsAndScalesByTransform)
{
    for (auto scale : { 0.6f, 1.0f, 1.3f })
    {
        SCOPED_TRACE ("scale " + std::to_string (scale));
        TeskAudioProcessor p;
        // Set before opening, because the window takes its starting size from this stored value.
        p.uiScale = scale;
        auto editor = openEditor (p);
        TeskEditorInspector inspect { *editor };

        for (const auto& [component, bounds] : inspect.fixedLayout())
            EXPECT_EQ (component->getBounds(), bounds) << component->getParentComponent();

        // Whole pixels: the window is round(scale x 558) wide and the scale is that width's ratio.
        const auto width = juce::roundToInt (scale * 558.0f);
        EXPECT_EQ (editor->getWidth(), width);
        // The rounding matters: 0.6 asks for 334.8, the window gets 335, and the scale becomes 335
        // / 558 = 0.60036. At 1.3 it is 725 / 558 = 1.29928. Comparing transforms with the
        // requested scale would fail.
        const auto s = static_cast<float> (width) / 558.0f;

        for (auto* child : inspect.editorChildrenInOrder())
        {
            // The resizer is laid out in real window pixels and keeps its 16 x 16 size at each
            // scale, so it has no scaling transform. It is checked separately below.
            if (child == inspect.cornerResizer())
                continue;
            const auto t = child->getTransform();
            EXPECT_FLOAT_EQ (t.mat00, s);
            EXPECT_FLOAT_EQ (t.mat11, s);
            // mat01 and mat10 would shear the child, mat02 and mat12 would shift it. Zero in all
            // four leaves a pure scaling about the window's top-left corner.
            for (auto offDiagonal : { t.mat01, t.mat10, t.mat02, t.mat12 })
                EXPECT_FLOAT_EQ (offDiagonal, 0.0f);
        }
        // JUCE applies a parent's transform to its children too. A second transform here would
        // scale twice, giving 0.36 where 0.6 is wanted.
        for (auto* child : inspect.panelChildrenInOrder())
            EXPECT_TRUE (child->getTransform().isIdentity()) << "panel children inherit the panel's transform";

        EXPECT_TRUE (inspect.cornerResizer()->getTransform().isIdentity());
        EXPECT_EQ (inspect.cornerResizer()->getBounds(),
                   juce::Rectangle<int> (editor->getWidth() - 16, editor->getHeight() - 16, 16, 16));
        EXPECT_FLOAT_EQ (editor->getCurrentScale(), TeskAudioProcessorEditor::scaleForWidth (editor->getWidth()));
    }
}

TEST_F (Editor, ControlGridFollowsItsFormula)
{
    // A parent of another width, to check the arithmetic rather than the table alone:
    // 5 controls in 2 columns, the last row holding one item across the whole width.
    juce::Component parent;
    // The odd width makes the divisions round down: (301 - 20) / 2 is 140.5 and becomes 140.
    parent.setSize (301, 400);
    juce::Slider k0, k1, k3;
    juce::ComboBox b2, b4;
    juce::Label n[5], v[5];
    // The four numbers at the end are the columns, the top of the first row, the row pitch and the
    // knob size, as the expected bounds below show.
    TeskAudioProcessorEditor::layoutControlGrid (parent, { &k0, &k1, &b2, &k3, &b4 },
                                                 { &n[0], &n[1], &n[2], &n[3], &n[4] },
                                                 { &v[0], &v[1], &v[2], &v[3], &v[4] }, 2, 10, 50, 30);

    // cell = (301 - 20) / 2 = 140 in full rows; 281 in the last row of one.
    EXPECT_EQ (n[0].getBounds(), juce::Rectangle<int> (4, 10, 152, 13));
    // The first cell starts at x = 10 and is 140 wide, so its centre is 80 and the 30-pixel knob
    // starts at 65. Vertically it sits 15 below the row's top: 10 + 15 = 25.
    EXPECT_EQ (k0.getBounds(), juce::Rectangle<int> (65, 25, 30, 30));
    EXPECT_EQ (v[0].getBounds(), juce::Rectangle<int> (4, 57, 152, 12));
    // One cell further right: 10 + 140 + 70 - 15 = 205.
    EXPECT_EQ (k1.getBounds(), juce::Rectangle<int> (205, 25, 30, 30));
    EXPECT_EQ (b2.getBounds(), juce::Rectangle<int> (36, 79, 88, 22));     // 10 + 70 - 44, 60 + 4 + 15
    EXPECT_EQ (b4.getBounds(), juce::Rectangle<int> (106, 129, 88, 22));   // 10 + 140 - 44
    // The third row starts at 10 + 2 x 50 = 110. The label reaches 6 pixels past its cell on both
    // sides: 10 - 6 = 4 and 281 + 12 = 293.
    EXPECT_EQ (n[4].getBounds(), juce::Rectangle<int> (4, 110, 293, 13));
}

TEST_F (Editor, ScaleComesFromTheWidthAndIsStored)
{
    struct Case { int width; float scale; };
    // The first and last widths lie outside the limits: 300 / 558 is 0.54 and is raised to 0.6,
    // 800 / 558 is 1.43 and is lowered to 1.3. The widths between them give their plain ratio.
    const Case cases[] = { { 300, 0.6f }, { 335, 335.0f / 558.0f }, { 446, 446.0f / 558.0f }, { 558, 1.0f }, { 725, 725.0f / 558.0f }, { 800, 1.3f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (TeskAudioProcessorEditor::scaleForWidth (c.width), c.scale) << c.width;

    TeskAudioProcessor p;
    p.uiScale = 0.8f;
    {
        auto editor = openEditor (p);
        // 0.8 x 558 = 446.4 becomes 446, and 0.8 x 502 = 401.6 becomes 402.
        EXPECT_EQ (editor->getWidth(), 446);
        EXPECT_EQ (editor->getHeight(), 402);
        // Opening writes the scale of the rounded width back, 0.79928 in place of 0.8. The second
        // opening starts from that value and must land on 446 again, so the size does not creep
        // from one opening to the next.
        EXPECT_FLOAT_EQ (p.uiScale.load(), 446.0f / 558.0f);
    }
    {
        auto editor = openEditor (p);
        EXPECT_EQ (editor->getWidth(), 446) << "reopens at the stored size";
    }

    struct Open { float stored; int w, h; };
    // The limits round in different directions: 0.6 gives 334.8 x 301.2 and so 335 x 301, while
    // 1.3 gives 725.4 x 652.6 and so 725 x 653. These are also the constrainer's limits in the
    // next test.
    for (const auto& o : { Open { 1.0f, 558, 502 }, Open { 0.6f, 335, 301 }, Open { 1.3f, 725, 653 } })
    {
        TeskAudioProcessor q;
        q.uiScale = o.stored;
        auto editor = openEditor (q);
        EXPECT_EQ (editor->getWidth(), o.w) << o.stored;
        EXPECT_EQ (editor->getHeight(), o.h) << o.stored;
    }
}

TEST_F (Editor, ResizingKeepsTheAspectRatioAndLimits)
{
    TeskAudioProcessor p;
    auto editor = openEditor (p);
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 558.0 / 502.0);
    EXPECT_EQ (constrainer->getMinimumWidth(), 335);
    EXPECT_EQ (constrainer->getMinimumHeight(), 301);
    EXPECT_EQ (constrainer->getMaximumWidth(), 725);
    EXPECT_EQ (constrainer->getMaximumHeight(), 653);

    // What a corner drag asks for: the constrainer bends it into the limits and the ratio.
    for (const auto& wanted : { juce::Rectangle<int> (0, 0, 640, 500), juce::Rectangle<int> (0, 0, 100, 90),
                                juce::Rectangle<int> (0, 0, 2000, 1900), juce::Rectangle<int> (0, 0, 700, 630) })
    {
        // The four flags say which edges are being dragged: top, left, bottom, right. Setting the
        // last two stands for a drag of the bottom-right corner, where the top-left stays put.
        constrainer->setBoundsForComponent (editor.get(), wanted, false, false, true, true);
        const auto w = editor->getWidth(), h = editor->getHeight();
        EXPECT_GE (w, 335); EXPECT_LE (w, 725);
        EXPECT_GE (h, 301); EXPECT_LE (h, 653);
        // Whole pixels cannot hold the ratio exactly. At the smallest size, one pixel of height
        // changes it from 1.113 to 1.109, well inside the tolerance.
        EXPECT_NEAR (static_cast<double> (w) / h, 558.0 / 502.0, 0.01) << w << " x " << h;
        // Resizing, like opening, must store the scale that belongs to the new width.
        EXPECT_FLOAT_EQ (p.uiScale.load(), TeskAudioProcessorEditor::scaleForWidth (w));
        TeskEditorInspector inspect { *editor };
        EXPECT_EQ (inspect.cornerResizer()->getBounds(), juce::Rectangle<int> (w - 16, h - 16, 16, 16));
    }
}

TEST_F (Editor, OpeningInstallsFactoryPresetsAndListsThem)
{
    TeskAudioProcessor p;
    auto editor = openEditor (p);
    TeskEditorInspector inspect { *editor };
    EXPECT_TRUE (TeskAudioProcessor::getPresetsFolder().getChildFile (".factory-v1").existsAsFile());
    // Both counts are 11 because the folder was wiped in SetUp: with no user presets, the list
    // holds the factory entries alone.
    EXPECT_EQ (inspect.numFactoryPresets(), 11);
    EXPECT_EQ (inspect.presetFiles().size(), 11);
    EXPECT_EQ (inspect.presetFiles()[0].getFileName(), "Init.xml");
}

//==============================================================================
TEST_F (Editor, BackgroundIsADeterministicGradientWithSpeckles)
{
    TeskAudioProcessor a, b;
    auto first = openEditor (a);
    auto second = openEditor (b);
    // Taken before the second picture of the same editor, so the comparisons below can tell a
    // repaint that changes something from one that does not.
    const auto imageA = snapshot (*first);

    // Gradient ends: the left edge at the top and bottom (speckles are faint).
    EXPECT_LE (colourDistance (imageA.getPixelAt (1, 1), Palette::backgroundTop), 3);
    // x = 1 lies left of both panels, which begin at x = 14, so the background itself is sampled.
    // y = 500 is next to the last row of a 502-pixel window.
    EXPECT_LE (colourDistance (imageA.getPixelAt (1, 500), Palette::backgroundBottom), 3);

    // Two paints of one editor and two instances give the same picture.
    EXPECT_TRUE (sameImage (imageA, snapshot (*first)));
    EXPECT_TRUE (sameImage (imageA, snapshot (*second)));

    // The first speckle of the seeded sequence tints the background where it falls.
    juce::Random seeded (1234);
    // The random sequence has to be drawn in the same order as the painting draws it: x, y,
    // diameter, colour, alpha. The declarators of one declaration are evaluated left to right, so
    // this line keeps that order. The diameter falls between 1.5 and 4.
    const auto x = seeded.nextFloat() * 558.0f, y = seeded.nextFloat() * 502.0f, d = seeded.nextFloat() * 2.5f + 1.5f;
    const auto k = seeded.nextInt (3);
    // Between 0.04 and 0.11, so a speckle is a faint tint and not a solid dot.
    const auto alpha = seeded.nextFloat() * 0.07f + 0.04f;
    // x and y are the top-left corner of the speckle's square, so half the diameter leads to its
    // centre, the pixel least affected by the blended edge.
    const auto centre = juce::Point<int> (juce::roundToInt (x + d / 2), juce::roundToInt (y + d / 2));
    const auto tint = k == 0 ? Palette::accentLime : k == 1 ? Palette::accentPink : Palette::accentViolet;
    // The gradient runs vertically over the full 502 pixels, so the colour beneath the speckle
    // depends on y alone.
    const auto background = juce::Colour (Palette::backgroundTop).interpolatedWith (Palette::backgroundBottom, static_cast<float> (centre.y) / 502.0f);
    const auto expected = background.overlaidWith (tint.withAlpha (alpha));
    const auto underAPanel = juce::Rectangle<int> (14, 58, 530, 330).contains (centre) || juce::Rectangle<int> (14, 400, 530, 88).contains (centre);
    // The two panels cover the background, so a speckle beneath either one cannot be compared with
    // this colour.
    if (! underAPanel)
    {
        EXPECT_LE (colourDistance (imageA.getPixelAt (centre.x, centre.y), expected), 6) << centre.toString();
    }
}

TEST_F (Editor, AResizedWindowPaintsExactlyLikeOneOpenedAtThatSize)
{
    // The window keeps what it paints itself as an image per size: after resizing,
    // and after painting again, it must match a window that was opened at that size.
    TeskAudioProcessor p;
    auto editor = openEditor (p);
    // Paints once at the opening size, so an image of that size can already exist when the window
    // is resized. One wrongly reused afterwards would show up in the comparisons.
    snapshot (*editor);

    for (const auto scale : { 1.3f, 0.6f, 0.8f, 1.0f })
    {
        // The same rounding as on opening, for example 725 x 653 at 1.3, so both windows have
        // equal pixel sizes. sameImage fails on a difference in size alone.
        editor->setSize (juce::roundToInt (558.0f * scale), juce::roundToInt (502.0f * scale));
        const auto resized = snapshot (*editor);

        TeskAudioProcessor q;
        q.uiScale = scale;
        auto fresh = openEditor (q);
        EXPECT_TRUE (sameImage (resized, snapshot (*fresh))) << scale;
        // A second paint without a size change must match the first one, which covers painting
        // from an image that is already there.
        EXPECT_TRUE (sameImage (resized, snapshot (*editor))) << scale;
    }

    // The panel's surface is part of that image only while the panel is not dimmed.
    // (Each window gets as many ticks, so the mascot stands the same in both.)
    int ticks = 0;
    // Bypass goes on, off and on again, so the panel changes between dimmed and undimmed in both
    // directions. The loop above ended at scale 1, so the window has the size a new one opens at.
    for (const auto bypassed : { 1.0f, 0.0f, 1.0f })
    {
        setRaw (p, "bypass", bypassed);
        // The tick carries the new bypass value to the panel, so it has to come before the
        // snapshot.
        TeskEditorInspector { *editor }.tick();
        ++ticks;
        const auto toggled = snapshot (*editor);

        TeskAudioProcessor q;
        setRaw (q, "bypass", bypassed);
        auto fresh = openEditor (q);
        // The fresh window catches up on ticks: in the third pass the old one has had three, so
        // this one gets three as well.
        for (int t = 0; t < ticks; ++t)
            TeskEditorInspector { *fresh }.tick();
        EXPECT_TRUE (sameImage (toggled, snapshot (*fresh))) << "bypass " << bypassed;
    }
}

TEST_F (Editor, KnobValueArcTurnsLimeAtItsMaximum)
{
    // SHAPE knob: panel (246, 203, 38, 38) + panel origin (14, 58): centre (279, 280), r = 16.
    // The 3 o'clock point of the track lies on the value arc only when the value passed it.
    const juce::Point<int> onTrack (279 + juce::roundToInt (0.92f * 16.0f), 280);

    TeskAudioProcessor full, empty;
    // The extremes decide the pixel: at 1 the arc has passed the 3 o'clock point, at 0 it has not
    // reached it. The point itself is 279 + round(14.72) = 294, at the height of the centre.
    setRaw (full, "shape", 1.0f);
    setRaw (empty, "shape", 0.0f);
    auto fullEditor = openEditor (full);
    auto emptyEditor = openEditor (empty);

    EXPECT_LE (colourDistance (snapshot (*fullEditor).getPixelAt (onTrack.x, onTrack.y), Palette::accentLime), 40);
    EXPECT_LE (colourDistance (snapshot (*emptyEditor).getPixelAt (onTrack.x, onTrack.y), Palette::knobTrack), 40);
}

TEST_F (Editor, BypassPillFillsYellowWhenEngaged)
{
    TeskAudioProcessor on, off;
    setRaw (on, "bypass", 1.0f);
    auto onEditor = openEditor (on);
    auto offEditor = openEditor (off);
    // The pill covers x 440 to 524 and y 431 to 457, so this is 12 pixels in from the left at
    // mid-height.
    const juce::Point<int> inPill (452, 444);   // left end of the pill, clear of its text

    // The fill is yellow at 0.9 over the surface at 0.72. The mix stays slightly transparent,
    // which does not disturb the comparison because colourDistance ignores alpha.
    const auto engaged = Palette::surface.withAlpha (0.72f).overlaidWith (Palette::accentYellow.withAlpha (0.9f));
    EXPECT_LE (colourDistance (snapshot (*onEditor).getPixelAt (inPill.x, inPill.y), engaged), 30);
    EXPECT_LE (colourDistance (snapshot (*offEditor).getPixelAt (inPill.x, inPill.y), Palette::surface), 12);
}

//==============================================================================
TEST (PresetPill, PressesGoToTheirZones)
{
    struct Case { int width; int x; bool right; const char* expected; };
    // The arrows take 20 pixels at each end: with a width of 210, x = 19 is still previous, 191 is
    // already next, and 20 to 190 is the menu. In a 30-pixel pill the two zones overlap, and
    // previous wins: 11 and 19 go to previous, 20 to next. The button makes no difference.
    const Case cases[] = {
        { 210, 0, false, "previous" }, { 210, 19, false, "previous" }, { 210, 20, false, "menu" },
        { 210, 190, false, "menu" }, { 210, 191, false, "next" }, { 210, 209, false, "next" },
        { 210, 19, true, "previous" }, { 210, 100, true, "menu" }, { 210, 200, true, "next" },
        { 30, 19, false, "previous" }, { 30, 20, false, "next" }, { 30, 11, false, "previous" },
    };

    for (const auto& c : cases)
    {
        PresetPill pill;
        pill.setSize (c.width, 24);
        // The callbacks append to this string, so a press that fired two of them would read
        // "previousmenu" and fail, where a plain assignment would hide the first.
        juce::String called;
        pill.onPrevious = [&] { called += "previous"; };
        pill.onNext = [&] { called += "next"; };
        pill.onMenu = [&] { called += "menu"; };

        const auto mods = c.right ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier;
        const juce::Point<float> position (static_cast<float> (c.x), 12.0f);
        // The event is built by hand and passed straight to mouseDown, with the pill as both the
        // event's component and its originator, so its position is in the pill's own coordinates.
        const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys (mods),
                                      0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &pill, &pill, juce::Time::getCurrentTime(),
                                      position, juce::Time::getCurrentTime(), 1, false);
        pill.mouseDown (event);
        EXPECT_EQ (called, c.expected) << "width " << c.width << ", x " << c.x << (c.right ? ", right button" : "");
    }

    PresetPill silent;
    silent.setSize (210, 24);
    // x = 5 lies in the previous zone, so the press reaches the point where onPrevious would be
    // called. Calling an empty std::function throws, so an unset callback has to be skipped.
    const juce::MouseEvent press (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f }, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                  &silent, &silent, juce::Time(), { 5.0f, 5.0f }, juce::Time(), 1, false);
    silent.mouseDown (press);       // no callbacks set: nothing happens
}

TEST (PresetPill, ModifiedPresetNameIsDimmed)
{
    // Returns the brightest pixel of the name, from 0 to 255. The maximum stands for the text
    // colour itself, since the edges of the letters are blended and darker.
    const auto brightestText = [] (bool matches)
    {
        PresetPill pill;
        pill.setSize (210, 24);
        pill.presetText = "MACHINE GUN";
        pill.presetMatches = matches;
        const auto image = pill.createComponentSnapshot (pill.getLocalBounds(), true, 1.0f);
        int best = 0;
        // x from 40 to 169 stays clear of the 20-pixel arrow zones, so a bright arrow cannot be
        // taken for the name.
        for (int y = 0; y < 24; ++y)
            for (int x = 40; x < 170; ++x)
                best = std::max (best, static_cast<int> (image.getPixelAt (x, y).getBrightness() * 255.0f));
        return best;
    };

    const auto full = brightestText (true);
    const auto dimmed = brightestText (false);
    // The first limit shows that bright text was found at all. Without it, a pill that drew no
    // name could not be told from one that dims it.
    EXPECT_GT (full, 200);
    EXPECT_LT (dimmed, full - 30);
}

//==============================================================================
TEST_F (Editor, OpeningAndClosingWhileAudioRunsLeavesNothingBehind)
{
    TeskAudioProcessor p;
    // Must come before the audio thread starts, because JUCE requires a processor to be prepared
    // before processBlock is called.
    p.prepareToPlay (48000.0, 256);
    // Shared by both threads and therefore atomic: this thread sets it and the audio thread reads
    // it before each block.
    std::atomic<bool> stop { false };

    std::thread audio ([&]
    {
        // The buffers belong to the audio thread alone, so the processor is the one object both
        // threads work on.
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (! stop)
        {
            buffer.clear();
            p.processBlock (buffer, midi);
        }
    });

    // Each pass opens an editor, resizes it (widths 400 to 595), paints it and closes it at the
    // closing brace, while blocks keep running on the other thread.
    for (int i = 0; i < 40; ++i)
    {
        auto editor = openEditor (p);
        ASSERT_NE (editor, nullptr);
        editor->setSize (400 + i * 5, 300);
        snapshot (*editor);
        // Gives timers and queued messages a chance to run while the editor is open, so closing
        // happens with its asynchronous work under way.
        pumpMessages (1);
    }

    // Set before join(), which would otherwise wait for a loop that does not end.
    stop = true;
    audio.join();
    // Closing an editor has to tell the processor. A pointer left behind would be returned by the
    // next createEditorIfNeeded() as if the window still existed.
    EXPECT_EQ (p.getActiveEditor(), nullptr);
    EXPECT_GE (p.uiScale.load(), 0.6f);
}
