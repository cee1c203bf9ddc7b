#include "WineRenderer.h"

#ifndef WIN32_LEAN_AND_MEAN
 #define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <windows.h>

namespace tesk::wine
{
    namespace
    {
        /**
            The sans-serif JUCE's Linux build would choose from these families
            (its rule, so the window reads as it does on the Linux machine running
            Wine): among the families whose names mark them sans-serif, the first
            naming one of its preferred faces in order, else the first; else none.
        */
        juce::String chooseSansSerifFamily (const juce::StringArray& installed)
        {
            juce::StringArray sansSerif;
            for (const auto& family : installed)
                for (const auto* mark : { "Sans", "Verdana", "Arial", "Ubuntu" })
                    if (family.containsIgnoreCase (mark))
                    {
                        sansSerif.add (family);
                        break;
                    }

            for (const auto* preferred :
                 { "Verdana", "Bitstream Vera Sans", "Luxi Sans", "Liberation Sans", "DejaVu Sans", "Sans" })
                for (const auto& family : sansSerif)
                    if (family.containsIgnoreCase (preferred))
                        return family;

            return sansSerif.isEmpty() ? juce::String() : sansSerif[0];
        }
    } // namespace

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

    void useInstalledSansSerifUnderWine()
    {
        if (! isRunningUnderWine())
            return;

        // Listing DirectWrite's families reads every installed font: once per process.
        static const auto family = chooseSansSerifFamily (juce::Font::findAllTypefaceNames());

        // JUCE resolves every font's typeface through the default look-and-feel,
        // whichever look-and-feel the component drawing it has.
        if (family.isNotEmpty())
            juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName (family);
    }
} // namespace tesk::wine
