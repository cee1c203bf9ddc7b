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
    // The two threads take turns through relaxed atomics, which order nothing for
    // ThreadSanitizer: the write always comes first and the read second, with no
    // happens-before between them, and the writing thread is still running when the
    // read is made. (A release and acquire here would order the two; a writer that
    // had already finished could leave its side of the report unrestorable, and
    // ThreadSanitizer drops a report it cannot give both stacks for.)
    std::atomic<bool> written{ false }, read{ false };
    std::thread saver ([&]
                       {
        juce::lv2_host::savePluginState();
        written.store (true, std::memory_order_relaxed);
        while (! read.load (std::memory_order_relaxed))
            std::this_thread::yield(); });

    while (! written.load (std::memory_order_relaxed))
        std::this_thread::yield();

    const auto seen = stateValue; // races with the write above
    read.store (true, std::memory_order_relaxed);
    saver.join();
    std::printf ("read %d\n", seen);
    return 0;
}
