#pragma once

#include <common/MessagePump.h>
#include <processor/TeskAudioProcessor.h>

#include <cmath>
#include <cstdlib>

namespace fuzz
{
    /** JUCE's message manager, and a private per-user folder so nothing real is touched. */
    inline void initialise()
    {
        static const auto home = []
        {
            auto dir = juce::File::createTempFile ("tesk-fuzz-home");
            dir.createDirectory();
            setenv ("HOME", dir.getFullPathName().toRawUTF8(), 1);
            return dir;
        }();
        // Kept for the whole run and never destroyed: libFuzzer leaves through exit(),
        // and JUCE's shutdown must not race the static destructors there.
        static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
        (void) home;
        (void) juceInitialiser;
    }

    /** One processor for the whole run, never destroyed (see initialise). */
    inline TeskAudioProcessor& processor()
    {
        static auto* instance = new TeskAudioProcessor();
        return *instance;
    }

    /** What must hold after any input, bad or good: a crash-free, self-consistent instance. */
    inline void checkInvariants (TeskAudioProcessor& p)
    {
        const auto scale = p.uiScale.load();
        if (! (scale >= 0.6f && scale <= 1.3f))
            std::abort();

        if (p.getPresetName().isEmpty())
            std::abort();

        for (auto* parameter : p.getParameters())
        {
            const auto value = parameter->getValue();
            if (! (value >= 0.0f && value <= 1.0f))
                std::abort();
        }

        // What the audio thread reads is a finite number, whatever the input said.
        for (const auto* id : TeskParameters::allIds)
            if (! std::isfinite (p.apvts.getRawParameterValue (id)->load()))
                std::abort();

        // The state still saves and restores.
        juce::MemoryBlock block;
        p.getStateInformation (block);
        if (block.getSize() < 9)
            std::abort();
    }
}
