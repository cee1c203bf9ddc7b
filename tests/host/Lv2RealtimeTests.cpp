// The built Tesk.lv2 loaded in this process through lilv, as Ardour, Carla and
// jalv load it, with its run() watched by the real-time guard: the wrapper's
// handling of the host's time (messages carried on, blocks processed in parts
// between messages inside them), of blocks longer than it prepared for (hosts
// without bufsz:boundedBlockLength) and of a host's patch:Get adds no
// allocation, no free, no wait and no lock to what a block without any message
// costs, and gives what a host that bounds its blocks gets. The parameters'
// control ports: a port the host moves sets its parameter, one it leaves standing
// never overrides anything, and a restored state wins over the ports.

#include <common/RealtimeGuard.h>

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
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
    constexpr int kBlock = 512;
    constexpr int kLongestRun = 6000;
    constexpr double kRate = 48000.0;

    /** What a host offers beside urid:map and urid:unmap. */
    enum class Offer
    {
        bounded,       // boundedBlockLength and the block-length options (Ardour, jalv, Carla)
        maximumOnly,   // the options with maxBlockLength, no boundedBlockLength (lv2file)
        nominalOnly,   // options with nominalBlockLength alone
        noOptions,     // nothing else
    };

    /** The feature list of a host that does not bound its blocks; it points into
        this object, which is therefore never copied or moved. */
    struct UnboundedFeatures
    {
        UnboundedFeatures (LV2_URID_Map map, LV2_URID_Unmap unmap, Offer offer, int32_t length)
            : mapFeature (map), unmapFeature (unmap), blockLength (length)
        {
            const auto key = map.map (map.handle, offer == Offer::maximumOnly ? LV2_BUF_SIZE__maxBlockLength
                                                                               : LV2_BUF_SIZE__nominalBlockLength);
            options[0] = { LV2_OPTIONS_INSTANCE, 0, key, sizeof (int32_t), map.map (map.handle, LV2_ATOM__Int), &blockLength };
            options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
            list[2] = offer == Offer::noOptions ? nullptr : &optionsF;
        }

        UnboundedFeatures (const UnboundedFeatures&) = delete;

        LV2_URID_Map mapFeature;
        LV2_URID_Unmap unmapFeature;
        int32_t blockLength;
        LV2_Options_Option options[2]{};
        const LV2_Feature mapF{ LV2_URID__map, &mapFeature };
        const LV2_Feature unmapF{ LV2_URID__unmap, &unmapFeature };
        const LV2_Feature optionsF{ LV2_OPTIONS__options, options };
        const LV2_Feature* list[4]{ &mapF, &unmapF, nullptr, nullptr };
    };

    /** One instance of the built bundle with its ports connected to buffers of our own. */
    struct Lv2Instance
    {
        tesk::lv2host::UridTable urids;
        LV2_URID_Map mapFeature = urids.mapFeature();
        const tesk::lv2host::HostFeatures hostFeatures;
        const UnboundedFeatures unboundedFeatures;
        const Offer offer;

        std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> world{ lilv_world_new(), &lilv_world_free };
        const LilvPlugin* plugin = nullptr;
        LilvInstance* instance = nullptr;
        std::vector<std::vector<float>> audio;
        std::vector<float> controls;
        std::vector<uint64_t> atomIn, atomOut;
        LV2_Atom_Forge forge{};

        explicit Lv2Instance (Offer offerIn = Offer::bounded, int32_t blockLength = kBlock)
            : hostFeatures { mapFeature, urids.unmapFeature(), blockLength, static_cast<float> (kRate) }
            , unboundedFeatures { mapFeature, urids.unmapFeature(), offerIn, blockLength }
            , offer (offerIn)
        {
            const auto bundle = std::string ("file://") + TESK_TEST_LV2 + "/";
            auto* bundleUri = lilv_new_uri (world.get(), bundle.c_str());
            lilv_world_load_specifications (world.get());
            lilv_world_load_bundle (world.get(), bundleUri);
            lilv_node_free (bundleUri);

            auto* uri = lilv_new_uri (world.get(), TESK_TEST_LV2_URI);
            plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), uri);
            lilv_node_free (uri);
            if (plugin == nullptr)
                return;

            instance = lilv_plugin_instantiate (plugin, kRate, offer == Offer::bounded ? hostFeatures.get() : unboundedFeatures.list);
            if (instance == nullptr)
                return;

            auto* audioClass = lilv_new_uri (world.get(), LV2_CORE__AudioPort);
            auto* controlClass = lilv_new_uri (world.get(), LV2_CORE__ControlPort);
            auto* atomClass = lilv_new_uri (world.get(), LV2_ATOM__AtomPort);
            auto* inputClass = lilv_new_uri (world.get(), LV2_CORE__InputPort);

            const auto numPorts = lilv_plugin_get_num_ports (plugin);
            std::vector<float> defaults (numPorts);
            lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());
            controls.assign (numPorts, 0.0f);
            audio.reserve (numPorts);
            atomIn.assign (1 << 13, 0);
            atomOut.assign (1 << 13, 0);

            for (uint32_t p = 0; p < numPorts; ++p)
            {
                const auto* port = lilv_plugin_get_port_by_index (plugin, p);
                if (lilv_port_is_a (plugin, port, audioClass))
                {
                    audio.emplace_back (kLongestRun, 0.5f);
                    lilv_instance_connect_port (instance, p, audio.back().data());
                }
                else if (lilv_port_is_a (plugin, port, controlClass))
                {
                    controls[p] = std::isnan (defaults[p]) ? 0.0f : defaults[p];
                    lilv_instance_connect_port (instance, p, &controls[p]);
                }
                else if (lilv_port_is_a (plugin, port, atomClass))
                    lilv_instance_connect_port (instance, p, lilv_port_is_a (plugin, port, inputClass) ? atomIn.data() : atomOut.data());
                else
                    lilv_instance_connect_port (instance, p, nullptr);
            }

            for (auto* node : { audioClass, controlClass, atomClass, inputClass })
                lilv_node_free (node);

            lv2_atom_forge_init (&forge, &mapFeature);
            lilv_instance_activate (instance);
        }

        ~Lv2Instance()
        {
            if (instance != nullptr)
            {
                lilv_instance_deactivate (instance);
                lilv_instance_free (instance);
            }
        }

        /** Runs one block; `messages` forges whatever the host sends this block. */
        void run (const std::function<void (LV2_Atom_Forge&)>& messages, uint32_t length = kBlock)
        {
            lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomIn.data()), atomIn.size() * sizeof (uint64_t));
            LV2_Atom_Forge_Frame sequence;
            lv2_atom_forge_sequence_head (&forge, &sequence, 0);
            messages (forge);
            lv2_atom_forge_pop (&forge, &sequence);

            auto* out = reinterpret_cast<LV2_Atom*> (atomOut.data());
            out->size = static_cast<uint32_t> (atomOut.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
            out->type = urids.map (LV2_ATOM__Chunk);

            lilv_instance_run (instance, length);
        }

        /** What the plug-in sent on its notify port in the last run: each patch:Set's
            property and value. */
        std::vector<std::pair<LV2_URID, float>> sentValues()
        {
            std::vector<std::pair<LV2_URID, float>> found;
            const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (atomOut.data());
            for (const auto* event = lv2_atom_sequence_begin (&sequence->body);
                 ! lv2_atom_sequence_is_end (&sequence->body, sequence->atom.size, event);
                 event = lv2_atom_sequence_next (event))
            {
                if (event->body.type != urids.map (LV2_ATOM__Object))
                    continue;
                const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
                if (object->body.otype != urids.map (LV2_PATCH__Set))
                    continue;
                const LV2_Atom* property = nullptr;
                const LV2_Atom* value = nullptr;
                lv2_atom_object_get (object, urids.map (LV2_PATCH__property), &property, urids.map (LV2_PATCH__value), &value, 0);
                if (property != nullptr && property->type == urids.map (LV2_ATOM__URID) && value != nullptr
                    && value->type == urids.map (LV2_ATOM__Float))
                    found.emplace_back (reinterpret_cast<const LV2_Atom_URID*> (property)->body,
                                        reinterpret_cast<const LV2_Atom_Float*> (value)->body);
            }
            return found;
        }

        LV2_URID parameter (const char* id) { return urids.map ((std::string (TESK_TEST_LV2_URI) + ":" + id).c_str()); }

        /** The control port the host keeps for a parameter, by its symbol (the parameter ID). */
        float& port (const char* symbol)
        {
            auto* node = lilv_new_string (world.get(), symbol);
            const auto* found = lilv_plugin_get_port_by_symbol (plugin, node);
            lilv_node_free (node);
            static float none = 0.0f;
            EXPECT_NE (found, nullptr) << "no port " << symbol;
            return found != nullptr ? controls[lilv_port_get_index (plugin, found)] : none;
        }

        /** The plug-in's value of a parameter, as it answers a patch:Get (after one block). */
        float value (const char* id)
        {
            run ([&] (LV2_Atom_Forge& f) { patchGet (f, id); });
            const auto sent = sentValues();
            return sent.size() == 1 && sent[0].first == parameter (id) ? sent[0].second : std::nanf ("");
        }

        /** A host's restore of a saved or preset state; `setPorts` as a host that also
            sets the control ports the state names (lilv's presets, a session's ports). */
        void restore (const LilvState* state, bool setPorts)
        {
            lilv_state_restore (state, instance, setPorts ? &setPortValue : nullptr, this, 0, hostFeatures.get());
        }

        LilvState* save()
        {
            return lilv_state_new_from_instance (plugin, instance, &mapFeature, nullptr, nullptr, nullptr, nullptr,
                                                 &getPortValue, this, 0, hostFeatures.get());
        }

        static void setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
        {
            auto& host = *static_cast<Lv2Instance*> (self);
            if (size == sizeof (float) && type == host.urids.map (LV2_ATOM__Float))
                host.port (symbol) = *static_cast<const float*> (value);
        }

        static const void* getPortValue (const char* symbol, void* self, uint32_t* size, uint32_t* type)
        {
            auto& host = *static_cast<Lv2Instance*> (self);
            *size = sizeof (float);
            *type = host.urids.map (LV2_ATOM__Float);
            return &host.port (symbol);
        }

        /** A host's patch:Set of one parameter, or its patch:Get (of one, or of all when `id` is null). */
        void patchSet (LV2_Atom_Forge& f, const char* id, float value)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&f, 0);
            lv2_atom_forge_object (&f, &object, 0, urids.map (LV2_PATCH__Set));
            lv2_atom_forge_key (&f, urids.map (LV2_PATCH__property));
            lv2_atom_forge_urid (&f, parameter (id));
            lv2_atom_forge_key (&f, urids.map (LV2_PATCH__value));
            lv2_atom_forge_float (&f, value);
            lv2_atom_forge_pop (&f, &object);
        }

        void patchGet (LV2_Atom_Forge& f, const char* id)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&f, 0);
            lv2_atom_forge_object (&f, &object, 0, urids.map (LV2_PATCH__Get));
            if (id != nullptr)
            {
                lv2_atom_forge_key (&f, urids.map (LV2_PATCH__property));
                lv2_atom_forge_urid (&f, parameter (id));
            }
            lv2_atom_forge_pop (&f, &object);
        }

        /** A time:Position in Ardour's fields at `offset` in the block. */
        void position (LV2_Atom_Forge& f, uint32_t offset, int64_t bar, float barBeat)
        {
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_frame_time (&f, offset);
            lv2_atom_forge_object (&f, &object, 0, urids.map (LV2_TIME__Position));
            lv2_atom_forge_key (&f, urids.map (LV2_TIME__frame));
            lv2_atom_forge_long (&f, 0);
            lv2_atom_forge_key (&f, urids.map (LV2_TIME__speed));
            lv2_atom_forge_float (&f, 1.0f);
            lv2_atom_forge_key (&f, urids.map (LV2_TIME__bar));
            lv2_atom_forge_long (&f, bar);
            lv2_atom_forge_key (&f, urids.map (LV2_TIME__barBeat));
            lv2_atom_forge_float (&f, barBeat);
            lv2_atom_forge_key (&f, urids.map (LV2_TIME__beatUnit));
            lv2_atom_forge_int (&f, 4);
            lv2_atom_forge_key (&f, urids.map (LV2_TIME__beatsPerBar));
            lv2_atom_forge_float (&f, 4.0f);
            lv2_atom_forge_key (&f, urids.map (LV2_TIME__beatsPerMinute));
            lv2_atom_forge_float (&f, 97.0f);
            lv2_atom_forge_pop (&f, &object);
        }
    };
} // namespace

