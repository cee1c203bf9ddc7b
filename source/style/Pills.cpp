/*
 * Draws the rounded controls and the section panels around them, and turns mouse, keyboard and
 * assistive input into requests. The preset and choice pills report through callbacks their owner
 * sets; the others here that react to input are JUCE buttons, whose keys all pass through one
 * helper that triggers an ordinary click. State runs the other way: painting reads toggle state,
 * the chosen index or the preset text, and a request from the choice pill does not move its own
 * highlight until setChosen is called. Containers are hidden from assistive technology so that
 * their children are met directly.
 */
#include "Pills.h"

namespace
{
    juce::Font boldFont (float height)
    {
        return juce::Font (juce::FontOptions (height, juce::Font::bold));
    }

    // Only the size is clamped; x and y stay as given. Callers subtract insets from sizes that can
    // be zero before layout: a pill 0 wide, inset by 1 on both sides, asks for width -2 and gets
    // 0.
    juce::Rectangle<float> clampedRect (float x, float y, float w, float h)
    {
        return { x, y, std::max (w, 0.0f), std::max (h, 0.0f) };
    }

    /** An open chevron centred at (ax, midY); direction +1 points left, -1 right. */
    void strokeArrow (juce::Graphics& g, float ax, float midY, float direction)
    {
        // Multiplying by direction mirrors the x offsets, so one path serves both ends. At ax = 10
        // with +1 the line runs from x 11.6 to the tip at 8.4 and back to 11.6; with -1 the tip
        // lies at 11.6 instead.
        constexpr float halfWidth = 1.6f;
        constexpr float halfHeight = 4.0f;
        juce::Path arrow;
        arrow.startNewSubPath (ax + halfWidth * direction, midY - halfHeight);
        arrow.lineTo (ax - halfWidth * direction, midY);
        arrow.lineTo (ax + halfWidth * direction, midY + halfHeight);
        g.strokePath (arrow, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    /** Space presses a button as Return does (the framework's buttons only know Return). */
    bool pressedBySpaceOrReturn (juce::Button& button, const juce::KeyPress& key)
    {
        // Comparing a KeyPress with a bare key code matches only when no modifier is held, so
        // Ctrl+Space, for one, is not taken here.
        if (key == juce::KeyPress::spaceKey || key == juce::KeyPress::returnKey)
        {
            // triggerClick posts the click to the message loop, so onClick and any toggle happen
            // after this function has returned, not inside it.
            button.triggerClick();
            return true;
        }
        // False leaves the key unconsumed, so it can travel on to parent components.
        return false;
    }

    /** A handler that keeps a component out of what assistive technology reads, but not its children. */
    std::unique_ptr<juce::AccessibilityHandler> ignoredHandler (juce::Component& c)
    {
        return std::make_unique<juce::AccessibilityHandler> (c, juce::AccessibilityRole::ignored);
    }
}

//==============================================================================
PresetPillSegment::PresetPillSegment (const juce::String& title) : juce::Button (title)
{
    // The title is what a screen reader speaks. For the menu segment this is only a starting
    // value, since announcePreset replaces it.
    setTitle (title);
    // The pill itself takes the mouse: its zones, cursor and press-on-down stay as they are.
    setInterceptsMouseClicks (false, false);
}

bool PresetPillSegment::keyPressed (const juce::KeyPress& key)
{
    return pressedBySpaceOrReturn (*this, key);
}

//==============================================================================
PresetPill::PresetPill()
{
    const auto callIfSet = [] (const std::function<void()>& callback)
    {
        if (callback)
            callback();
    };
    // Each lambda reads the callback through this at click time, so an owner may assign or replace
    // onPrevious, onMenu and onNext after construction. The helper is captured by copy because it
    // is a local of the constructor.
    previousSegment.onClick = [this, callIfSet] { callIfSet (onPrevious); };
    menuSegment.onClick = [this, callIfSet] { callIfSet (onMenu); };
    nextSegment.onClick = [this, callIfSet] { callIfSet (onNext); };

    // Counting starts at 1 because JUCE takes a focus order of 0 as "none given". Tab then visits
    // the segments from left to right.
    auto order = 1;
    for (auto* segment : { &previousSegment, &menuSegment, &nextSegment })
    {
        segment->setExplicitFocusOrder (order++);
        addAndMakeVisible (*segment);
    }

    announcePreset ("Init", true);
}

// These bounds place the segments for keyboard focus and assistive technology; mouse presses are
// sorted by mouseDown instead. Were kArrowZone 20, a pill 100 wide would give 0 to 20, 80 to 100
// and 20 to 80 for the menu. Below two zones in width the menu shrinks to nothing and the arrows
// overlap.
void PresetPill::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    previousSegment.setBounds (0, 0, std::min (kArrowZone, w), h);
    nextSegment.setBounds (std::max (w - kArrowZone, 0), 0, std::min (kArrowZone, w), h);
    menuSegment.setBounds (kArrowZone, 0, std::max (w - 2 * kArrowZone, 0), h);
}

// Changes only the spoken title. The drawn text and its dimming come from presetText and
// presetMatches, which this leaves alone.
void PresetPill::announcePreset (const juce::String& name, bool matches)
{
    const auto title = "Presets: " + name + (matches ? juce::String() : juce::String (" (modified)"));
    // Returning on an unchanged title makes repeated calls cheap and keeps a screen reader from
    // announcing the same preset again.
    if (title == menuSegment.getTitle())
        return;

    menuSegment.setTitle (title);
    // There is no handler until the component is in a window, as during the constructor's call;
    // the title is stored all the same and read once a handler exists.
    if (auto* handler = menuSegment.getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
}

std::unique_ptr<juce::AccessibilityHandler> PresetPill::createAccessibilityHandler()
{
    return ignoredHandler (*this);
}

//==============================================================================
void PresetPill::mouseEnter (const juce::MouseEvent&)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

// Acts on the press, not the release, and calls the callbacks directly without going through the
// segments' onClick. The left zone is tested first, so it wins where a narrow pill makes the two
// arrow zones overlap.
void PresetPill::mouseDown (const juce::MouseEvent& e)
{
    const auto x = e.getPosition().x;
    const auto& callback = x < kArrowZone ? onPrevious
                         : x > getWidth() - kArrowZone ? onNext
                         : onMenu;
    if (callback)
        callback();
}

void PresetPill::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());

