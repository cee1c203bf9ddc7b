// tesk-lv2apply: applies an LV2 plug-in to a sound file through lilv, the LV2
// reference host library that Ardour, Carla and jalv build on.
//
// Debian's own lv2apply (lilv-utils) takes the same options, but it offers a
// plug-in no host features and only control ports, so it refuses any plug-in
// built with JUCE (which requires urid:map, options and boundedBlockLength,
// talks over atom ports and publishes its parameters as lv2:Parameter
// properties set with patch:Set messages). This host gives exactly those and
// nothing more: no time position (the plug-in free-runs), no user interface,
// no state. It shares no code with the plug-in or with JUCE's LV2 hosting, so
// it checks the bundle the way an independent host does.
//
//   tesk-lv2apply [-b BLOCK] [-c SYMBOL VALUE]... -i IN -o OUT PLUGIN_URI
//
// -c sets a control port by its symbol (enabled, freeWheeling) or a parameter
// property whose URI ends in ":SYMBOL" or "#SYMBOL", in the parameter's own
// units, before the first sample. The output is 32-bit float at the input's rate.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
    int fail (const std::string& message, int code = 1)
    {
        std::fprintf (stderr, "tesk-lv2apply: error: %s\n", message.c_str());
        return code;
    }

    /** The host's URI <-> URID table, shared by map and unmap. */
    struct UridTable
    {
        std::map<std::string, LV2_URID> ids;
        std::vector<std::string> uris;

        LV2_URID map (const char* uri)
        {
            const auto found = ids.find (uri);
            if (found != ids.end())
                return found->second;
            uris.emplace_back (uri);
            return ids[uri] = static_cast<LV2_URID> (uris.size());
        }

        const char* unmap (LV2_URID id) const
        {
            return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
        }
    };

    struct Setting
    {
        std::string symbol;
        float value = 0.0f;
    };

    struct Options
    {
        std::string input, output, uri;
        std::vector<Setting> settings;
        int blockSize = 512;
    };

    int usage (int code)
    {
        std::fprintf (code == 0 ? stdout : stderr,
                      "Usage: tesk-lv2apply [-b BLOCK] [-c SYMBOL VALUE]... -i IN_FILE -o OUT_FILE PLUGIN_URI\n"
                      "Apply an LV2 plug-in to a sound file, giving it the features JUCE-built plug-ins need.\n\n"
                      "  -i IN_FILE        input sound file (any format libsndfile reads)\n"
                      "  -o OUT_FILE       output, 32-bit float WAV\n"
                      "  -c SYMBOL VALUE   control port or parameter value, repeatable\n"
                      "  -b BLOCK          block size in frames (default 512)\n"
                      "  -h, --help        this text\n");
        return code;
    }

    bool parseArguments (int argc, char** argv, Options& options, int& exitCode)
    {
        for (int i = 1; i < argc; ++i)
        {
            const std::string arg = argv[i];
            const auto needs = [&] (int count) { return i + count < argc; };

            if (arg == "-h" || arg == "--help")
            {
                exitCode = usage (0);
                return false;
            }
            if (arg == "-i" && needs (1))
                options.input = argv[++i];
            else if (arg == "-o" && needs (1))
                options.output = argv[++i];
            else if (arg == "-b" && needs (1))
                options.blockSize = std::atoi (argv[++i]);
            else if (arg == "-c" && needs (2))
            {
                Setting setting;
                setting.symbol = argv[++i];
                char* end = nullptr;
                setting.value = std::strtof (argv[++i], &end);
                if (end == nullptr || *end != '\0' || ! std::isfinite (setting.value))
                {
                    exitCode = fail ("not a number: " + std::string (argv[i]), 2);
                    return false;
                }
                options.settings.push_back (setting);
            }
            else if (arg[0] != '-' && i == argc - 1)
                options.uri = arg;
            else
            {
                exitCode = usage (2);
                return false;
            }
        }

        if (options.input.empty() || options.output.empty() || options.uri.empty() || options.blockSize < 1)
        {
            exitCode = usage (2);
            return false;
        }
        return true;
    }

    bool endsWithSymbol (const std::string& uri, const std::string& symbol)
    {
        if (uri == symbol)
            return true;
        if (uri.size() <= symbol.size())
            return false;
        const auto separator = uri[uri.size() - symbol.size() - 1];
        return (separator == ':' || separator == '#' || separator == '/')
               && uri.compare (uri.size() - symbol.size(), symbol.size(), symbol) == 0;
    }

    struct LilvNodeDeleter { void operator() (LilvNode* node) const { lilv_node_free (node); } };
    using Node = std::unique_ptr<LilvNode, LilvNodeDeleter>;
}

