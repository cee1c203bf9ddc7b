#include "WineRenderer.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

namespace tesk::wine
{
    bool isRunningUnderWine()
    {
        // Wine's ntdll exports its version; Windows' never has this name.
        static const bool underWine = []
        {
            auto* const ntdll = GetModuleHandleW (L"ntdll.dll");
            return ntdll != nullptr && GetProcAddress (ntdll, "wine_get_version") != nullptr;
        }();
        return underWine;
    }

    void useSoftwareRendererUnderWine (juce::ComponentPeer* peer)
    {
        if (peer == nullptr || ! isRunningUnderWine())
            return;

        const auto software = peer->getAvailableRenderingEngines().indexOf ("Software Renderer");
        if (software >= 0 && peer->getCurrentRenderingEngine() != software)
            peer->setCurrentRenderingEngine (software);
    }
}
