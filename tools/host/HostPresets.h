#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tesk::host
{
    /** Where a plug-in following the Velmora layout keeps its presets:
        <user data>/Application Support/<maker>/<name>/Presets. */
    juce::File presetsFolderFor (const juce::PluginDescription& description);

    /** Preset files as a preset browser lists them: the Factory folder's, then the User folder's,
        each sorted by name ignoring case. */
    juce::Array<juce::File> listPresetFiles (const juce::File& presetsFolder, bool includeFactory, bool includeUser);

    /** A preset given as a path, or a name looked up like the plug-in's browser does:
        Factory folder first, then User. Empty when nothing matches. */
    juce::File resolvePreset (const juce::String& pathOrName, const juce::File& presetsFolder);

    /**
        Applies a preset file the way a host does: through the hosted parameters.
        Every PARAM child (id, value in the parameter's own units) whose id names a
        parameter is set, except the bypass: a preset never switches bypass. Values
        are brought into range as the plug-in does (clamped; choices rounded). A
        preset that chose Tesk's CUSTOM pattern brings its steps, through the state.
        Returns false and sets error when the file is missing or not a preset.
    */
    bool applyPresetFile (juce::AudioProcessor& processor, const juce::File& file, juce::String& error);

    /** Restores the hosted instance's state from a file written by --save-state. */
    bool loadStateFile (juce::AudioProcessor& processor, const juce::File& file, juce::String& error);
}
