// The whole plug-in as a host runs it: Tesk's VST3 and LV2 loaded through
// JUCE's hosting, and beside them a pass-through VST3 built from the same JUCE
// (the floor that hosting alone costs). Each iteration plays 60 s of the demo
// loop, stereo 48 kHz in 512-sample blocks, with a playing transport; nothing
// is read from or written to disk inside the timing, so the figures are the
// plug-ins' cost and not the file system's. The runner prints each module's
// speed in seconds of audio per second, Tesk ÷ floor and LV2 ÷ VST3.

#include "../BenchmarkMain.h"

#include <host/DemoLoop.h>
#include <host/OfflineRenderer.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace
{
    constexpr double kSampleRate = 48000.0;
    constexpr int kBlockSize = 512;
    constexpr double kSecondsPerIteration = 60.0;

    /** One module loaded once for all repetitions, set up as tesk-render sets it up. */
    struct HostedModule
    {
        std::unique_ptr<tesk::host::LoadedPlugin> plugin;
        std::unique_ptr<tesk::host::BlockLoop> loop;
        juce::String error;

        explicit HostedModule (const juce::File& bundle)
        {
            plugin = tesk::host::loadPlugin (bundle, kSampleRate, kBlockSize, error);
            if (plugin == nullptr)
                return;

            tesk::host::BusPlan plan;
            if (! tesk::host::configureBuses (*plugin->instance, 2, 0, plan, error))
            {
                plugin.reset();
                return;
            }

            tesk::host::RenderSettings settings;
            settings.sampleRate = kSampleRate;
            settings.blockSize = kBlockSize;
            loop = std::make_unique<tesk::host::BlockLoop> (*plugin->instance, settings, 2);
            loop->prepare();
        }

        ~HostedModule()
        {
            if (loop != nullptr)
                loop->release();
        }
    };

    /** Modules are loaded on first use, on the main thread (the message thread
        here), and kept until the runs end, so loading is never timed. */
    std::map<std::string, std::unique_ptr<HostedModule>>& loadedModules()
    {
        static std::map<std::string, std::unique_ptr<HostedModule>> modules;
        return modules;
    }

    HostedModule& module (const char* path)
    {
        auto& slot = loadedModules()[path];
        if (slot == nullptr)
            slot = std::make_unique<HostedModule> (juce::File (path));
        return *slot;
    }

    void hostedPlugin (benchmark::State& state, const char* path)
    {
        auto& hosted = module (path);
        if (hosted.plugin == nullptr)
        {
            state.SkipWithError (hosted.error.toRawUTF8());
            return;
        }

        const auto demo = tesk::host::makeDemoLoop (kSampleRate);
        const auto totalSamples = static_cast<juce::int64> (kSecondsPerIteration * kSampleRate);

        for (auto _ : state)
        {
            for (juce::int64 start = 0; start < totalSamples; start += kBlockSize)
            {
                const auto length = static_cast<int> (std::min<juce::int64> (kBlockSize, totalSamples - start));
                const auto offset = static_cast<int> (start % demo.getNumSamples());
                const auto fromDemo = std::min (length, demo.getNumSamples() - offset);

                auto& block = hosted.loop->beginBlock (start, length);
                for (int ch = 0; ch < 2; ++ch)
                {
                    block.copyFrom (ch, 0, demo, ch, offset, fromDemo);
                    if (fromDemo < length)
                        block.copyFrom (ch, fromDemo, demo, ch, 0, length - fromDemo);
                }
                hosted.loop->process();
                benchmark::DoNotOptimize (block.getReadPointer (0)[0]);
            }
        }

        state.counters["x_real_time"] = benchmark::Counter (kSecondsPerIteration * static_cast<double> (state.iterations()),
                                                            benchmark::Counter::kIsRate);
    }

    BENCHMARK_CAPTURE (hostedPlugin, floor_vst3, TESK_FLOOR_VST3)->Unit (benchmark::kMillisecond)->UseRealTime();
    BENCHMARK_CAPTURE (hostedPlugin, tesk_vst3, TESK_TESK_VST3)->Unit (benchmark::kMillisecond)->UseRealTime();
    BENCHMARK_CAPTURE (hostedPlugin, tesk_lv2, TESK_TESK_LV2)->Unit (benchmark::kMillisecond)->UseRealTime();

    /** The usual table, then the speeds and ratios from the medians. */
    struct SpeedReporter final : benchmark::ConsoleReporter
    {
        std::map<std::string, double> speed;

        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);
            for (const auto& run : runs)
            {
                const auto single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
                const auto median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
                if (! (single || median) || run.error_occurred)
                    continue;

                if (auto it = run.counters.find ("x_real_time"); it != run.counters.end())
                    speed[run.run_name.function_name] = it->second.value;
            }
        }

        void Finalize() override
        {
            ConsoleReporter::Finalize();
            const auto floor = speed["hostedPlugin/floor_vst3"], vst3 = speed["hostedPlugin/tesk_vst3"], lv2 = speed["hostedPlugin/tesk_lv2"];
            if (floor > 0.0)
                std::printf ("pass-through floor (VST3): %.0fx real time\n", floor);
            if (vst3 > 0.0)
                std::printf ("Tesk (VST3): %.0fx real time; Tesk / floor (cost): %.2fx\n", vst3, floor > 0.0 ? floor / vst3 : 0.0);
            if (lv2 > 0.0)
                std::printf ("Tesk (LV2): %.0fx real time; LV2 / VST3 (cost): %.2fx\n", lv2, vst3 > 0.0 ? vst3 / lv2 : 0.0);
        }
    };
}

int main (int argc, char** argv)
{
    // The private HOME also keeps LV2 hosting from finding a copy of Tesk
    // installed in ~/.lv2 ahead of the build's own bundle.
    return tesk::benchmarks::runWithPrivateHome<SpeedReporter> (argc, argv, "tesk-host-bench-home",
                                                                 [] { loadedModules().clear(); });
}
