// tesk-lv2apply: applies an LV2 plug-in to a sound file through lilv, the LV2
// reference host library that Ardour, Carla and jalv build on.
//
// Debian's own lv2apply (lilv-utils) takes the same options, but it offers a
// plug-in no host features and only control ports, so it refuses any plug-in
// built with JUCE (which requires urid:map, options and boundedBlockLength,
// talks over atom ports and publishes its parameters as lv2:Parameter
// properties set with patch:Set messages). This host gives exactly those and
// nothing more: no user interface, no state. It shares no code with the
// plug-in or with JUCE's LV2 hosting, so it checks the bundle the way an
// independent host does.
//
//   tesk-lv2apply [-b BLOCK] [-p PRESET [-A FRAME]] [-c SYMBOL VALUE]... [-T PROFILE [-B BPM] [-N NOTE] [-P PPQ]
//                 [-m BEATS UNIT] [-C FRAME BEATS UNIT]... [-R FRAME PPQ]... [-M FRAME BPM]...
//                 [-S FRAME]... [-G FRAME]...] -i IN -o OUT PLUGIN_URI
//
// -c sets a control port by its symbol (enabled, freeWheeling) or a parameter
// property whose URI ends in ":SYMBOL" or "#SYMBOL", in the parameter's own
// units, before the first sample. -p applies one of the plug-in's LV2 presets
// (by URI or label) as a host's preset menu does, through lilv's state restore,
// before the first sample or, with -A FRAME, at the first cycle from FRAME on.
// The output is 32-bit float at the input's rate.
//
// Without -T the plug-in gets no time position at all (it free-runs). With it,
// a rolling transport at -B BPM in -N notes (4: quarter notes) from -P quarter
// notes in a -m meter (4 4), changed at the given frames by a new meter from the
// next bar line on (-C), a relocation (-R; the timeline frame jumps with it, as a
// real host's does), a new tempo (-M), a stop (-S) or a start (-G), is told to
// the plug-in as time:Position messages the way a real host tells it:
//   ardour   frame, speed, Ardour's own time#scale, barBeat, bar, beatUnit, beatsPerBar, beatsPerMinute
//            (never beat) as Ardour 7 writes them: barBeat the meter's whole beats
//            plus the ticks within the beat counted in quarter notes (1920 a quarter
//            note, rounded down), the tempo in its own note value; sent in the first
//            cycle, after a change, and whenever Ardour's own "has the transport
//            moved as expected" test fails (every cycle in x/8 meters or a tempo not
//            in quarter notes); a change splits the cycle there, as Ardour splits
//            its cycles at a locate or loop;
//   jalv     frame, speed, barBeat, bar, beatUnit, beatsPerBar, beatsPerMinute in the
//            time vocabulary's units (beats of the meter), only when the transport
//            differs from what the last cycle led to, read once per cycle (changes
//            take effect at the next cycle's start);
//   carla    jalv's fields every cycle, and time:beat as the whole beat within the bar;
//   juce     what JUCE's LV2 hosting sends every cycle: time:beat the song position
//            and barBeat in quarter notes, the tempo in quarter notes;
//   inblock  Ardour's fields, with each change sent inside the cycle at its own
//            frame (the most exact timing the LV2 event model allows).