TEST (RealtimeSafety, Lv2RunFollowingTheHostsTimeAddsNothingToABlocksCost)
{
    Lv2Instance plugin;
    ASSERT_NE (plugin.instance, nullptr) << "could not load " TESK_TEST_LV2;

    // Everything the URID table will ever hold is mapped before the guard is armed.
    for (int i = 0; i < 4; ++i)
        plugin.run ([&] (LV2_Atom_Forge& f)
                    { plugin.position (f, 0, 0, 0.0f); });

    constexpr int kBlocks = 200;
    const auto measure = [&] (const std::function<void (LV2_Atom_Forge&, int)>& messages)
    {
        RealtimeGuard::Violations total;
        for (int b = 0; b < kBlocks; ++b)
        {
            RealtimeGuard::arm();
            plugin.run ([&] (LV2_Atom_Forge& f)
                        { messages (f, b); });
            const auto v = RealtimeGuard::disarm();
            total.allocations += v.allocations;
            total.deallocations += v.deallocations;
            total.locks += v.locks;
            total.waits += v.waits;
        }
        return total;
    };

    // Carried on between messages (Ardour's way: nothing until the transport changes).
    const auto quiet = measure ([] (LV2_Atom_Forge&, int) {});
    // Messages inside the blocks, so every block is processed in two or three parts.
    const auto busy = measure ([&] (LV2_Atom_Forge& f, int b)
                               {
        plugin.position (f, 100, b, 1.5f);
        if (b % 3 == 0)
            plugin.position (f, 333, b + 7, 0.25f); });

    EXPECT_EQ (quiet.allocations + quiet.deallocations + quiet.waits, 0u);
    EXPECT_EQ (busy.allocations, 0u);
    EXPECT_EQ (busy.deallocations, 0u);
    EXPECT_EQ (busy.waits, 0u);
    // The wrapper's own callback lock (uncontended, JUCE's, once per run) is all
    // either takes: processing in parts adds none.
    EXPECT_EQ (busy.locks, quiet.locks);
}

