// The built Tesk.lv2 loaded in this process through lilv, as Ardour, Carla and
// jalv load it, with its run() watched by the real-time guard: the wrapper's
// handling of the host's time (messages carried on, blocks processed in parts
// between messages inside them) adds no allocation, no free, no wait and no
// lock to what a block without any message costs.

#include <common/RealtimeGuard.h>

#include <lv2host/HostFeatures.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
    constexpr int kBlock = 512;
    constexpr double kRate = 48000.0;

    /** One instance of the built bundle with its ports connected to buffers of our own. */
    struct Lv2Instance
    {
        tesk::lv2host::UridTable urids;
        LV2_URID_Map mapFeature = urids.mapFeature();
        const tesk::lv2host::HostFeatures hostFeatures { mapFeature, urids.unmapFeature(), kBlock, static_cast<float> (kRate) };

        std::unique_ptr<LilvWorld, decltype (&lilv_world_free)> world{ lilv_world_new(), &lilv_world_free };
        LilvInstance* instance = nullptr;
        std::vector<std::vector<float>> audio;
        std::vector<float> controls;
        std::vector<uint64_t> atomIn, atomOut;
        LV2_Atom_Forge forge{};

        Lv2Instance()
        {
            const auto bundle = std::string ("file://") + TESK_TEST_LV2 + "/";
            auto* bundleUri = lilv_new_uri (world.get(), bundle.c_str());
            lilv_world_load_specifications (world.get());
            lilv_world_load_bundle (world.get(), bundleUri);
            lilv_node_free (bundleUri);

            auto* uri = lilv_new_uri (world.get(), TESK_TEST_LV2_URI);
            const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), uri);
            lilv_node_free (uri);
            if (plugin == nullptr)
                return;

            instance = lilv_plugin_instantiate (plugin, kRate, hostFeatures.get());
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
                    audio.emplace_back (kBlock, 0.5f);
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
        void run (const std::function<void (LV2_Atom_Forge&)>& messages)
        {
            lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomIn.data()), atomIn.size() * sizeof (uint64_t));
            LV2_Atom_Forge_Frame sequence;
            lv2_atom_forge_sequence_head (&forge, &sequence, 0);
            messages (forge);
            lv2_atom_forge_pop (&forge, &sequence);

            auto* out = reinterpret_cast<LV2_Atom*> (atomOut.data());
            out->size = static_cast<uint32_t> (atomOut.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
            out->type = urids.map (LV2_ATOM__Chunk);

            lilv_instance_run (instance, kBlock);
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
