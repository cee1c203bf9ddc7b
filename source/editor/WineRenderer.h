#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    Windows only. Wine runs Windows plug-ins for Linux producers (through
    bridges), but two of JUCE's Windows defaults fail there, and the window
    mends both under Wine only; on real Windows it keeps JUCE's defaults.

    Drawing: Wine's Direct2D composition swap chains are stubs, so JUCE's
    default Direct2D renderer draws nothing and never falls back by itself:
    the window's peer is switched to JUCE's software renderer.

    Text: under Wine JUCE asks DirectWrite for "Bitstream Vera Sans" as its
    sans-serif, which few systems have. Its fallback then lets GDI pick a
    substitute and looks that face up in DirectWrite's system collection, and
    Wine never finds it there (Wine matches a face to a collection by its font
    file's reference key, and GDI names the file "\??\Z:\...", the collection
    "Z:\..."): the font gets no typeface and no text is drawn at all. So the
    sans-serif is pointed at a family DirectWrite itself lists.
*/
namespace tesk::wine
{
    /** True when this process runs under Wine (its ntdll exports wine_get_version). */
    bool isRunningUnderWine();

    /** Under Wine, puts the peer on JUCE's "Software Renderer"; otherwise leaves it alone. */
    void useSoftwareRendererUnderWine (juce::ComponentPeer* peer);

    /**
        Under Wine, makes JUCE's default sans-serif (every text of the window, its
        menus and dialogs) the family JUCE's Linux build would choose among those
        Wine's DirectWrite lists. Otherwise, or if DirectWrite lists no
        sans-serif, leaves JUCE's default alone. Message thread only.
    */
    void useInstalledSansSerifUnderWine();
} // namespace tesk::wine