    g.setColour (Palette::surface);
    g.fillRoundedRectangle (clampedRect (0.0f, 0.0f, w, h), h / 2.0f);
    g.setColour (Palette::outline);
    // The half-pixel inset keeps the 1-pixel line, which is centred on its path, wholly inside the
    // bounds.
    g.drawRoundedRectangle (clampedRect (0.5f, 0.5f, w - 1.0f, h - 1.0f), h / 2.0f, 1.0f);

    g.setColour (Palette::accentLime);
    strokeArrow (g, 10.0f, h / 2.0f, 1.0f);
    strokeArrow (g, w - 10.0f, h / 2.0f, -1.0f);

    g.setFont (boldFont (9.5f));
    // A preset whose values no longer match is drawn dimmer, the visual counterpart of the
    // "(modified)" in the spoken title.
    g.setColour (Palette::textBright.withAlpha (presetMatches ? 1.0f : 0.72f));
    // The 18 pixels kept free at each end clear the arrows, whose strokes reach to 12.4 (10 + 1.6
    // + half the 1.6 line width).
    g.drawText (presetText, clampedRect (18.0f, 0.0f, w - 36.0f, h), juce::Justification::centred, false);
}

//==============================================================================
void SectionPanel::paint (juce::Graphics& g)
{
    // When the owner draws the surface through paintSurface, drawing it here as well would stack
    // two translucent fills: 0.72 twice comes to about 0.92 opacity, visibly darker than intended.
    if (! surfaceDrawnByOwner)
        paintSurface (g);
}

void SectionPanel::paintSurface (juce::Graphics& g) const
{
    constexpr float corner = 14.0f;
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());

    g.setColour (Palette::surface.withAlpha (0.72f));
    g.fillRoundedRectangle (clampedRect (0.0f, 0.0f, w, h), corner);
    g.setColour (accentColour.withAlpha (0.45f));
    g.drawRoundedRectangle (clampedRect (0.75f, 0.75f, w - 1.5f, h - 1.5f), corner, 1.5f);

    g.setColour (accentColour);
    g.setFont (boldFont (17.0f));
    // The title starts at 18 and its width is the panel's less 90, so the last 72 pixels stay free
    // of text. In a panel 200 wide it ends at 128, and a longer title gets an ellipsis.
    g.drawText (titleText, juce::Rectangle<int> (18, 10, std::max (getWidth() - 90, 0), 22), juce::Justification::centredLeft, true);
}

