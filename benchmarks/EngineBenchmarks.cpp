// GateEngine::process against a baseline that only applies a one-pole
// smoothed gain to the same buffer: the ratio tells what the gate costs
// beyond the cheapest useful per-sample loop. The direct per-sample
// evaluation the engine tests hold it to runs beside it, for comparison.

#include <engine/ReferenceGateEngine.h>
#include <processor/GateEngine.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
    constexpr double kSampleRate = 48000.0;
    constexpr int kSecondsOfAudio = 1;  // each iteration renders this much, block by block

    enum class Setting { defaults, busy };

    template <typename Engine>
    void configure (Engine& engine, Setting setting)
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

    /**
        Renders one second of stereo noise per iteration through processBlock
        (left, right, numSamples, position in quarter notes), block by block,
        restoring the input between iterations outside the timing.
    */
    template <typename ProcessBlock>
    void renderSecondPerIteration (benchmark::State& state, ProcessBlock&& processBlock)
    {
        const auto blockSize = static_cast<int> (state.range (0));
        const auto frames = static_cast<int> (kSampleRate) * kSecondsOfAudio;
        const auto sourceL = makeNoise (static_cast<size_t> (frames), 1);
        const auto sourceR = makeNoise (static_cast<size_t> (frames), 2);
        auto left = sourceL;
        auto right = sourceR;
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
                processBlock (left.data() + start, right.data() + start, n, ppq);
                ppq += n * 120.0 / (60.0 * kSampleRate);
            }
            benchmark::DoNotOptimize (left.data());
            benchmark::DoNotOptimize (right.data());
        }

        // Seconds per stereo frame; the console shows it with an SI prefix ("2.1n" = 2.1 ns).
        state.counters["per_frame"] = benchmark::Counter (static_cast<double> (frames),
                                                          benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

    template <typename Engine>
    void process (benchmark::State& state, Setting setting)
    {
        Engine engine;
        configure (engine, setting);
        renderSecondPerIteration (state, [&] (float* l, float* r, int n, double ppq)
        {
            engine.process (l, r, n, 120.0, ppq, true);
        });
    }

    /** The baseline: one-pole smoothed gain toward a target, applied to both channels. */
    void smoothedGainBaseline (benchmark::State& state)
    {
        const auto coefficient = GateEngine::onePoleCoefficient (kSampleRate, 0.01);
        float gain = 0.0f;
        renderSecondPerIteration (state, [&] (float* l, float* r, int n, double)
        {
            for (int i = 0; i < n; ++i)
            {
                gain += (0.7f - gain) * coefficient;
                l[i] *= gain;
                r[i] *= gain;
            }
        });
    }

    void engineProcess (benchmark::State& state, Setting setting) { process<GateEngine> (state, setting); }
    void directEvaluation (benchmark::State& state, Setting setting) { process<ReferenceGateEngine> (state, setting); }
}

BENCHMARK (smoothedGainBaseline)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (engineProcess, defaults, Setting::defaults)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (engineProcess, busy, Setting::busy)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (directEvaluation, defaults, Setting::defaults)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (directEvaluation, busy, Setting::busy)->Arg (64)->Arg (512)->Unit (benchmark::kMicrosecond);