// A host that does not bound its blocks (lv2file offers the options alone; others
// state a nominal length or nothing) may run a block longer than the plug-in
// prepared for: it is processed in windows of the prepared length, with nothing
// allocated, and sounds exactly as in a host that prepared it for the whole block,
// position messages inside the block (also across windows and past the end)
// taking effect on their own samples.
TEST (Lv2Run, HostsThatDoNotBoundTheirBlocksGetWhatABoundingHostGets)
{
    struct Case
    {
        const char* name;
        Offer offer;
        int32_t blockLength;
    };
    const Case cases[] { { "maxBlockLength 256, no boundedBlockLength", Offer::maximumOnly, 256 },
                         { "maxBlockLength 1", Offer::maximumOnly, 1 },
                         { "nominalBlockLength 300 alone", Offer::nominalOnly, 300 },
                         { "no options at all (4096 assumed)", Offer::noOptions, 0 } };

    // Block lengths and the position messages inside each (offset, bar, beat within it).
    struct Message
    {
        uint32_t offset;
        int64_t bar;
        float barBeat;
    };
    struct Block
    {
        uint32_t length;
        std::vector<Message> messages;
    };
    const std::vector<Block> blocks { { 6000, { { 0, 2, 0.0f }, { 300, 5, 1.5f }, { 4500, 9, 2.25f } } },
                                      { 1, {} },
                                      { 5000, { { 255, 3, 0.5f }, { 256, 3, 3.0f }, { 4999, 1, 0.0f } } },
                                      { 257, { { 256, 7, 1.0f } } },
                                      { 4097, { { 4096, 4, 2.0f }, { 100, 6, 0.0f } } }, // the second one out of order
                                      { 6000, {} },
                                      { 100, { { 200, 8, 1.0f } } } };                   // past the end

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Lv2Instance reference (Offer::bounded, kLongestRun);
        Lv2Instance plugin (c.offer, c.blockLength);
        ASSERT_NE (reference.instance, nullptr);
        ASSERT_NE (plugin.instance, nullptr) << "a host without boundedBlockLength is refused";

        for (int pass = 0; pass < 2; ++pass) // the first maps every URID the messages use
        {
            RealtimeGuard::Violations total;
            for (size_t b = 0; b < blocks.size(); ++b)
            {
                const auto& block = blocks[b];
                // Made before the guard is armed: a std::function may allocate.
                const auto send = [&] (Lv2Instance& to) -> std::function<void (LV2_Atom_Forge&)>
                {
                    return [&block, &to, pass] (LV2_Atom_Forge& f)
                    {
                        for (const auto& m : block.messages)
                            to.position (f, m.offset, m.bar + pass * 20, m.barBeat);
                    };
                };
                const auto toReference = send (reference), toPlugin = send (plugin);
                reference.run (toReference, block.length);
                RealtimeGuard::arm();
                plugin.run (toPlugin, block.length);
                const auto v = RealtimeGuard::disarm();
                total.allocations += v.allocations;
                total.deallocations += v.deallocations;
                total.waits += v.waits;

                // The output ports come after the input ports, in the same order in both.
                for (size_t port = 0; port < plugin.audio.size(); ++port)
                {
                    auto worst = 0.0f;
                    for (uint32_t i = 0; i < block.length; ++i)
                        worst = std::max (worst, std::abs (plugin.audio[port][i] - reference.audio[port][i]));
                    EXPECT_LE (worst, 1.0e-6f) << "pass " << pass << ", block " << b << " (" << block.length
                                            << " samples), audio port " << port;
                }
            }
            if (pass == 1)
            {
                EXPECT_EQ (total.allocations, 0u);
                EXPECT_EQ (total.deallocations, 0u);
                EXPECT_EQ (total.waits, 0u);
            }
        }
    }
}