std::unique_ptr<juce::AccessibilityHandler> SectionPanel::createAccessibilityHandler()
{
    return ignoredHandler (*this);
}

//==============================================================================
void BypassPill::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool)
{
    const auto on = getToggleState();
    // Insetting by 1 leaves room for the 1.2-pixel border, which reaches 0.6 beyond this
    // rectangle.
    const auto r = clampedRect (1.0f, 1.0f, static_cast<float> (getWidth()) - 2.0f, static_cast<float> (getHeight()) - 2.0f);
    const auto corner = r.getHeight() / 2.0f;

    g.setColour (on ? Palette::accentYellow.withAlpha (0.9f) : Palette::surface);
    g.fillRoundedRectangle (r, corner);
    g.setColour (shouldDrawButtonAsHighlighted ? Palette::outline.brighter (0.3f) : Palette::outline);
    g.drawRoundedRectangle (r, corner, 1.2f);

    g.setColour (on ? Palette::surfaceDeep : Palette::textMuted);
    g.setFont (boldFont (10.0f));
    g.drawText ("BYPASS", getLocalBounds(), juce::Justification::centred, true);
}

bool BypassPill::keyPressed (const juce::KeyPress& key)
{
    return pressedBySpaceOrReturn (*this, key);
}

//==============================================================================
namespace
{
    /** The frame the ON and STEPS switches share: a tinted fill and an accent border
        when on, a plain one (brighter under the mouse) when off. Returns the pill's
        rectangle, the bounds inset by 1. */
    juce::Rectangle<float> paintSwitchFrame (juce::Graphics& g, const juce::Button& button, bool on,
                                             bool highlighted, juce::Colour accent)
    {
        const auto r = clampedRect (1.0f, 1.0f, static_cast<float> (button.getWidth()) - 2.0f,
                                    static_cast<float> (button.getHeight()) - 2.0f);
        const auto corner = r.getHeight() / 2.0f;

        g.setColour (on ? accent.withAlpha (0.22f) : Palette::surface.brighter (0.08f));
        g.fillRoundedRectangle (r, corner);

        // The border sits half a pixel further in than the fill, so even the 1.5-pixel line of the
        // on state stays within the component. The corner radius is still the fill's.
        const auto border = clampedRect (r.getX() + 0.5f, r.getY() + 0.5f, r.getWidth() - 1.0f, r.getHeight() - 1.0f);
        if (on)
        {
            g.setColour (accent);
            g.drawRoundedRectangle (border, corner, 1.5f);
        }
        else
        {
            g.setColour (highlighted ? Palette::outline.brighter (0.35f) : Palette::outline);
            g.drawRoundedRectangle (border, corner, 1.0f);
        }
        // Callers place their dot or bars from this rectangle, so it must stay the fill's and not
        // the slightly smaller border's.
        return r;
    }
}

void OnPill::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool)
{
    const auto on = getToggleState();
    const auto r = paintSwitchFrame (g, *this, on, shouldDrawButtonAsHighlighted, accentColour);

    // The dot scales with the pill: at height 20 the frame is 18 high and the dot about 6.1,
    // centred vertically.
    const auto dot = 0.34f * r.getHeight();
    g.setColour (on ? accentColour : Palette::textMuted.withAlpha (0.5f));
    g.fillEllipse (r.getX() + 5.0f, r.getY() + r.getHeight() / 2.0f - dot / 2.0f, dot, dot);

    g.setColour (on ? accentColour : Palette::textMuted);
    g.setFont (boldFont (9.0f));
    // The text area begins past the left rim and ends 1 pixel before the right edge (9 + width -
    // 10), which shifts the centred label to the right, away from the dot.
    const auto textX = static_cast<int> (r.getX()) + 8;
    g.drawText ("ON", juce::Rectangle<int> (textX, 0, std::max (getWidth() - 10, 0), getHeight()), juce::Justification::centred, true);
}

bool OnPill::keyPressed (const juce::KeyPress& key)
{
    return pressedBySpaceOrReturn (*this, key);
}

