#pragma once

#include <juce_graphics/juce_graphics.h>

/** Every colour Tesk's own drawing uses. Variants (alpha, brighter, darker) are derived where drawn. */
namespace Palette
{
    // Shared by several drawing routines.
    inline const juce::Colour surfaceDeep    { 0xff14121a };   // deepest surface, dark text on bright fills
    inline const juce::Colour surface        { 0xff1d1a26 };   // panels, controls, pill fills
    inline const juce::Colour outline        { 0xff3a3448 };   // borders and rims
    inline const juce::Colour textBright     { 0xffefe8f5 };
    inline const juce::Colour textMuted      { 0xff958ba6 };
    inline const juce::Colour accentLime     { 0xffb8f43a };   // the main accent
    inline const juce::Colour accentLimeDark { 0xff7ba822 };
    inline const juce::Colour accentYellow   { 0xfff4e03a };
    inline const juce::Colour accentPink     { 0xffff2ea6 };
    inline const juce::Colour accentViolet   { 0xff9a6bff };

    // Each belongs to one routine, named here so every colour has one home.
    inline const juce::Colour backgroundTop    { 0xff1a1722 };  // editor background gradient
    inline const juce::Colour backgroundBottom { 0xff100e16 };
    inline const juce::Colour knobOutline      { 0xff322c40 };  // look-and-feel rotary outline entry
    inline const juce::Colour knobHighlight    { 0xff2b2836 };  // knob body gradient centre
    inline const juce::Colour knobShadow       { 0xff181520 };  // knob body gradient edge
    inline const juce::Colour knobTrack        { 0xff2c2838 };  // the unfilled arc
    inline const juce::Colour mouthInterior    { 0xff2a0f14 };  // mascot
    inline const juce::Colour toothWhite       { 0xfff8f6e8 };
    inline const juce::Colour pupilDark        { 0xff1a1d14 };
}
