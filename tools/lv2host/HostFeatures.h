#pragma once

// What a plain LV2 host (lilv, no framework) gives a plug-in built with JUCE:
// URID map and unmap, the block-length and sample-rate options and the promise
// of bounded block lengths. JUCE's LV2 wrapper refuses to instantiate without
// the map and the options. Shared by tesk-lv2apply and the test hosts.

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace tesk::lv2host
{
    /**
        A host's URI <-> URID table. Not locked: a host whose plug-in maps from
        threads of its own wraps it in a lock. Finding a URI already mapped builds
        no string, so a real-time test may map in its audio loop.
    */
    class UridTable
    {
    public:
        LV2_URID map (const char* uri)
        {
            if (const auto found = ids.find (uri); found != ids.end())
                return found->second;
            uris.emplace_back (uri);
            return ids[uri] = static_cast<LV2_URID> (uris.size());
        }

        const char* unmap (LV2_URID id) const
        {
            return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
        }

        LV2_URID_Map mapFeature()
        {
            return { this, [] (LV2_URID_Map_Handle h, const char* uri)
                     { return static_cast<UridTable*> (h)->map (uri); } };
        }

        LV2_URID_Unmap unmapFeature()
        {
            return { this, [] (LV2_URID_Unmap_Handle h, LV2_URID id)
                     { return static_cast<UridTable*> (h)->unmap (id); } };
        }

    private:
        std::map<std::string, LV2_URID, std::less<>> ids;
        std::deque<std::string> uris; // a deque keeps every string (and what unmap gave) in place
    };

    /**
        A UridTable behind a lock, for a host whose plug-in maps from threads of its
        own (a window's, the framework's message thread) as well as the host's.
    */
    class LockedUridTable
    {
    public:
        LV2_URID_Map mapFeature()
        {
            return { this, [] (LV2_URID_Map_Handle h, const char* uri)
                     {
                         auto& locked = *static_cast<LockedUridTable*> (h);
                         const std::lock_guard<std::mutex> held (locked.lock);
                         return locked.table.map (uri);
                     } };
        }

        LV2_URID_Unmap unmapFeature()
        {
            return { this, [] (LV2_URID_Unmap_Handle h, LV2_URID id)
                     {
                         auto& locked = *static_cast<LockedUridTable*> (h);
                         const std::lock_guard<std::mutex> held (locked.lock);
                         return locked.table.unmap (id);
                     } };
        }

    private:
        std::mutex lock;
        UridTable table;
    };

    /** The feature list; it points into this object, which is therefore never copied or moved. */
    class HostFeatures
    {
    public:
        HostFeatures (LV2_URID_Map map, LV2_URID_Unmap unmap, int32_t blockLengthIn, float sampleRateIn)
            : mapFeature (map)
            , unmapFeature (unmap)
            , blockLength (blockLengthIn)
            , sampleRate (sampleRateIn)
        {
            const auto intType = map.map (map.handle, LV2_ATOM__Int);
            const auto floatType = map.map (map.handle, LV2_ATOM__Float);
            const auto option = [&] (const char* key, uint32_t size, LV2_URID type, const void* value)
            {
                return LV2_Options_Option{ LV2_OPTIONS_INSTANCE, 0, map.map (map.handle, key), size, type, value };
            };
            options[0] = option (LV2_BUF_SIZE__minBlockLength, sizeof (int32_t), intType, &blockLength);
            options[1] = option (LV2_BUF_SIZE__maxBlockLength, sizeof (int32_t), intType, &blockLength);
            options[2] = option (LV2_BUF_SIZE__nominalBlockLength, sizeof (int32_t), intType, &blockLength);
            options[3] = option (LV2_PARAMETERS__sampleRate, sizeof (float), floatType, &sampleRate);
            options[4] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        }

        HostFeatures (const HostFeatures&) = delete;
        HostFeatures& operator= (const HostFeatures&) = delete;

        const LV2_Feature* const* get() const noexcept { return list; }

    private:
        LV2_URID_Map mapFeature;
        LV2_URID_Unmap unmapFeature;
        int32_t blockLength;
        float sampleRate;
        LV2_Options_Option options[5]{};
        const LV2_Feature mapF{ LV2_URID__map, &mapFeature };
        const LV2_Feature unmapF{ LV2_URID__unmap, &unmapFeature };
        const LV2_Feature optionsF{ LV2_OPTIONS__options, options };
        const LV2_Feature boundedF{ LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* const list[5]{ &mapF, &unmapF, &optionsF, &boundedF, nullptr };
    };
} // namespace tesk::lv2host
