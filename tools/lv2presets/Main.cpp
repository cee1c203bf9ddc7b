// tesk-lv2-presets: writes the factory presets into the LV2 bundle as LV2
// presets, so a host's own preset menu (Ardour's, jalv's, Carla's) lists them
// by name. Run by the build after the bundle's Turtle files are written:
//
//   tesk-lv2-presets BUNDLE PLUGIN_URI
//
// Each preset is the state block Tesk itself saves right after its browser
// loaded that factory preset, less what the browser never sets (Bypass, the
// window's scale, CUSTOM's steps): the preset parameters, preset name and kind, stored
// under the key JUCE's LV2 wrapper restores from. Applying it in a host therefore
// gives exactly what choosing it in Tesk's window gives. Each also sets the
// parameters' control ports (named by parameter ID) to the same values, so the
// host's own controls show the preset's values even while Tesk's window is shut
// (the state then wins over the ports, see cmake/lv2/ControlPorts.inc). The presets are
// produced by a real processor in a private HOME, so the build never reads or
// writes the builder's own preset folder.

#include "../common/TemporaryHome.h"

#include <processor/PresetLibrary.h>
#include <processor/TeskAudioProcessor.h>

#include <cstdlib>
#include <iostream>

namespace
{
    int fail (const juce::String& message)
    {
        std::cerr << "tesk-lv2-presets: error: " << message << std::endl;
        return 1;
    }

    /** A URI-safe word for a preset name: "Swing Snack" -> "swing-snack". */
    juce::String slug (const juce::String& name)
    {
        juce::String result;
        for (auto c : name.toLowerCase())
        {
            if (juce::CharacterFunctions::isLetterOrDigit (c) && c < 128)
                result << juce::String::charToString (c);
            else if (! result.endsWith ("-"))
                result << "-";
        }
        return result.trimCharactersAtEnd ("-");
    }

    /** The port symbols of the LV2 are the parameter IDs, which must be legal symbols. */
    bool isPortSymbol (const juce::String& id)
    {
        return id.isNotEmpty() && ! juce::CharacterFunctions::isDigit (id[0])
            && id.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
    }

    /** A decimal Turtle reads as a number with a fraction ("1.0", never the integer "1"). */
    juce::String turtleFloat (double value)
    {
        auto text = juce::String (value);
        return text.containsAnyOf (".eE") ? text : text + ".0";
    }

    juce::String turtleString (const juce::String& text)
    {
        return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
    }
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3)
        return fail ("usage: tesk-lv2-presets BUNDLE PLUGIN_URI");

    const tesk::tools::TemporaryHome home ("tesk-lv2-presets-home");
    const juce::ScopedJuceInitialiser_GUI juce;

    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const juce::String uri (argv[2]);
    const auto manifestFile = bundle.getChildFile ("manifest.ttl");
    if (! manifestFile.existsAsFile())
        return fail ("no manifest.ttl in " + bundle.getFullPathName());

    // The key JUCE's LV2 wrapper stores and restores Tesk's state under.
    const auto stateKey = uri + ":StateString";

    juce::String manifest, presets;
    presets << "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
               "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
               "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
               "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n";

    {
        TeskAudioProcessor processor;
        processor.installFactoryPresets();

        for (const auto& name : TeskAudioProcessor::getFactoryPresetNames())
        {
            const auto file = PresetLibrary::presetFileIn (TeskAudioProcessor::getFactoryPresetsFolder(), name);
            if (! processor.loadPreset (file, true))
                return fail ("could not load the factory preset " + name);

            juce::MemoryBlock saved;
            processor.getStateInformation (saved);
            auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
            if (xml == nullptr)
                return fail ("no state for " + name);

            // Only what Tesk's browser sets: not Bypass (a preset chosen with Bypass on
            // leaves it on), not the window's size, and not CUSTOM's steps, which no
            // factory preset chooses (a state without them leaves the steps alone).
            for (auto* child = xml->getFirstChildElement(); child != nullptr;)
            {
                auto* next = child->getNextElement();
                if (child->getStringAttribute ("id") == "bypass" || child->hasTagName (PresetLibrary::customStepsType.toString()))
                    xml->removeChildElement (child, true);
                child = next;
            }
            xml->removeAttribute ("uiScale");
            xml->removeAttribute ("stepViewOpen");

            juce::MemoryBlock state;
            juce::AudioProcessor::copyXmlToBinary (*xml, state);

            juce::String ports;
            for (auto* param = xml->getFirstChildElement(); param != nullptr; param = param->getNextElement())
            {
                const auto id = param->getStringAttribute ("id");
                if (! isPortSymbol (id))
                    return fail ("the parameter ID " + id.quoted() + " is no LV2 port symbol");
                ports << "\tlv2:port [\n"
                      << "\t\tlv2:symbol " << turtleString (id) << " ;\n"
                      << "\t\tpset:value " << turtleFloat (param->getDoubleAttribute ("value")) << "\n"
                      << "\t] ;\n";
            }

            const auto presetUri = "<" + uri + ":preset:" + slug (name) + ">";
            manifest << "\n"
                     << presetUri << "\n"
                     << "\ta pset:Preset ;\n"
                     << "\tlv2:appliesTo <" << uri << "> ;\n"
                     << "\trdfs:label " << turtleString (name) << " ;\n"
                     << "\trdfs:seeAlso <presets.ttl> .\n";
            presets << "\n"
                    << presetUri << "\n"
                    << "\ta pset:Preset ;\n"
                    << "\tlv2:appliesTo <" << uri << "> ;\n"
                    << "\trdfs:label " << turtleString (name) << " ;\n"
                    << ports
                    << "\tstate:state [\n"
                    << "\t\t<" << stateKey << "> " << turtleString (state.toBase64Encoding()) << "\n"
                    << "\t] .\n";
        }
    }

    auto existing = manifestFile.loadFileAsString();
    if (existing.contains ("pset:Preset"))
        return fail ("manifest.ttl already lists presets");

    if (! bundle.getChildFile ("presets.ttl").replaceWithText (presets, false, false, "\n") || ! manifestFile.replaceWithText (existing.trimEnd() + "\n" + manifest, false, false, "\n"))
        return fail ("could not write the presets into " + bundle.getFullPathName());

    return 0;
}
