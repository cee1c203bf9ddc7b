/*
 * Draws the rounded pill controls and the titled panel, and turns mouse and key presses on them
 * into callbacks. The preset pill has two input paths to the same three callbacks: mouseDown picks
 * one by x position, while the keyboard and assistive technology reach it through three invisible
 * child buttons laid over the zones. The toggle pills share one key handler with those buttons and
 * read their toggle state afresh at each paint. Drawing goes through a rectangle helper that keeps
 * very small components from producing negative sizes.
 */
#include "Pills.h"

namespace
{
    juce::Font boldFont (float height)
    {
        return juce::Font (juce::FontOptions (height, juce::Font::bold));
    }

    // Insets can exceed a tiny component's size: a pill 30 wide asks for a text area of 30 - 36 =
    // -6, which becomes 0 here.
    juce::Rectangle<float> clampedRect (float x, float y, float w, float h)
    {
        return { x, y, std::max (w, 0.0f), std::max (h, 0.0f) };
    }

    /** An open chevron centred at (ax, midY); direction +1 points left, -1 right. */
    void strokeArrow (juce::Graphics& g, float ax, float midY, float direction)
    {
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
        // Comparing with a bare key code matches only when no modifier is held, so Shift+Space
        // falls through to false and stays available to other key handlers.
        if (key == juce::KeyPress::spaceKey || key == juce::KeyPress::returnKey)
        {
            // The click is posted as a message, so onClick runs after this handler has returned,
            // not inside it.
            button.triggerClick();
            return true;
        }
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
    // Captured by copy below because this local is gone once the constructor ends. The
    // std::function members are read through this at click time, so an owner may assign or replace
    // them after construction, and an unset one is skipped.
    const auto callIfSet = [] (const std::function<void()>& callback)
    {
        if (callback)
            callback();
    };
    previousSegment.onClick = [this, callIfSet] { callIfSet (onPrevious); };
    menuSegment.onClick = [this, callIfSet] { callIfSet (onMenu); };
    nextSegment.onClick = [this, callIfSet] { callIfSet (onNext); };

    // Starts at 1 because a focus order of 0 means that none was set.
    auto order = 1;
    for (auto* segment : { &previousSegment, &menuSegment, &nextSegment })
    {
        segment->setExplicitFocusOrder (order++);
        addAndMakeVisible (*segment);
    }

    // Replaces the plain "Presets" title, so the middle button names a preset before the owner's
    // first announcement.
    announcePreset ("Init", true);
}

void PresetPill::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    // At width 120 the buttons cover 0-20, 20-100 and 100-120. Below 40 the menu button shrinks to
    // zero width and the arrow zones overlap, with the clamps keeping every width at zero or more.
    previousSegment.setBounds (0, 0, std::min (kArrowZone, w), h);
    nextSegment.setBounds (std::max (w - kArrowZone, 0), 0, std::min (kArrowZone, w), h);
    menuSegment.setBounds (kArrowZone, 0, std::max (w - 2 * kArrowZone, 0), h);
}

void PresetPill::announcePreset (const juce::String& name, bool matches)
{
    const auto title = "Presets: " + name + (matches ? juce::String() : juce::String (" (modified)"));
    // An unchanged title returns early, so repeated calls with the same state don't make a screen
    // reader announce it again.
    if (title == menuSegment.getTitle())
        return;

    menuSegment.setTitle (title);
    // The handler can be null, for instance while the pill is not on screen; the new title is
    // stored by then and is read later.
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

void PresetPill::mouseDown (const juce::MouseEvent& e)
{
    const auto x = e.getPosition().x;
    // At width 120, x = 19 is previous, 20 to 100 is the menu and 101 is next. The left test comes
    // first, so previous wins where the zones overlap on a narrow pill.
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
    // Inset by half the 1 px line so the whole stroke falls inside the component and isn't
    // clipped.
    g.drawRoundedRectangle (clampedRect (0.5f, 0.5f, w - 1.0f, h - 1.0f), h / 2.0f, 1.0f);

    g.setColour (Palette::accentLime);
    // The arrows sit at 10 px from each end, the middle of a 20 px click zone; a change to
    // kArrowZone needs these offsets and the text inset below changed too.
    strokeArrow (g, 10.0f, h / 2.0f, 1.0f);
    strokeArrow (g, w - 10.0f, h / 2.0f, -1.0f);

    g.setFont (boldFont (9.5f));
    g.setColour (Palette::textBright.withAlpha (presetMatches ? 1.0f : 0.72f));
    g.drawText (presetText, clampedRect (18.0f, 0.0f, w - 36.0f, h), juce::Justification::centred, false);
}

//==============================================================================
void SectionPanel::paint (juce::Graphics& g)
{
    if (! surfaceDrawnByOwner)
        paintSurface (g);
}

// Draws from (0, 0) in panel coordinates, so an owner calling it directly must first move the
// graphics origin to the panel's top left corner.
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
    // The title starts at 18 and stops 72 px short of the right edge: at width 300 it spans 18 to
    // 228, and a longer one ends in an ellipsis.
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
    // The 1 px margin leaves room for the outline, whose 1.2 px stroke reaches 0.6 px beyond this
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
void OnPill::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool)
{
    const auto on = getToggleState();
    const auto r = clampedRect (1.0f, 1.0f, static_cast<float> (getWidth()) - 2.0f, static_cast<float> (getHeight()) - 2.0f);
    const auto corner = r.getHeight() / 2.0f;

    g.setColour (on ? accentColour.withAlpha (0.22f) : Palette::surface.brighter (0.08f));
    g.fillRoundedRectangle (r, corner);

    // Half a pixel further in than the fill, so the 1 px off border ends exactly at the fill's
    // edge; the 1.5 px on border reaches 0.25 px past it.
    const auto border = clampedRect (r.getX() + 0.5f, r.getY() + 0.5f, r.getWidth() - 1.0f, r.getHeight() - 1.0f);
    if (on)
    {
        g.setColour (accentColour);
        g.drawRoundedRectangle (border, corner, 1.5f);
    }
    else
    {
        g.setColour (shouldDrawButtonAsHighlighted ? Palette::outline.brighter (0.35f) : Palette::outline);
        g.drawRoundedRectangle (border, corner, 1.0f);
    }

    // The dot scales with height: a pill 22 high has r 20 high, giving a 6.8 px dot from x = 6 to
    // 12.8, centred vertically.
    const auto dot = 0.34f * r.getHeight();
    g.setColour (on ? accentColour : Palette::textMuted.withAlpha (0.5f));
    g.fillEllipse (r.getX() + 5.0f, r.getY() + r.getHeight() / 2.0f - dot / 2.0f, dot, dot);

    g.setColour (on ? accentColour : Palette::textMuted);
    g.setFont (boldFont (9.0f));
    // Shifts the label right of centre to clear the dot: at width 40 the text area is 9 to 39, so
    // "ON" centres on 24 instead of 20.
    const auto textX = static_cast<int> (r.getX()) + 8;
    g.drawText ("ON", juce::Rectangle<int> (textX, 0, std::max (getWidth() - 10, 0), getHeight()), juce::Justification::centred, true);
}

bool OnPill::keyPressed (const juce::KeyPress& key)
{
    return pressedBySpaceOrReturn (*this, key);
}
