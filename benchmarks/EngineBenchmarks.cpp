// GateEngine::process against a baseline that only applies a one-pole
// smoothed gain to the same buffer: the ratio tells what the gate costs
// beyond the cheapest useful per-sample loop.

#include <processor/GateEngine.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

namespace
{
    constexpr double kSampleRate = 48000.0;
    constexpr int kSecondsOfAudio = 1;  // each iteration renders this much, block by block

    enum class Setting { defaults, busy };

    void configure (GateEngine& engine, Setting setting)
    {
        if (setting == Setting::busy)
        {
            engine.patternIndex = 4;    // RANDOM
            engine.humanize = 1.0f;
            engine.swing = 1.0f;
            engine.rateIndex = 5;       // 1/32
            engine.shape = 0.3f;
        }
        engine.prepare (kSampleRate);
    }

    std::vector<float> makeNoise (size_t n, juce::int64 seed)
    {
        juce::Random random (seed);
        std::vector<float> v (n);
        for (auto& x : v)
            x = random.nextFloat() * 1.6f - 0.8f;
        return v;
    }

    void engineProcess (benchmark::State& state, Setting setting)
    {
        const auto blockSize = static_cast<int> (state.range (0));
        const auto frames = static_cast<int> (kSampleRate) * kSecondsOfAudio;
        const auto sourceL = makeNoise (static_cast<size_t> (frames), 1);
        const auto sourceR = makeNoise (static_cast<size_t> (frames), 2);
        auto left = sourceL;
        auto right = sourceR;

        GateEngine engine;
        configure (engine, setting);
        juce::ScopedNoDenormals noDenormals;
        double ppq = 0.0;

        for (auto _ : state)
        {
            state.PauseTiming();
            left = sourceL;
            right = sourceR;
            state.ResumeTiming();

            for (int start = 0; start < frames; start += blockSize)
            {
                const auto n = std::min (blockSize, frames - start);
                engine.process (left.data() + start, right.data() + start, n, 120.0, ppq, true);
                ppq += n * 120.0 / (60.0 * kSampleRate);
            }
            benchmark::DoNotOptimize (left.data());
            benchmark::DoNotOptimize (right.data());
        }

        // Seconds per stereo frame; the console shows it with an SI prefix ("2.1n" = 2.1 ns).
        state.counters["per_frame"] = benchmark::Counter (static_cast<double> (frames),
                                                          benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    /** The baseline: one-pole smoothed gain toward a target, applied to both channels. */
    void smoothedGainBaseline (benchmark::State& state)
    {
        const auto blockSize = static_cast<int> (state.range (0));
        const auto frames = static_cast<int> (kSampleRate) * kSecondsOfAudio;
        const auto sourceL = makeNoise (static_cast<size_t> (frames), 1);
        const auto sourceR = makeNoise (static_cast<size_t> (frames), 2);
        auto left = sourceL;
        auto right = sourceR;
        const auto coefficient = GateEngine::onePoleCoefficient (kSampleRate, 0.01);
        float gain = 0.0f;
        juce::ScopedNoDenormals noDenormals;

        for (auto _ : state)
        {
            state.PauseTiming();
            left = sourceL;
            right = sourceR;
            state.ResumeTiming();

            for (int start = 0; start < frames; start += blockSize)
            {
                const auto n = std::min (blockSize, frames - start);
                auto* l = left.data() + start;
                auto* r = right.data() + start;
                for (int i = 0; i < n; ++i)
                {
                    gain += (0.7f - gain) * coefficient;
                    l[i] *= gain;
                    r[i] *= gain;
                }
            }
            benchmark::DoNotOptimize (left.data());
            benchmark::DoNotOptimize (right.data());
        }

        // Seconds per stereo frame; the console shows it with an SI prefix ("2.1n" = 2.1 ns).
        state.counters["per_frame"] = benchmark::Counter (static_cast<double> (frames),
                                                          benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
}

BENCHMARK (smoothedGainBaseline)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (engineProcess, defaults, Setting::defaults)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (engineProcess, busy, Setting::busy)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    // Print the engine / baseline ratio after the usual table.
    struct RatioReporter final : benchmark::ConsoleReporter
    {
        std::map<std::string, double> nsPerFrame;

        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);
            for (const auto& run : runs)
                if (auto it = run.counters.find ("per_frame"); it != run.counters.end())
                    nsPerFrame[run.benchmark_name()] = it->second.value * 1.0e9;
        }

        void Finalize() override
        {
            ConsoleReporter::Finalize();
            for (const auto* block : { "64", "512" })
            {
                const auto baseline = nsPerFrame["smoothedGainBaseline/" + std::string (block)];
                for (const auto* setting : { "defaults", "busy" })
                {
                    const auto name = std::string ("engineProcess/") + setting + "/" + block;
                    if (baseline > 0.0 && nsPerFrame.count (name) != 0)
                        std::printf ("ratio engine/baseline  %-8s block %-4s  %6.2f ns/frame vs %5.2f ns/frame  = %5.1fx\n",
                                     setting, block, nsPerFrame[name], baseline, nsPerFrame[name] / baseline);
                }
            }
        }
    };

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