//==============================================================================
void StepsPill::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool)
{
    const auto on = getToggleState();
    const auto r = paintSwitchFrame (g, *this, on, shouldDrawButtonAsHighlighted, accentColour);

    // The mark: three bars of a step pattern, standing on a common line, where the
    // ON pill has its dot.
    constexpr float barWidth = 1.6f, barGap = 1.2f;
    const float heights[] = { 0.28f, 0.5f, 0.36f };
    // A quarter of the height below centre is where the tallest bar, half the height, comes out
    // centred. At height 20 the base is 14.5 and that bar spans 5.5 to 14.5. Changing the 0.5
    // above calls for changing this 0.25 too.
    const auto baseY = r.getCentreY() + 0.25f * r.getHeight();
    auto x = r.getX() + 5.0f;
    g.setColour (on ? accentColour : Palette::textMuted.withAlpha (0.5f));
    for (auto h : heights)
    {
        const auto barHeight = h * r.getHeight();
        g.fillRect (x, baseY - barHeight, barWidth, barHeight);
        // With the frame starting at x 1, the bars land at 6, 8.8 and 11.6.
        x += barWidth + barGap;
    }

    g.setColour (on ? accentColour : Palette::textMuted);
    g.setFont (boldFont (9.0f));
    const auto textX = static_cast<int> (r.getX()) + 11;
    g.drawText ("STEPS", juce::Rectangle<int> (textX, 0, std::max (getWidth() - 13, 0), getHeight()), juce::Justification::centred, true);
}

bool StepsPill::keyPressed (const juce::KeyPress& key)
{
    return pressedBySpaceOrReturn (*this, key);
}

//==============================================================================
ChoicePill::ChoicePill (const juce::StringArray& choiceTexts) : choices (choiceTexts)
{
    // At least one entry must exist: ask takes a remainder by the count, paint divides by it, and
    // the clamps need an upper limit of 0 or more. An empty list becomes one blank choice.
    if (choices.isEmpty())
        choices.add ({});
    setWantsKeyboardFocus (true);
}

// Shows a choice without calling onChoose, so an owner can answer a request with it and start no
// loop. Out-of-range indices are clamped: with three choices, 7 becomes 2 and -1 becomes 0.
void ChoicePill::setChosen (int index)
{
    const auto clamped = juce::jlimit (0, choices.size() - 1, index);
    if (clamped == chosen)
        return;

    chosen = clamped;
    repaint();
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

int ChoicePill::segmentAt (juce::Point<int> position) const
{
    if (! getLocalBounds().contains (position) || getWidth() <= 0)
        return -1;
    // Multiplying before dividing matters in integer arithmetic, as position.x / getWidth() alone
    // would be 0 everywhere. With three choices across 90 pixels, x 29 gives 87 / 90 = 0, x 30
    // gives 1 and x 89 gives 2.
    return juce::jlimit (0, choices.size() - 1, position.x * choices.size() / getWidth());
}

// Passes the wish to the owner and leaves chosen untouched; the pill looks the same until
// setChosen follows.
void ChoicePill::ask (int index)
{
    // The second remainder handles stepping back from the first choice, since -1 % 3 is -1 in C++:
    // adding 3 gives 2, the last one. Stepping past the end, 3, gives 0.
    if (onChoose)
        onChoose ((index % choices.size() + choices.size()) % choices.size());
}

void ChoicePill::mouseDown (const juce::MouseEvent& e)
{
    // Pressing the segment already chosen asks for nothing, so the owner gets no redundant request
    // from the mouse.
    if (const auto segment = segmentAt (e.getPosition()); segment >= 0 && segment != chosen)
        ask (segment);
}

// Space, Return and Right step forward and Left steps back, wrapping at both ends. These keys
// count as consumed even when no onChoose is set.
bool ChoicePill::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::spaceKey || key == juce::KeyPress::returnKey || key == juce::KeyPress::rightKey)
    {
        ask (chosen + 1);
        return true;
    }
    if (key == juce::KeyPress::leftKey)
    {
        ask (chosen - 1);
        return true;
    }
    return false;
}