// jalv asks for the parameters with a patch:Get when it starts. The answer is a
// patch:Set per parameter, sent from run() on the notify port in the same block,
// with nothing allocated and no lock or wait beyond a quiet block's; a patch:Get
// of one property answers that one; one of a property Tesk does not have, or for
// another subject, answers nothing, and an answer is not repeated.
TEST (Lv2Run, APatchGetIsAnsweredWithTheParametersOnTheNotifyPort)
{
    Lv2Instance plugin;
    ASSERT_NE (plugin.instance, nullptr);
    const char* ids[] { "rate", "shape", "length", "swing", "humanize", "pattern", "mix", "gain", "bypass", "anchor", "rateExtra", "custom" };

    // Every URID used below mapped, and whatever the plug-in sends at its start sent,
    // before anything is counted.
    plugin.run ([&] (LV2_Atom_Forge& f) { plugin.patchGet (f, "nothing-of-ours"); });
    for (const auto* id : ids)
        plugin.parameter (id);
    plugin.run ([&] (LV2_Atom_Forge& f) { plugin.patchSet (f, "mix", 0.25f); });
    for (int i = 0; i < 3; ++i)
        plugin.run ([] (LV2_Atom_Forge&) {});
    ASSERT_TRUE (plugin.sentValues().empty());

    RealtimeGuard::arm();
    plugin.run ([] (LV2_Atom_Forge&) {});
    const auto quiet = RealtimeGuard::disarm();

    RealtimeGuard::arm();
    plugin.run ([&] (LV2_Atom_Forge& f) { plugin.patchGet (f, nullptr); });
    const auto answering = RealtimeGuard::disarm();
    EXPECT_EQ (answering.allocations + answering.deallocations + answering.waits, 0u);
    EXPECT_EQ (answering.locks, quiet.locks);

    const auto all = plugin.sentValues();
    std::set<LV2_URID> properties;
    for (const auto& [property, value] : all)
        properties.insert (property);
    EXPECT_EQ (all.size(), std::size (ids));
    for (const auto* id : ids)
        EXPECT_EQ (properties.count (plugin.parameter (id)), 1u) << "no patch:Set for " << id;
    for (const auto& [property, value] : all)
    {
        if (property == plugin.parameter ("mix"))
            EXPECT_FLOAT_EQ (value, 0.25f) << "the value the host set, not the default";
    }

    plugin.run ([&] (LV2_Atom_Forge& f) { plugin.patchGet (f, "mix"); });
    const auto one = plugin.sentValues();
    ASSERT_EQ (one.size(), 1u);
    EXPECT_EQ (one[0].first, plugin.parameter ("mix"));
    EXPECT_FLOAT_EQ (one[0].second, 0.25f);

    plugin.run ([&] (LV2_Atom_Forge& f) { plugin.patchGet (f, "nothing-of-ours"); });
    EXPECT_TRUE (plugin.sentValues().empty());

    plugin.run ([&] (LV2_Atom_Forge& f)
                {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time (&f, 0);
        lv2_atom_forge_object (&f, &object, 0, plugin.urids.map (LV2_PATCH__Get));
        lv2_atom_forge_key (&f, plugin.urids.map (LV2_PATCH__subject));
        lv2_atom_forge_urid (&f, plugin.urids.map ("urn:someone-else"));
        lv2_atom_forge_pop (&f, &object); });
    EXPECT_TRUE (plugin.sentValues().empty()) << "a patch:Get for another subject";

    plugin.run ([] (LV2_Atom_Forge&) {});
    EXPECT_TRUE (plugin.sentValues().empty()) << "an answer sent again unasked";
}

