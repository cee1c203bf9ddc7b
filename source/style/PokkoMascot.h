#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The animated creature in the main panel: a lime disc with a wedge mouth
    opening to the right, teeth, eyes and a ground shadow. It has no logic: the
    editor writes the five inputs about 30 times a second and repaints it.
*/
class PokkoMascot final : public juce::Component
{
public:
    PokkoMascot();

    void paint (juce::Graphics& g) override;

    float mouthOpen = 0.6f;     // 0 shut .. 1 wide open
    float shapeAmount = 0.5f;   // the shape parameter: longer teeth towards 1
    float sway = 0.0f;          // -1 .. 1: tilt of the whole figure
    float jitterX = 0.0f;       // pixels
    float jitterY = 0.0f;       // pixels

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PokkoMascot)
};
