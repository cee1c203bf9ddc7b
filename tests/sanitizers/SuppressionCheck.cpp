// A deliberate data race in code of ours that runs beneath functions named like the
// LV2 test host's (JUCE's LV2 hosting, and lilv's state save, which calls back into
// the plug-in's state code).
// ThreadSanitizer must report it with tests/sanitizers/tsan.supp in force: a
// suppression that matched any frame of a report would hide it. The ctest that runs
// this passes only when the report appears.

#include <atomic>
#include <cstdio>
#include <thread>

namespace
{
    int stateValue = 0; // stands for a member of the plug-in's state code, unguarded

    [[gnu::noinline]] void writeStateValue (int value)
    {
        stateValue = value;
    }
} // namespace

// Named exactly like lilv's function, so the suppressions see the same frame names.
extern "C" [[gnu::noinline]] void lilv_state_new_from_instance()
{
    writeStateValue (1);
}

namespace juce::lv2_host
{
    [[gnu::noinline]] void savePluginState()
    {
        lilv_state_new_from_instance();
    }
} // namespace juce::lv2_host

int main()
{
    std::atomic<bool> started{ false };
    std::thread saver ([&]
                       {
        started = true;
        juce::lv2_host::savePluginState(); });

    while (! started)
        std::this_thread::yield();

    const auto seen = stateValue; // races with the write above
    saver.join();
    std::printf ("read %d\n", seen);
    return 0;
}