// A host's own controls are the parameters' control ports. A port the host moves sets
// its parameter, in the parameter's units, clamped like any host value (and the
// plug-in's patch:Set says so, for hosts that show the properties); a port the host
// leaves standing overrides nothing: not a patch:Set, not the window. A port set
// before the first block (lv2file's -c) is taken too. Reading the ports adds nothing
// to a quiet block's cost, and applying one costs what a patch:Set costs.
TEST (Lv2Run, APortTheHostMovesSetsItsParameterAndOneLeftStandingOverridesNothing)
{
    Lv2Instance plugin;
    ASSERT_NE (plugin.instance, nullptr);
    ASSERT_FLOAT_EQ (plugin.port ("rate"), 1.0f) << "a port starts at the parameter's default";
    ASSERT_FLOAT_EQ (plugin.port ("mix"), 1.0f);

    plugin.run ([&] (LV2_Atom_Forge& f) { plugin.patchSet (f, "swing", 0.3f); });
    for (int i = 0; i < 3; ++i)
        plugin.run ([] (LV2_Atom_Forge&) {});
    EXPECT_FLOAT_EQ (plugin.value ("swing"), 0.3f) << "the swing port, still at 0, overrode a patch:Set";

    plugin.port ("swing") = 0.6f;
    plugin.run ([] (LV2_Atom_Forge&) {});
    const auto sent = plugin.sentValues();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].first, plugin.parameter ("swing"));
    EXPECT_FLOAT_EQ (sent[0].second, 0.6f);

    plugin.run ([&] (LV2_Atom_Forge& f) { plugin.patchSet (f, "swing", 0.2f); });
    plugin.run ([] (LV2_Atom_Forge&) {});
    EXPECT_FLOAT_EQ (plugin.value ("swing"), 0.2f) << "the port left at 0.6 took the value back";

    struct Case { const char* id; float port; float expected; };
    const Case cases[] = {
        { "rate", 3.0f, 3.0f },              // a choice by index: 1/16
        { "pattern", 2.4f, 2.0f },           // between two choices: the nearer
        { "gain", -6.0f, -6.0f },            // decibels
        { "gain", 40.0f, 12.0f },            // beyond the range: clamped
        { "mix", -3.0f, 0.0f },
        { "shape", 0.33333f, 0.3333f },      // snapped to the parameter's interval
        { "bypass", 1.0f, 1.0f },
        { "mix", std::nanf (""), 0.0f },     // not a number: ignored, the last value stays
        { "mix", INFINITY, 0.0f },
    };
    for (const auto& c : cases)
    {
        plugin.port (c.id) = c.port;
        plugin.run ([] (LV2_Atom_Forge&) {});
        EXPECT_NEAR (plugin.value (c.id), c.expected, 1e-5f) << c.id << " port " << c.port;
    }

    Lv2Instance preset;
    ASSERT_NE (preset.instance, nullptr);
    preset.port ("swing") = 0.5f;
    preset.run ([] (LV2_Atom_Forge&) {});
    EXPECT_FLOAT_EQ (preset.value ("swing"), 0.5f) << "a port set before the first block";

    const auto guarded = [&] (const std::function<void()>& before, const std::function<void (LV2_Atom_Forge&)>& messages)
    {
        before();
        RealtimeGuard::arm();
        plugin.run (messages);
        return RealtimeGuard::disarm();
    };
    plugin.parameter ("humanize");
    const auto quiet = guarded ([] {}, [] (LV2_Atom_Forge&) {});
    const auto byPort = guarded ([&] { plugin.port ("humanize") = 0.7f; }, [] (LV2_Atom_Forge&) {});
    const auto byPatch = guarded ([] {}, [&] (LV2_Atom_Forge& f) { plugin.patchSet (f, "humanize", 0.1f); });
    EXPECT_EQ (quiet.allocations + quiet.deallocations + quiet.waits, 0u);
    EXPECT_EQ (byPort.allocations + byPort.deallocations + byPort.waits, 0u);
    EXPECT_LE (byPort.locks, byPatch.locks) << "a port change costs more than the framework's patch:Set";
}

