#pragma once

#include <processor/StepPattern.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace tesk::host
{
    /**
        The state block a JUCE-built plug-in writes itself (the framework's XML block
        format), read from and written back into a hosted instance, whose own state is
        the hosting format's wrapping of it: for a VST3 the component state inside the
        host's "VST3PluginState" document, for an LV2 the plug-in's state string inside
        the saved LV2 state.

        Tesk keeps what no parameter carries (CUSTOM's steps) there, so this is how a
        host-side tool reaches it. Message thread, like every state call of a hosted
        plug-in.
    */

    /** The plug-in's own state document; an invalid tree when the instance's state holds none. */
    juce::ValueTree readOwnState (juce::AudioPluginInstance& instance);

    /** Replaces the plug-in's own state document and hands the result to the instance;
        false and an error when its state holds no such document. */
    bool writeOwnState (juce::AudioPluginInstance& instance, const juce::ValueTree& state, juce::String& error);

    /**
        CUSTOM's steps from --steps: 1 to 32 levels from 0 to 1, separated by spaces or
        commas. A level above 0 is an open step at that level, 0 a step that stays shut
        (off, at level 1 should it be turned on). Nothing when the text is not that.
    */
    std::optional<StepPattern> parseStepLevels (const juce::String& text);

    /** Gives Tesk these CUSTOM steps and chooses CUSTOM, through its state. */
    bool applyCustomSteps (juce::AudioPluginInstance& instance, const StepPattern& steps, juce::String& error);

    /** CUSTOM's steps when the instance's state chooses CUSTOM; nothing otherwise. */
    std::optional<StepPattern> chosenCustomSteps (juce::AudioPluginInstance& instance);
}