void ChoicePill::paint (juce::Graphics& g)
{
    const auto r = clampedRect (0.5f, 0.5f, static_cast<float> (getWidth()) - 1.0f, static_cast<float> (getHeight()) - 1.0f);
    const auto corner = r.getHeight() / 2.0f;

    g.setColour (Palette::surface);
    g.fillRoundedRectangle (r, corner);

    // The chosen segment as its own small pill inside, tinted like an engaged switch.
    const auto segmentWidth = r.getWidth() / static_cast<float> (choices.size());
    // Each segment gives up 1.5 pixels per side, leaving a gap around the lit pill. At width 91
    // with three choices a segment is 30 wide, so choice 1 is lit from x 32 for 27 pixels.
    const auto lit = clampedRect (r.getX() + segmentWidth * static_cast<float> (chosen) + 1.5f, r.getY() + 1.5f,
                                  segmentWidth - 3.0f, r.getHeight() - 3.0f);
    g.setColour (accentColour.withAlpha (0.22f));
    g.fillRoundedRectangle (lit, lit.getHeight() / 2.0f);
    g.setColour (accentColour);
    g.drawRoundedRectangle (lit, lit.getHeight() / 2.0f, 1.2f);

    // Drawn after the lit segment so that the outer rim stays unbroken where the two come close.
    g.setColour (Palette::outline);
    g.drawRoundedRectangle (r, corner, 1.0f);

    g.setFont (boldFont (10.0f));
    for (int i = 0; i < choices.size(); ++i)
    {
        g.setColour (i == chosen ? accentColour : Palette::textMuted);
        g.drawText (choices[i], clampedRect (r.getX() + segmentWidth * static_cast<float> (i), 0.0f, segmentWidth,
                                             static_cast<float> (getHeight())),
                    juce::Justification::centred, true);
    }
}

std::unique_ptr<juce::AccessibilityHandler> ChoicePill::createAccessibilityHandler()
{
    // Lets assistive technology read the choice as text and set it by name. Being local to a
    // member function, it can reach the pill's private members, and its reference holds because
    // the component owns the handler that owns this object.
    struct ChosenText final : juce::AccessibilityTextValueInterface
    {
        explicit ChosenText (ChoicePill& p) : pill (p) {}
        bool isReadOnly() const override { return false; }
        juce::String getCurrentValueAsString() const override { return pill.choices[pill.chosen]; }
        void setValueAsString (const juce::String& text) override
        {
            // Matching ignores case and surrounding spaces, so " foo" finds a choice "Foo".
            // Unknown text is dropped, and a match goes through ask like any other input, leaving
            // the decision to the owner.
            if (const auto index = pill.choices.indexOf (text.trim(), true); index >= 0)
                pill.ask (index);
        }
        ChoicePill& pill;
    };

    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::button,
        juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [this] { ask (chosen + 1); }),
        juce::AccessibilityHandler::Interfaces { std::make_unique<ChosenText> (*this) });
}

//==============================================================================
MenuPill::MenuPill (const juce::String& buttonText) : juce::Button (buttonText)
{
    setTitle (buttonText);
}

void MenuPill::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const auto r = clampedRect (0.5f, 0.5f, w - 1.0f, h - 1.0f);

    g.setColour (Palette::surface);
    g.fillRoundedRectangle (r, r.getHeight() / 2.0f);
    g.setColour (shouldDrawButtonAsHighlighted ? Palette::outline.brighter (0.35f) : Palette::outline);
    g.drawRoundedRectangle (r, r.getHeight() / 2.0f, 1.0f);

    // A chevron pointing down at the right end, in the preset arrows' stroke.
    constexpr float halfWidth = 3.2f, halfHeight = 1.8f;
    // The chevron's centre is fixed 10 pixels from the right edge. In screen coordinates y grows
    // downwards, so the tip is the point at ay + halfHeight.
    const auto ax = w - 10.0f, ay = h / 2.0f;
    juce::Path chevron;
    chevron.startNewSubPath (ax - halfWidth, ay - halfHeight);
    chevron.lineTo (ax, ay + halfHeight);
    chevron.lineTo (ax + halfWidth, ay - halfHeight);
    g.setColour (Palette::accentLime);
    g.strokePath (chevron, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setColour (Palette::textBright);
    g.setFont (boldFont (10.0f));
    // The text runs from 8 to 16 pixels short of the right edge, just clear of the chevron's
    // stroke. At width 80 that is 8 to 64, with the chevron starting at 66.
    g.drawText (getButtonText(), clampedRect (8.0f, 0.0f, w - 24.0f, h), juce::Justification::centred, true);
}

bool MenuPill::keyPressed (const juce::KeyPress& key)
{
    return pressedBySpaceOrReturn (*this, key);
}