// A session or preset restored: the state wins over what the host's ports still hold
// (a session saved before the ports existed restores its state and leaves every port at
// its default), and from then on the host's ports work as before. A host that sets the
// ports with the state gets the same: lilv sets them after the plug-in restored its state,
// and a session's port values need not agree with it (a host whose port did not follow a
// patch:Set saves the port's old value).
TEST (Lv2Run, ARestoredStateWinsOverThePortsTheHostStillHolds)
{
    LilvState* saved = nullptr;
    {
        Lv2Instance before;
        ASSERT_NE (before.instance, nullptr);
        before.run ([&] (LV2_Atom_Forge& f)
                    {
            before.patchSet (f, "swing", 0.6f);
            before.patchSet (f, "rate", 3.0f); });
        before.run ([] (LV2_Atom_Forge&) {});
        saved = before.save();
        ASSERT_NE (saved, nullptr);
    }

    for (const auto setPorts : { false, true })
    {
        Lv2Instance after;
        ASSERT_NE (after.instance, nullptr);
        after.run ([] (LV2_Atom_Forge&) {});
        after.port ("swing") = 0.25f;      // moved by the host before the restore
        after.restore (saved, setPorts);
        after.run ([] (LV2_Atom_Forge&) {});
        EXPECT_FLOAT_EQ (after.value ("swing"), 0.6f) << (setPorts ? "ports set" : "ports left");
        EXPECT_FLOAT_EQ (after.value ("rate"), 3.0f) << (setPorts ? "ports set" : "ports left");

        after.port ("swing") = 0.1f;
        after.run ([] (LV2_Atom_Forge&) {});
        EXPECT_FLOAT_EQ (after.value ("swing"), 0.1f) << "the port no longer followed after a restore";
    }
    lilv_state_free (saved);
}