int main (int argc, char** argv)
{
    Options options;
    int exitCode = 0;
    if (! parseArguments (argc, argv, options, exitCode))
        return exitCode;

    std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> world (lilv_world_new(), &lilv_world_free);
    lilv_world_load_all (world.get());

    const Node pluginUri (lilv_new_uri (world.get(), options.uri.c_str()));
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), pluginUri.get());
    if (plugin == nullptr)
        return fail ("plug-in <" + options.uri + "> not found", 3);

    SF_INFO inInfo {};
    std::unique_ptr<SNDFILE, decltype (&sf_close)> in (sf_open (options.input.c_str(), SFM_READ, &inInfo), &sf_close);
    if (in == nullptr)
        return fail ("cannot read " + options.input + ": " + sf_strerror (nullptr), 4);

    auto* world_ = world.get();
    const Node inputPort (lilv_new_uri (world_, LV2_CORE__InputPort));
    const Node audioPort (lilv_new_uri (world_, LV2_CORE__AudioPort));
    const Node controlPort (lilv_new_uri (world_, LV2_CORE__ControlPort));
    const Node atomPort (lilv_new_uri (world_, LV2_ATOM__AtomPort));
    const Node optionalConnection (lilv_new_uri (world_, LV2_CORE__connectionOptional));
    const Node writable (lilv_new_uri (world_, LV2_PATCH__writable));

    const auto numPorts = lilv_plugin_get_num_ports (plugin);
    std::vector<float> defaults (numPorts), controls (numPorts, 0.0f);
    lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());

    struct AudioPortInfo { uint32_t index; bool isInput; };
    std::vector<AudioPortInfo> audioPorts;
    std::vector<uint32_t> atomInputs, atomOutputs;
    int numAudioIn = 0, numAudioOut = 0;

    for (uint32_t p = 0; p < numPorts; ++p)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, p);
        const auto isInput = lilv_port_is_a (plugin, port, inputPort.get());
        controls[p] = std::isnan (defaults[p]) ? 0.0f : defaults[p];

        if (lilv_port_is_a (plugin, port, audioPort.get()))
        {
            audioPorts.push_back ({ p, isInput });
            (isInput ? numAudioIn : numAudioOut)++;
        }
        else if (lilv_port_is_a (plugin, port, atomPort.get()))
            (isInput ? atomInputs : atomOutputs).push_back (p);
        else if (! lilv_port_is_a (plugin, port, controlPort.get())
                 && ! lilv_port_has_property (plugin, port, optionalConnection.get()))
            return fail ("port " + std::to_string (p) + " has a type this host does not support", 5);
    }

    if (numAudioIn == 0 || (inInfo.channels != numAudioIn && inInfo.channels != 1))
        return fail ("cannot map " + std::to_string (inInfo.channels) + " input channels to "
                     + std::to_string (numAudioIn) + " audio inputs", 6);

    // Settings: a control port by symbol, else a writable parameter property.
    UridTable urids;
    struct ParameterSet { LV2_URID property; float value; };
    std::vector<ParameterSet> parameterSets;
    auto* writableProperties = lilv_world_find_nodes (world_, lilv_plugin_get_uri (plugin), writable.get(), nullptr);

    for (const auto& setting : options.settings)
    {
        const Node symbol (lilv_new_string (world_, setting.symbol.c_str()));
        if (const auto* port = lilv_plugin_get_port_by_symbol (plugin, symbol.get()))
        {
            controls[lilv_port_get_index (plugin, port)] = setting.value;
            continue;
        }

        bool found = false;
        LILV_FOREACH (nodes, it, writableProperties)
        {
            const std::string property = lilv_node_as_uri (lilv_nodes_get (writableProperties, it));
            if (endsWithSymbol (property, setting.symbol))
            {
                parameterSets.push_back ({ urids.map (property.c_str()), setting.value });
                found = true;
                break;
            }
        }
        if (! found)
        {
            lilv_nodes_free (writableProperties);
            return fail ("no control port or parameter called " + setting.symbol, 7);
        }
    }
    lilv_nodes_free (writableProperties);

    // The features a JUCE-built plug-in requires.
    LV2_URID_Map mapFeature { &urids, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridTable*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature { &urids, [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridTable*> (h)->unmap (id); } };
    const auto blockSize = static_cast<int32_t> (options.blockSize);
    const auto sampleRate = static_cast<float> (inInfo.samplerate);
    const auto intType = urids.map (LV2_ATOM__Int);
    const auto floatType = urids.map (LV2_ATOM__Float);
    const LV2_Options_Option lv2Options[] {
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), intType, &blockSize },
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), intType, &blockSize },
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t), intType, &blockSize },
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float), floatType, &sampleRate },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapF { LV2_URID__map, &mapFeature };
    const LV2_Feature unmapF { LV2_URID__unmap, &unmapFeature };
    const LV2_Feature optionsF { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (lv2Options) };
    const LV2_Feature boundedF { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] { &mapF, &unmapF, &optionsF, &boundedF, nullptr };

    std::unique_ptr<LilvInstance, decltype (&lilv_instance_free)> instance (
        lilv_plugin_instantiate (plugin, inInfo.samplerate, features), &lilv_instance_free);
    if (instance == nullptr)
        return fail ("could not instantiate <" + options.uri + ">", 8);

    // Buffers: one non-interleaved channel per audio port, one sequence per atom port.
    std::vector<std::vector<float>> audio (audioPorts.size(), std::vector<float> (static_cast<size_t> (blockSize)));
    constexpr size_t atomCapacity = 1 << 16;   // patch:Set messages for every parameter fit many times over
    std::vector<std::vector<uint64_t>> atomBuffers (atomInputs.size() + atomOutputs.size(),
                                                    std::vector<uint64_t> (atomCapacity / sizeof (uint64_t)));

    for (uint32_t p = 0; p < numPorts; ++p)
        lilv_instance_connect_port (instance.get(), p, nullptr);
    for (uint32_t p = 0; p < numPorts; ++p)
        if (lilv_port_is_a (plugin, lilv_plugin_get_port_by_index (plugin, p), controlPort.get()))
            lilv_instance_connect_port (instance.get(), p, &controls[p]);
    for (size_t a = 0; a < audioPorts.size(); ++a)
        lilv_instance_connect_port (instance.get(), audioPorts[a].index, audio[a].data());
    for (size_t a = 0; a < atomInputs.size() + atomOutputs.size(); ++a)
        lilv_instance_connect_port (instance.get(), a < atomInputs.size() ? atomInputs[a] : atomOutputs[a - atomInputs.size()],
                                    atomBuffers[a].data());

    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &mapFeature);
    const auto chunkType = urids.map (LV2_ATOM__Chunk);
    const auto patchSet = urids.map (LV2_PATCH__Set);
    const auto patchProperty = urids.map (LV2_PATCH__property);
    const auto patchValue = urids.map (LV2_PATCH__value);
    bool firstBlock = true;

    const auto prepareAtomBuffers = [&]
    {
        for (size_t a = 0; a < atomInputs.size(); ++a)
        {
            lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomBuffers[a].data()), atomCapacity);
            LV2_Atom_Forge_Frame sequence;
            lv2_atom_forge_sequence_head (&forge, &sequence, 0);
            // Parameters reach the plug-in with the first block, at its first frame.
            if (firstBlock && a == 0)
            {
                for (const auto& set : parameterSets)
                {
                    LV2_Atom_Forge_Frame object;
                    lv2_atom_forge_frame_time (&forge, 0);
                    lv2_atom_forge_object (&forge, &object, 0, patchSet);
                    lv2_atom_forge_key (&forge, patchProperty);
                    lv2_atom_forge_urid (&forge, set.property);
                    lv2_atom_forge_key (&forge, patchValue);
                    lv2_atom_forge_float (&forge, set.value);
                    lv2_atom_forge_pop (&forge, &object);
                }
            }
            lv2_atom_forge_pop (&forge, &sequence);
        }
        for (size_t a = atomInputs.size(); a < atomBuffers.size(); ++a)
        {
            auto* atom = reinterpret_cast<LV2_Atom*> (atomBuffers[a].data());
            atom->size = static_cast<uint32_t> (atomCapacity - sizeof (LV2_Atom));
            atom->type = chunkType;
        }
    };

    SF_INFO outInfo {};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = numAudioOut;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    const auto temporary = options.output + ".partial";
    std::unique_ptr<SNDFILE, decltype (&sf_close)> out (sf_open (temporary.c_str(), SFM_WRITE, &outInfo), &sf_close);
    if (out == nullptr)
        return fail ("cannot write " + options.output + ": " + sf_strerror (nullptr), 9);

    std::vector<float> interleavedIn (static_cast<size_t> (blockSize * inInfo.channels));
    std::vector<float> interleavedOut (static_cast<size_t> (blockSize * numAudioOut));

    lilv_instance_activate (instance.get());
    for (;;)
    {
        const auto frames = static_cast<int> (sf_readf_float (in.get(), interleavedIn.data(), blockSize));
        if (frames <= 0)
            break;

        for (int i = 0, inputIndex = 0; i < static_cast<int> (audioPorts.size()); ++i)
        {
            if (! audioPorts[(size_t) i].isInput)
                continue;
            const auto channel = inInfo.channels == 1 ? 0 : inputIndex++;
            for (int f = 0; f < frames; ++f)
                audio[(size_t) i][(size_t) f] = interleavedIn[(size_t) (f * inInfo.channels + channel)];
        }

        prepareAtomBuffers();
        lilv_instance_run (instance.get(), static_cast<uint32_t> (frames));
        firstBlock = false;

        for (int i = 0, outputIndex = 0; i < static_cast<int> (audioPorts.size()); ++i)
        {
            if (audioPorts[(size_t) i].isInput)
                continue;
            for (int f = 0; f < frames; ++f)
                interleavedOut[(size_t) (f * numAudioOut + outputIndex)] = audio[(size_t) i][(size_t) f];
            ++outputIndex;
        }

        if (sf_writef_float (out.get(), interleavedOut.data(), frames) != frames)
        {
            out.reset();
            std::remove (temporary.c_str());
            return fail ("could not write " + options.output, 9);
        }
    }
    lilv_instance_deactivate (instance.get());
    out.reset();

    if (std::rename (temporary.c_str(), options.output.c_str()) != 0)
    {
        std::remove (temporary.c_str());
        return fail ("could not write " + options.output, 9);
    }
    return 0;
}