#include <lv2host/HostFeatures.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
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

    using tesk::lv2host::UridTable;

    struct Setting
    {
        std::string symbol;
        float value = 0.0f;
    };

    enum class Profile { none, ardour, jalv, carla, juce, inblock };

    /** A change of the host's transport at a frame of the timeline. */
    struct TransportChange
    {
        enum class Kind { relocate, tempo, stop, start, meter };
        std::int64_t frame = 0;
        Kind kind = Kind::relocate;
        double value = 0.0;
        int unit = 4; // a new meter's note value
    };

    struct Options
    {
        std::string input, output, uri;
        std::vector<Setting> settings;
        int blockSize = 512;
        Profile profile = Profile::none;
        double bpm = 120.0;
        int tempoNote = 4;
        double startPpq = 0.0;
        double beatsPerBar = 4.0;
        int beatUnit = 4;
        std::vector<TransportChange> changes;
        std::string preset;
        std::int64_t presetFrame = 0;
    };

    /** The host's own clock: a position in quarter notes at an anchor frame, moving
        on at the tempo while playing (the expression hosts use: samples × tempo /
        (60 × rate)), a timeline frame that jumps with a relocation, and a meter map. */
    struct HostClock
    {
        struct Meter
        {
            double startPpq = 0.0;
            double startBar = 0.0;
            double beatsPerBar = 4.0;
            int beatUnit = 4;

            double barQuarters() const { return beatsPerBar * 4.0 / beatUnit; }
        };

        double sampleRate = 48000.0;
        double bpm = 120.0; // in tempo notes
        int tempoNote = 4;
        bool playing = true;
        double anchorPpq = 0.0;
        std::int64_t anchorFrame = 0;
        std::int64_t timelineOffset = 0; // timeline frame minus the file's frame
        std::vector<Meter> meters { Meter{} };

        double quartersPerMinute() const { return bpm * 4.0 / tempoNote; }

        double ppqAt (std::int64_t frame) const
        {
            return playing ? anchorPpq + static_cast<double> (frame - anchorFrame) * quartersPerMinute() / (60.0 * sampleRate)
                           : anchorPpq;
        }

        const Meter& meterAt (double ppq) const
        {
            const Meter* found = &meters.front();
            for (const auto& m : meters)
                if (m.startPpq <= ppq + 1.0e-9)
                    found = &m;
            return *found;
        }

        /** The bar the position lies in and the quarter notes since its start. */
        void barAt (double ppq, double& bar, double& inBar, const Meter*& meter) const
        {
            meter = &meterAt (ppq);
            const auto bars = std::floor ((ppq - meter->startPpq) / meter->barQuarters() + 1.0e-9);
            bar = meter->startBar + bars;
            inBar = std::max (0.0, ppq - meter->startPpq - bars * meter->barQuarters());
        }

        void apply (const TransportChange& change)
        {
            anchorPpq = ppqAt (change.frame);
            anchorFrame = change.frame;
            switch (change.kind)
            {
                case TransportChange::Kind::relocate:
                {
                    anchorPpq = change.value;
                    // The timeline frame of that place at the tempo now.
                    const auto timeline = std::llround (change.value * 60.0 * sampleRate / quartersPerMinute());
                    timelineOffset = timeline - change.frame;
                    break;
                }
                case TransportChange::Kind::tempo: bpm = change.value; break;
                case TransportChange::Kind::stop:  playing = false; break;
                case TransportChange::Kind::start: playing = true; break;
                case TransportChange::Kind::meter:
                {
                    // From the next bar line on (this one, if the change is on it).
                    double bar = 0.0, inBar = 0.0;
                    const Meter* now = nullptr;
                    barAt (anchorPpq, bar, inBar, now);
                    Meter next;
                    next.startPpq = anchorPpq - inBar + (inBar > 1.0e-9 ? now->barQuarters() : 0.0);
                    next.startBar = bar + (inBar > 1.0e-9 ? 1.0 : 0.0);
                    next.beatsPerBar = change.value;
                    next.beatUnit = change.unit;
                    while (meters.size() > 1 && meters.back().startPpq >= next.startPpq - 1.0e-9)
                        meters.pop_back();
                    meters.push_back (next);
                    break;
                }
            }
        }
    };

    int usage (int code)
    {
        std::fprintf (code == 0 ? stdout : stderr,
                      "Usage: tesk-lv2apply [-b BLOCK] [-p PRESET] [-c SYMBOL VALUE]... [-T PROFILE ...] -i IN_FILE -o OUT_FILE PLUGIN_URI\n"
                      "Apply an LV2 plug-in to a sound file, giving it the features JUCE-built plug-ins need.\n\n"
                      "  -i IN_FILE        input sound file (any format libsndfile reads)\n"
                      "  -o OUT_FILE       output, 32-bit float WAV\n"
                      "  -c SYMBOL VALUE   control port or parameter value, repeatable\n"
                      "  -p PRESET         apply one of the plug-in's LV2 presets first (its URI or label)\n"
                      "  -A FRAME          apply it instead at the first cycle from FRAME on\n"
                      "  -b BLOCK          block size in frames (default 512)\n"
                      "  -T PROFILE        send a rolling transport as ardour, jalv, carla, juce or inblock does\n"
                      "  -B BPM            its tempo (default 120)\n"
                      "  -N NOTE           the tempo's note value (default 4, quarter notes)\n"
                      "  -m BEATS UNIT     its meter (default 4 4)\n"
                      "  -C FRAME BEATS UNIT  a new meter from the bar line at or after FRAME, repeatable\n"
                      "  -P PPQ            its position at the first frame, in quarter notes (default 0)\n"
                      "  -R FRAME PPQ      relocate to PPQ at FRAME, repeatable\n"
                      "  -M FRAME BPM      change the tempo at FRAME, repeatable\n"
                      "  -S FRAME          stop at FRAME, repeatable\n"
                      "  -G FRAME          start at FRAME, repeatable\n"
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
            const auto number = [&] (double& value)
            {
                char* end = nullptr;
                value = std::strtod (argv[++i], &end);
                if (end == nullptr || *end != '\0' || ! std::isfinite (value))
                {
                    exitCode = fail ("not a number: " + std::string (argv[i]), 2);
                    return false;
                }
                return true;
            };
            const auto change = [&] (TransportChange::Kind kind, bool withValue)
            {
                TransportChange c;
                c.kind = kind;
                double frame = 0.0;
                if (! number (frame) || frame < 0.0 || (withValue && ! number (c.value)))
                    return false;
                c.frame = static_cast<std::int64_t> (frame);
                options.changes.push_back (c);
                return true;
            };

            if (arg == "-T" && needs (1))
            {
                const std::string name = argv[++i];
                if (name == "ardour")
                    options.profile = Profile::ardour;
                else if (name == "jalv")
                    options.profile = Profile::jalv;
                else if (name == "carla")
                    options.profile = Profile::carla;
                else if (name == "juce")
                    options.profile = Profile::juce;
                else if (name == "inblock")
                    options.profile = Profile::inblock;
                else
                {
                    exitCode = fail ("-T takes ardour, jalv, carla, juce or inblock", 2);
                    return false;
                }
            }
            else if (arg == "-B" && needs (1))
            {
                if (! number (options.bpm))
                    return false;
            }
            else if (arg == "-N" && needs (1))
            {
                double note = 0.0;
                if (! number (note) || note < 1.0 || note > 64.0)
                    return exitCode != 0 ? false : (exitCode = fail ("-N takes a note value from 1 to 64", 2), false);
                options.tempoNote = static_cast<int> (note);
            }
            else if (arg == "-m" && needs (2))
            {
                double unit = 0.0;
                if (! number (options.beatsPerBar) || ! number (unit) || options.beatsPerBar < 1.0 || unit < 1.0 || unit > 64.0)
                    return exitCode != 0 ? false : (exitCode = fail ("-m takes beats per bar and a note value", 2), false);
                options.beatUnit = static_cast<int> (unit);
            }
            else if (arg == "-C" && needs (3))
            {
                if (! change (TransportChange::Kind::meter, true))
                    return false;
                double unit = 0.0;
                if (! number (unit) || options.changes.back().value < 1.0 || unit < 1.0 || unit > 64.0)
                    return exitCode != 0 ? false : (exitCode = fail ("-C takes a frame, beats per bar and a note value", 2), false);
                options.changes.back().unit = static_cast<int> (unit);
            }
            else if (arg == "-P" && needs (1))
            {
                if (! number (options.startPpq))
                    return false;
            }
            else if ((arg == "-R" || arg == "-M") && needs (2))
            {
                if (! change (arg == "-R" ? TransportChange::Kind::relocate : TransportChange::Kind::tempo, true))
                    return false;
            }
            else if ((arg == "-S" || arg == "-G") && needs (1))
            {
                if (! change (arg == "-S" ? TransportChange::Kind::stop : TransportChange::Kind::start, false))
                    return false;
            }
            else if (arg == "-p" && needs (1))
                options.preset = argv[++i];
            else if (arg == "-A" && needs (1))
            {
                double frame = 0.0;
                if (! number (frame) || frame < 0.0)
                    return exitCode != 0 ? false : (exitCode = fail ("-A takes a frame", 2), false);
                options.presetFrame = static_cast<std::int64_t> (frame);
            }
            else if (arg == "-i" && needs (1))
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
    const auto blockSize = static_cast<int32_t> (options.blockSize);
    auto mapFeature = urids.mapFeature();
    const tesk::lv2host::HostFeatures hostFeatures (mapFeature, urids.unmapFeature(), blockSize,
                                                    static_cast<float> (inInfo.samplerate));
    const auto* const* features = hostFeatures.get();

    std::unique_ptr<LilvInstance, decltype (&lilv_instance_free)> instance (
        lilv_plugin_instantiate (plugin, inInfo.samplerate, features), &lilv_instance_free);
    if (instance == nullptr)
        return fail ("could not instantiate <" + options.uri + ">", 8);

    // A preset, found by URI or label among the plug-in's, restored as hosts do:
    // before the first sample, or (-A) between cycles once FRAME is reached, as a
    // preset chosen from a host's menu during playback.
    LilvState* presetState = nullptr;
    if (! options.preset.empty())
    {
        const Node presetClass (lilv_new_uri (world_, LV2_PRESETS__Preset));
        const Node label (lilv_new_uri (world_, LILV_NS_RDFS "label"));
        auto* presets = lilv_plugin_get_related (plugin, presetClass.get());
        std::string found;
        LILV_FOREACH (nodes, it, presets)
        {
            const auto* preset = lilv_nodes_get (presets, it);
            lilv_world_load_resource (world_, preset);
            auto* labels = lilv_world_find_nodes (world_, preset, label.get(), nullptr);
            const auto* first = labels != nullptr ? lilv_nodes_get_first (labels) : nullptr;
            if (options.preset == lilv_node_as_uri (preset) || (first != nullptr && options.preset == lilv_node_as_string (first)))
                found = lilv_node_as_uri (preset);
            lilv_nodes_free (labels);
        }
        lilv_nodes_free (presets);
        if (found.empty())
            return fail ("no preset called " + options.preset, 7);

        const Node presetUri (lilv_new_uri (world_, found.c_str()));
        presetState = lilv_state_new_from_world (world_, &mapFeature, presetUri.get());
        if (presetState == nullptr)
            return fail ("could not read the preset " + options.preset, 7);
    }
    std::unique_ptr<LilvState, decltype (&lilv_state_free)> presetOwner (presetState, &lilv_state_free);
    const auto restorePreset = [&]
    {
        lilv_state_restore (presetState, instance.get(),
                            [] (const char*, void*, const void*, uint32_t, uint32_t) {}, nullptr, 0, features);
        presetState = nullptr;
    };
    if (presetState != nullptr && options.presetFrame <= 0)
        restorePreset();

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

    // The transport messages, in the fields, types and order each host uses.
    const auto timePosition = urids.map (LV2_TIME__Position);
    const auto timeFrame = urids.map (LV2_TIME__frame);
    const auto timeSpeed = urids.map (LV2_TIME__speed);
    const auto timeBar = urids.map (LV2_TIME__bar);
    const auto timeBarBeat = urids.map (LV2_TIME__barBeat);
    const auto timeBeat = urids.map (LV2_TIME__beat);
    const auto timeBeatUnit = urids.map (LV2_TIME__beatUnit);
    const auto timeBeatsPerBar = urids.map (LV2_TIME__beatsPerBar);
    const auto timeBeatsPerMinute = urids.map (LV2_TIME__beatsPerMinute);

    HostClock clock;
    clock.sampleRate = inInfo.samplerate;
    clock.bpm = options.bpm;
    clock.tempoNote = options.tempoNote;
    clock.anchorPpq = options.startPpq;
    clock.meters.front().beatsPerBar = options.beatsPerBar;
    clock.meters.front().beatUnit = options.beatUnit;
    clock.timelineOffset = std::llround (options.startPpq * 60.0 * clock.sampleRate / clock.quartersPerMinute());

    const auto timeScale = urids.map ("http://ardour.org/lv2/time#scale"); // Ardour's own

    const auto writePosition = [&] (std::int64_t frame, uint32_t offset)
    {
        const auto ppq = clock.ppqAt (frame);
        double bar = 0.0, inBar = 0.0;
        const HostClock::Meter* meter = nullptr;
        clock.barAt (ppq, bar, inBar, meter);
        const auto beatQuarters = 4.0 / meter->beatUnit;
        const auto isArdour = options.profile == Profile::ardour || options.profile == Profile::inblock;

        float barBeat = 0.0f;
        auto bpm = static_cast<float> (clock.bpm);
        if (isArdour)
        {
            // Whole beats of the meter, and the ticks within the beat in quarter notes.
            const auto beats = std::floor (inBar / beatQuarters + 1.0e-9);
            const auto ticks = std::floor ((inBar - beats * beatQuarters) * 1920.0 + 1.0e-6);
            barBeat = static_cast<float> (beats + ticks / 1920.0);
        }
        else if (options.profile == Profile::juce)
        {
            barBeat = static_cast<float> (inBar);
            bpm = static_cast<float> (clock.quartersPerMinute());
        }
        else
        {
            barBeat = static_cast<float> (inBar / beatQuarters);
            bpm = static_cast<float> (clock.quartersPerMinute() / beatQuarters);
        }
        const auto speed = clock.playing ? 1.0f : 0.0f;
        const auto timeline = frame + clock.timelineOffset;

        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time (&forge, offset);
        lv2_atom_forge_object (&forge, &object, 0, timePosition);
        lv2_atom_forge_key (&forge, timeFrame);
        lv2_atom_forge_long (&forge, timeline);
        lv2_atom_forge_key (&forge, timeSpeed);
        lv2_atom_forge_float (&forge, speed);
        if (isArdour)
        {
            lv2_atom_forge_key (&forge, timeScale);
            lv2_atom_forge_float (&forge, 1.0f);
        }

        if (options.profile == Profile::jalv || isArdour)
        {
            lv2_atom_forge_key (&forge, timeBarBeat);
            lv2_atom_forge_float (&forge, barBeat);
            lv2_atom_forge_key (&forge, timeBar);
            lv2_atom_forge_long (&forge, static_cast<int64_t> (bar));
        }
        else
        {
            lv2_atom_forge_key (&forge, timeBar);
            lv2_atom_forge_long (&forge, static_cast<int64_t> (bar));
            lv2_atom_forge_key (&forge, timeBarBeat);
            lv2_atom_forge_float (&forge, barBeat);
        }

        if (options.profile == Profile::carla)
        {
            lv2_atom_forge_key (&forge, timeBeat);
            lv2_atom_forge_double (&forge, std::floor (static_cast<double> (barBeat)));
        }
        else if (options.profile == Profile::juce)
        {
            lv2_atom_forge_key (&forge, timeBeat);
            lv2_atom_forge_double (&forge, ppq);
        }

        lv2_atom_forge_key (&forge, timeBeatUnit);
        lv2_atom_forge_int (&forge, meter->beatUnit);
        lv2_atom_forge_key (&forge, timeBeatsPerBar);
        lv2_atom_forge_float (&forge, static_cast<float> (meter->beatsPerBar));
        lv2_atom_forge_key (&forge, timeBeatsPerMinute);
        lv2_atom_forge_float (&forge, bpm);
        lv2_atom_forge_pop (&forge, &object);
    };

    // Ardour's own test of whether the transport moved as it expected: its song
    // position, in its units (bar and beat of the meter and quarter-note ticks,
    // scaled by the meter's note value over 4), against the last cycle's plus the
    // cycle at its tempo (in the tempo's note value). Outside 4/4 with a tempo in
    // quarter notes the two rarely agree, so Ardour then writes every cycle.
    double ardourExpected = std::numeric_limits<double>::quiet_NaN();
    const auto ardourBeatPosition = [&] (std::int64_t frame)
    {
        const auto ppq = clock.ppqAt (frame);
        double bar = 0.0, inBar = 0.0;
        const HostClock::Meter* meter = nullptr;
        clock.barAt (ppq, bar, inBar, meter);
        const auto beatQuarters = 4.0 / meter->beatUnit;
        const auto beats = std::floor (inBar / beatQuarters + 1.0e-9);
        const auto ticks = std::floor ((inBar - beats * beatQuarters) * 1920.0 + 1.0e-6);
        return (bar * meter->beatsPerBar + beats + ticks / 1920.0) * meter->beatUnit / 4.0;
    };

    // Changes in time order; jalv and Carla read the transport once per cycle, so
    // theirs take effect at the start of the cycle at or after the frame asked for.
    auto changes = options.changes;
    std::stable_sort (changes.begin(), changes.end(), [] (const auto& a, const auto& b) { return a.frame < b.frame; });
    if (options.profile == Profile::jalv || options.profile == Profile::carla || options.profile == Profile::juce)
        for (auto& c : changes)
            c.frame = (c.frame + blockSize - 1) / blockSize * blockSize;
    size_t nextChange = 0;

    // Fills the input sequences for one run of `frames` starting at timeline frame
    // `start`; `tellPosition` sends the transport at its first frame.
    const auto prepareAtomBuffers = [&] (std::int64_t start, int frames, bool tellPosition)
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
            if (a == 0 && options.profile != Profile::none)
            {
                if (tellPosition)
                    writePosition (start, 0);

                // Sent inside the run at the change's own frame.
                while (options.profile == Profile::inblock && nextChange < changes.size()
                       && changes[nextChange].frame < start + frames)
                {
                    const auto& change = changes[nextChange++];
                    clock.apply (change);
                    writePosition (change.frame, static_cast<uint32_t> (std::max<std::int64_t> (0, change.frame - start)));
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
    std::int64_t blockStart = 0;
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

        // One run for the block, or, for Ardour, one per stretch between changes.
        for (int done = 0; done < frames;)
        {
            const auto start = blockStart + done;
            auto tellPosition = firstBlock && done == 0;
            if (options.profile != Profile::inblock)
            {
                while (nextChange < changes.size() && changes[nextChange].frame <= start)
                {
                    clock.apply (changes[nextChange++]);
                    tellPosition = true;
                }
            }
            if (options.profile == Profile::carla || options.profile == Profile::juce)
                tellPosition = true;

            auto length = frames - done;
            if (options.profile == Profile::ardour && nextChange < changes.size())
                length = static_cast<int> (std::min<std::int64_t> (length, changes[nextChange].frame - start));

            if (options.profile == Profile::ardour || options.profile == Profile::inblock)
            {
                const auto now = ardourBeatPosition (start);
                if (std::isnan (ardourExpected) || std::rint (1000.0 * now) != std::rint (1000.0 * ardourExpected))
                    tellPosition = true;
                ardourExpected = now + length * (clock.playing ? 1.0 : 0.0) * clock.bpm / (60.0 * clock.sampleRate);
            }

            if (presetState != nullptr && start >= options.presetFrame)
                restorePreset();

            for (size_t a = 0; a < audioPorts.size(); ++a)
                lilv_instance_connect_port (instance.get(), audioPorts[a].index, audio[a].data() + done);
            prepareAtomBuffers (start, length, tellPosition);
            lilv_instance_run (instance.get(), static_cast<uint32_t> (length));
            firstBlock = false;
            done += length;
        }
        blockStart += frames;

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
