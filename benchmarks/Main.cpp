// Benchmark runner: a JUCE message manager (parameters need one), a private
// per-user data folder (the preset benchmarks write files), and the
// engine ÷ baseline ratio printed after the usual table.

#include "BenchmarkMain.h"

#include <cstdio>
#include <map>

namespace
{
    struct RatioReporter final : benchmark::ConsoleReporter
    {
        std::map<std::string, double> nsPerFrame;

        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);
            for (const auto& run : runs)
            {
                // With repetitions, the median stands for the benchmark; the other aggregates are skipped.
                if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                    continue;

                if (auto it = run.counters.find ("per_frame"); it != run.counters.end())
                    nsPerFrame[run.run_name.str()] = it->second.value * 1.0e9;
            }
        }

        void Finalize() override
        {
            ConsoleReporter::Finalize();
            for (const auto* block : { "64", "512" })
            {
                const auto baseline = nsPerFrame["smoothedGainBaseline/" + std::string (block)];
                for (const auto* engine : { "engineProcess", "directEvaluation" })
                    for (const auto* setting : { "defaults", "busy" })
                    {
                        const auto name = std::string (engine) + "/" + setting + "/" + block;
                        if (baseline > 0.0 && nsPerFrame.count (name) != 0)
                            std::printf ("ratio %-16s/baseline  %-8s block %-4s  %6.2f ns/frame vs %5.2f ns/frame  = %5.2fx\n",
                                         engine, setting, block, nsPerFrame[name], baseline, nsPerFrame[name] / baseline);
                    }
            }
        }
    };
}

int main (int argc, char** argv)
{
    return tesk::benchmarks::runWithPrivateHome<RatioReporter> (argc, argv, "tesk-bench-home", [] {});
}
