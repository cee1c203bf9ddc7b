#pragma once

#include "StepPattern.h"

#include <juce_data_structures/juce_data_structures.h>

/** File-level helpers shared by the processor, the editor's browser and the tools. */
namespace PresetLibrary
{
    /** The file a preset called name is stored as: the name made file-name-legal, plus ".xml". */
    juce::File presetFileIn (const juce::File& folder, const juce::String& name);

    /** False for a name that keeps nothing but spaces once made file-name-legal ("?", "/:*"):
        it has no file of its own, and saving it is refused. */
    bool hasLegalFileName (const juce::String& name);

    /** The preset list: factory entries first (in factory order, only those that exist), then user presets. */
    struct PresetList
    {
        juce::Array<juce::File> files;
        int numFactoryPresets = 0;
    };

    /**
        Builds the list: for each factory name, its file in the factory folder if it
        exists; then every "*.xml" file directly inside the user folder (hidden ones
        too), sorted by full path ignoring case.
    */
    PresetList listPresets (const juce::File& factoryFolder, const juce::File& userFolder,
                            const juce::StringArray& factoryNames);

    /**
        A number from a preset file or a state block: leading spaces, an optional sign,
        digits with an optional point and exponent, read up to the first character
        that does not belong; "nan" and "inf" in any case as those values; no digits
        reads as 0. Any length of text and any exponent is read without overflow
        (out-of-range exponents give an infinity or zero). A value that is already a
        number is taken as it is.
    */
    double readNumber (const juce::var& value);

    /** A flag as the framework writes one ("1"/"0"), also "true" and "yes" ignoring case:
        true when the number's whole part is not 0. A value that is already a number or a
        bool is taken as it is. */
    bool readFlag (const juce::var& value);

    /** The value of the first PARAM child whose id is exactly parameterId and that has a
        value property, read as a double; fallback when there is none. */
    double findParameterValue (const juce::ValueTree& tree, const juce::String& parameterId, double fallback);

    /** Reads a preset or state document from a file; an invalid tree unless it parses
        and its root is the given type (compared ignoring case). */
    juce::ValueTree readStateFile (const juce::File& file, const juce::Identifier& stateType);

    /** The same for raw bytes (UTF-8, or text with a UTF-16 byte-order mark). */
    juce::ValueTree readStateBytes (const void* data, size_t numBytes, const juce::Identifier& stateType);

    /** Type of the root's child that carries CUSTOM's steps in state blocks and preset files. */
    inline const juce::Identifier customStepsType { "CustomSteps" };

    /** CUSTOM's steps as that child: its length, and the level and on flag of all 32
        steps (used or not, so a shortened pattern keeps the rest), as space-separated
        numbers. */
    juce::ValueTree customStepsToTree (const StepPattern& steps);

    /** CUSTOM's steps from such a child, read defensively: numbers as readNumber reads
        them, separated by spaces or commas; one that is not finite reads as 0; levels
        and the length clamped; missing entries keep the full pattern's (on, level 1),
        extra ones are ignored, and a missing or unreadable length is 16. */
    StepPattern customStepsFromTree (const juce::ValueTree& tree);

    /** The first CustomSteps child of a state or preset tree, or an invalid tree. */
    juce::ValueTree findCustomSteps (const juce::ValueTree& tree);
}
