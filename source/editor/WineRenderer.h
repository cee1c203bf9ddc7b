#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    Windows only. Wine runs Windows plug-ins for Linux producers (through
    bridges), but its Direct2D composition swap chains are stubs: JUCE's default
    Direct2D renderer draws nothing there and never falls back by itself. Under
    Wine, and only there, the window's peer is switched to JUCE's software
    renderer; on real Windows it keeps JUCE's default.
*/
namespace tesk::wine
{
    /** True when this process runs under Wine (its ntdll exports wine_get_version). */
    bool isRunningUnderWine();

    /** Under Wine, puts the peer on JUCE's "Software Renderer"; otherwise leaves it alone. */
    void useSoftwareRendererUnderWine (juce::ComponentPeer* peer);
}
