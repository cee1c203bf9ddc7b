#pragma once

// The plug-in's window as a plain LV2 host opens it: the UI descriptor from the
// plug-in's own binary (found through lilv), instantiated with instance access
// and a parent X window of the host's. Shared by the test hosts that embed it.

#include <lilv/lilv.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <dlfcn.h>

#include <cstdint>
#include <vector>

namespace tesk::testhost
{
    class Lv2PluginWindow
    {
    public:
        /** Opens the window; on failure `descriptor` (no UI in the binary) or `ui`
            and `idle` are null. The binary stays loaded for the process's life, as
            the plug-in's own threads may outlive the window. */
        Lv2PluginWindow (const LilvPlugin* plugin, LilvInstance* instance, const LV2_Feature* const* hostFeatures,
                         unsigned long parentWindow, const char* pluginUri)
        {
            libraryPath = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_library_uri (plugin)), nullptr);
            bundlePath = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_bundle_uri (plugin)), nullptr);
            auto* library = dlopen (libraryPath, RTLD_NOW);
            using UiDescriptorFunction = const LV2UI_Descriptor* (*) (uint32_t);
            const auto uiDescriptorFunction =
                library != nullptr ? reinterpret_cast<UiDescriptorFunction> (dlsym (library, "lv2ui_descriptor")) : nullptr;
            descriptor = uiDescriptorFunction != nullptr ? uiDescriptorFunction (0) : nullptr;
            if (descriptor == nullptr)
                return;

            instanceFeature = { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (instance) };
            parentFeature = { LV2_UI__parent, reinterpret_cast<void*> (static_cast<uintptr_t> (parentWindow)) };
            for (auto* const* f = hostFeatures; *f != nullptr; ++f)
                features.push_back (*f);
            features.insert (features.end(), { &instanceFeature, &parentFeature, nullptr });
            ui = descriptor->instantiate (
                descriptor, pluginUri, bundlePath, [] (LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {},
                nullptr, &widget, features.data());
            idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
        }

        ~Lv2PluginWindow()
        {
            lilv_free (libraryPath);
            lilv_free (bundlePath);
        }

        Lv2PluginWindow (const Lv2PluginWindow&) = delete;
        Lv2PluginWindow& operator= (const Lv2PluginWindow&) = delete;

        /** Closes the window (the UI's cleanup), where the caller's order needs it. */
        void close()
        {
            if (ui != nullptr)
                descriptor->cleanup (ui);
            ui = nullptr;
        }

        const LV2UI_Descriptor* descriptor = nullptr;
        LV2UI_Handle ui = nullptr;
        const LV2UI_Idle_Interface* idle = nullptr;
        LV2UI_Widget widget = nullptr;

    private:
        char* libraryPath = nullptr;
        char* bundlePath = nullptr;
        LV2_Feature instanceFeature{};
        LV2_Feature parentFeature{};
        std::vector<const LV2_Feature*> features; // kept for the window's life, as a host keeps them
    };
} // namespace tesk::testhost
