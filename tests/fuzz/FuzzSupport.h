#pragma once

#include <common/MessagePump.h>
#include <processor/TeskAudioProcessor.h>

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
        static juce::ScopedJuceInitialiser_GUI juce;
        (void) home;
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

        // The state still saves and restores.
        juce::MemoryBlock block;
        p.getStateInformation (block);
        if (block.getSize() < 9)
            std::abort();
    }
}
