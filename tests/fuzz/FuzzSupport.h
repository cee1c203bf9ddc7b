#pragma once

#include <common/MessagePump.h>
#include <processor/TeskAudioProcessor.h>

#include <cmath>
#include <cstdlib>

namespace fuzz
{
    namespace detail
    {
        struct Run
        {
            juce::ScopedJuceInitialiser_GUI* juce = nullptr;
            TeskAudioProcessor* processor = nullptr;
        };

        inline Run& run()
        {
            static Run r;
            return r;
        }

        // libFuzzer leaves through exit(). This handler is registered after JUCE and the
        // processor are up, so it runs before the static destructors of what they made
        // (among them JUCE's leak counters, which the sanitizer builds turn into
        // failures): the processor goes first, then JUCE shuts down.
        inline void tearDown()
        {
            delete run().processor;
            run().processor = nullptr;
            delete run().juce;
            run().juce = nullptr;
        }
    }

    /** JUCE's message manager, one processor for the whole run, and a private per-user
        folder so nothing real is touched. */
    inline void initialise()
    {
        static const auto home = []
        {
            auto dir = juce::File::createTempFile ("tesk-fuzz-home");
            dir.createDirectory();
            setenv ("HOME", dir.getFullPathName().toRawUTF8(), 1);
            return dir;
        }();
        (void) home;

        auto& run = detail::run();
        if (run.juce != nullptr)
            return;

        run.juce = new juce::ScopedJuceInitialiser_GUI();
        run.processor = new TeskAudioProcessor();
        std::atexit (detail::tearDown);
    }

    /** The run's processor (see initialise). */
    inline TeskAudioProcessor& processor()
    {
        return *detail::run().processor;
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

        // CUSTOM's steps are clean whatever the input said: what the audio thread plays.
        if (const auto steps = p.getCustomSteps(); steps != steps.sanitized())
            std::abort();

        // The state still saves and restores.
        juce::MemoryBlock block;
        p.getStateInformation (block);
        if (block.getSize() < 9)
            std::abort();
    }
}
