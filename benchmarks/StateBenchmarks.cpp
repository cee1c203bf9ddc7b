// Interactive operations: saving and restoring the host state, rebuilding the
// preset snapshot, loading and saving a preset. Each should take well under
// a millisecond.

#include <common/MessagePump.h>
#include <processor/TeskAudioProcessor.h>

#include <benchmark/benchmark.h>

namespace
{
    // Each call fills a new, empty block, so in stateSave the buffer's allocation is part of the
    // timed cost.
    juce::MemoryBlock stateOf (TeskAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    void stateSave (benchmark::State& state)
    {
        TeskAudioProcessor p;
        for (auto _ : state)
        {
            auto block = stateOf (p);
            benchmark::DoNotOptimize (block.getData());
        }
    }

    void stateRestore (benchmark::State& state)
    {
        TeskAudioProcessor p;
        p.installFactoryPresets();
        p.loadPreset (TeskAudioProcessor::getFactoryPresetsFolder().getChildFile ("Feral.xml"), true);
        // Captured once before the loop, so every iteration restores the same bytes and saving
        // stays out of the timing.
        const auto block = stateOf (p);

        for (auto _ : state)
        {
            p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

            // The deferred snapshot rebuild is measured on its own below.
            state.PauseTiming();
            // Emptying the queue on every pass keeps work posted by one restore from piling up or
            // running inside a later timed one.
            dispatchPendingMessages();
            state.ResumeTiming();
        }
    }

    // Calls the rebuild directly, with no message queue between, so its whole cost falls inside
    // the timing.
    void snapshotRebuild (benchmark::State& state)
    {
        TeskAudioProcessor p;
        p.installFactoryPresets();
        for (auto _ : state)
            p.restorePresetSnapshot ("Feral", true);
    }

    void presetLoad (benchmark::State& state)
    {
        TeskAudioProcessor p;
        p.installFactoryPresets();
        const auto a = TeskAudioProcessor::getFactoryPresetsFolder().getChildFile ("Feral.xml");
        const auto b = TeskAudioProcessor::getFactoryPresetsFolder().getChildFile ("Chomp.xml");
        // Starts false, so the loads run Chomp, Feral, Chomp and so on; no iteration reloads the
        // preset the previous one loaded.
        bool flip = false;
        for (auto _ : state)
        {
            benchmark::DoNotOptimize (p.loadPreset (flip ? a : b, true));
            flip = ! flip;
        }
    }

    // The name stays the same, so from the second iteration on each save meets a preset name
    // already used.
    void presetSave (benchmark::State& state)
    {
        TeskAudioProcessor p;
        for (auto _ : state)
            benchmark::DoNotOptimize (p.saveUserPreset ("Bench"));
    }
}

// Reported in microseconds: a figure below 1000 is under the millisecond aimed for.
BENCHMARK (stateSave)->Unit (benchmark::kMicrosecond);
BENCHMARK (stateRestore)->Unit (benchmark::kMicrosecond);
BENCHMARK (snapshotRebuild)->Unit (benchmark::kMicrosecond);
BENCHMARK (presetLoad)->Unit (benchmark::kMicrosecond);
BENCHMARK (presetSave)->Unit (benchmark::kMicrosecond);