// The bundle's presets through a host's own preset menu (lilv's restore, as Ardour's
// and jalv's): the host's controls take the preset's values from the preset itself,
// and Tesk the browser's values, the same ones; bypass is left alone in both.
TEST (Lv2Run, AHostsPresetSetsItsOwnControlsToTheValuesTeskTakes)
{
    Lv2Instance plugin;
    ASSERT_NE (plugin.instance, nullptr);
    auto* presetClass = lilv_new_uri (plugin.world.get(), LV2_PRESETS__Preset);
    auto* label = lilv_new_uri (plugin.world.get(), "http://www.w3.org/2000/01/rdf-schema#label");
    auto* presets = lilv_plugin_get_related (plugin.plugin, presetClass);
    const LilvNode* swingSnack = nullptr;
    LILV_FOREACH (nodes, i, presets)
    {
        const auto* preset = lilv_nodes_get (presets, i);
        lilv_world_load_resource (plugin.world.get(), preset);
        auto* name = lilv_world_get (plugin.world.get(), preset, label, nullptr);
        if (name != nullptr && std::string (lilv_node_as_string (name)) == "Swing Snack")
            swingSnack = preset;
        lilv_node_free (name);
    }
    ASSERT_NE (swingSnack, nullptr) << "no \"Swing Snack\" among the bundle's presets";

    plugin.run ([&] (LV2_Atom_Forge& f) { plugin.patchSet (f, "bypass", 1.0f); });
    plugin.port ("bypass") = 1.0f;
    plugin.run ([] (LV2_Atom_Forge&) {});
    auto* state = lilv_state_new_from_world (plugin.world.get(), &plugin.mapFeature, swingSnack);
    ASSERT_NE (state, nullptr);
    plugin.restore (state, true);
    lilv_state_free (state);
    plugin.run ([] (LV2_Atom_Forge&) {});

    for (const auto* id : { "rate", "shape", "length", "swing", "humanize", "pattern", "mix", "gain" })
        EXPECT_NEAR (plugin.port (id), plugin.value (id), 1e-5f) << id;
    EXPECT_GT (plugin.port ("swing"), 0.0f) << "Swing Snack swings";
    EXPECT_FLOAT_EQ (plugin.port ("bypass"), 1.0f);
    EXPECT_FLOAT_EQ (plugin.value ("bypass"), 1.0f);

    lilv_nodes_free (presets);
    lilv_node_free (label);
    lilv_node_free (presetClass);
}
