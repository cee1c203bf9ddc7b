#pragma once

// The start-up both benchmark programs share: JUCE up for the whole run (the
// plug-in's parameters and JUCE's hosting need a message manager) and HOME at
// a private temporary folder, so no preset or plug-in folder of the user's is
// read or written.

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace tesk::benchmarks
{
    /** Runs the registered benchmarks with a Reporter; whileJuceIsUp runs after
        them, before JUCE shuts down (to release what the benchmarks kept). */
    template <typename Reporter, typename Fn>
    int runWithPrivateHome (int argc, char** argv, const char* homePrefix, Fn&& whileJuceIsUp)
    {
        const auto home = juce::File::createTempFile (homePrefix);
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

        int result = 0;
        {
            juce::ScopedJuceInitialiser_GUI juce;
            benchmark::Initialize (&argc, argv);

            if (benchmark::ReportUnrecognizedArguments (argc, argv))
                result = 1;
            else
            {
                Reporter reporter;
                benchmark::RunSpecifiedBenchmarks (&reporter);
                benchmark::Shutdown();
            }

            whileJuceIsUp();
        }

        home.deleteRecursively();
        return result;
    }
}
