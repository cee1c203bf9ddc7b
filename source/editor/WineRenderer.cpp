#include "WineRenderer.h"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

namespace tesk::wine
{
    namespace
    {
        /** The family GDI picks for a plain sans-serif request (Wine asks fontconfig). */
        juce::String gdiSansSerifSubstitute()
        {
            LOGFONTW request{};
            request.lfHeight = -16;
            request.lfWeight = FW_NORMAL;
            request.lfCharSet = DEFAULT_CHARSET;
            request.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;

            auto* const font = CreateFontIndirectW (&request);
            auto* const dc = CreateCompatibleDC (nullptr);
            juce::String face;

            if (font != nullptr && dc != nullptr)
            {
                auto* const previous = SelectObject (dc, font);
                WCHAR name[LF_FACESIZE]{};
                if (GetTextFaceW (dc, LF_FACESIZE, name) > 0)
                    face = name;
                SelectObject (dc, previous);
            }

            if (dc != nullptr)
                DeleteDC (dc);
            if (font != nullptr)
                DeleteObject (font);

            return face;
        }

        juce::String chooseSansSerifFamily (const juce::StringArray& installed, const juce::String& gdiSubstitute)
        {
            // JUCE's Linux build takes the first of these that fontconfig has.
            for (const auto* linuxChoice : { "Bitstream Vera Sans", "Luxi Sans", "Liberation Sans", "DejaVu Sans" })
                if (installed.contains (linuxChoice))
                    return linuxChoice;

            return installed.contains (gdiSubstitute) ? gdiSubstitute : juce::String();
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
        static const auto family = chooseSansSerifFamily (juce::Font::findAllTypefaceNames(), gdiSansSerifSubstitute());

        // JUCE resolves every font's typeface through the default look-and-feel,
        // whichever look-and-feel the component drawing it has.
        if (family.isNotEmpty())
            juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypefaceName (family);
    }
} // namespace tesk::wine
