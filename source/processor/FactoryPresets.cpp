/*
 * Keeps the built-in presets as a constant table of raw parameter values and reads them back by
 * parameter ID. A table entry answers for one parameter per call through a chain of string
 * comparisons, so a new parameter needs a field, a column in every row and a branch in the lookup.
 */
#include "FactoryPresets.h"

// Order matters: it is the browser's order, and "Init" must stay first.
const std::array<FactoryPreset, 11> factoryPresets { {
    //  name                rate  shape  length swing humanize pattern mix  gain
    { "Init",               1,    0.5f,  0.5f,  0.0f, 0.0f,    0,      1.0f, 0.0f },
    { "Nibble",             1,    0.0f,  0.5f,  0.0f, 0.0f,    0,      1.0f, 0.0f },
    { "Machine Gun",        5,    1.0f,  0.5f,  0.0f, 0.0f,    0,      1.0f, 0.0f },
    { "Gentle Hiccup",      1,    0.0f,  0.4f,  0.0f, 0.2f,    0,      1.0f, 0.0f },
    { "Gallop",             3,    0.85f, 0.45f, 0.0f, 0.0f,    3,      1.0f, 0.0f },
    { "Chomp",              1,    1.0f,  0.5f,  0.0f, 0.0f,    0,      1.0f, 0.0f },
    { "Triplet Bite",       2,    0.6f,  0.5f,  0.0f, 0.0f,    0,      1.0f, 0.0f },
    { "Swing Snack",        1,    0.4f,  0.5f,  0.6f, 0.0f,    0,      1.0f, 0.0f },
    { "Three Three Two",    1,    0.7f,  0.55f, 0.0f, 0.0f,    2,      1.0f, 0.0f },
    { "Offbeat Munch",      1,    0.5f,  0.5f,  0.0f, 0.1f,    1,      1.0f, 0.0f },
    { "Feral",              3,    0.9f,  0.4f,  0.0f, 0.8f,    4,      1.0f, 0.0f },
} };

// IDs must match exactly, including case. The fallback 0 is also a real setting, so the result
// alone cannot tell an unknown ID from a stored zero.
double FactoryPreset::valueFor (const juce::String& id) const noexcept
{
    // Choice indices go through float first, as the parameter stores them.
    if (id == "rate")     return static_cast<double> (static_cast<float> (rate));
    if (id == "shape")    return static_cast<double> (shape);
    // Widening keeps the float's rounding: 0.4f comes back as about 0.400000006, which does not
    // compare equal to the double 0.4.
    if (id == "length")   return static_cast<double> (length);
    if (id == "swing")    return static_cast<double> (swing);
    if (id == "humanize") return static_cast<double> (humanize);
    if (id == "pattern")  return static_cast<double> (static_cast<float> (pattern));
    if (id == "mix")      return static_cast<double> (mix);
    // Stays in decibels, so 0 means unity gain, not silence.
    if (id == "gain")     return static_cast<double> (gainDb);
    return 0.0;
}
