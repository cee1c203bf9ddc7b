// A host with locks of its own. VST3 hosts answer a parameter change (performEdit,
// which JUCE's wrapper sends from setValueNotifyingHost through the processor's
// listeners) synchronously, and some take a lock of theirs there; the same host may
// save a project from another thread while holding that lock. If the plug-in calls
// into the host while holding the lock its state save needs, the two wait on each
// other for ever. The host here does exactly that, with time limits in place of
// "for ever", so a deadlock shows as a failure and not as a hung suite.

#include <common/ParameterHelpers.h>
#include <common/TestSupport.h>
#include <processor/TeskAudioProcessor.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#if defined(__linux__)
#include <dlfcn.h>
#endif

using namespace std::chrono_literals;

namespace
{
    constexpr auto kPatience = 3s; // far longer than any of these calls takes when nothing blocks it

    /** The host's project save, started on another thread. */
    std::future<size_t> startStateSave (TeskAudioProcessor& p, std::timed_mutex* hostLock = nullptr,
                                        std::shared_ptr<std::promise<void>> holdsHostLock = {})
    {
        return std::async (std::launch::async, [&p, hostLock, holdsHostLock]
                           {
            std::unique_lock<std::timed_mutex> held;
            if (hostLock != nullptr)
                held = std::unique_lock<std::timed_mutex> (*hostLock);
            if (holdsHostLock != nullptr)
                holdsHostLock->set_value();

            juce::MemoryBlock block;
            p.getStateInformation (block);
            return block.getSize(); });
    }

    /**
        The host side of JUCE's VST3 wrapper: told of every parameter change
        synchronously, as performEdit is. The first change during an operation runs
        the host's project save on another thread, which takes the host's lock and
        then asks the plug-in for its state; this callback then waits for the host's
        lock, as a host that guards its parameter changes with it does.
    */
    struct HostWithItsOwnLock final : juce::AudioProcessorListener
    {
        std::timed_mutex hostLock;
        std::atomic<bool> armed{ false };
        std::thread::id operatingThread;
        bool deadlocked = false;
        std::future<size_t> save; // kept out here: waiting for it in the callback could hang the test itself

        void audioProcessorParameterChanged (juce::AudioProcessor* processor, int, float) override
        {
            if (std::this_thread::get_id() != operatingThread || ! armed.exchange (false))
                return;

            // The host's project save takes the host's lock, then asks for the state.
            auto holdsHostLock = std::make_shared<std::promise<void>>();
            auto hostLockTaken = holdsHostLock->get_future();
            save = startStateSave (*dynamic_cast<TeskAudioProcessor*> (processor), &hostLock, holdsHostLock);
            hostLockTaken.wait();

            // The host's own lock, as its performEdit takes it. While the save holds it,
            // it cannot be had; if the plug-in holds what the save waits for, never.
            if (hostLock.try_lock_for (kPatience))
                hostLock.unlock();
            else
                deadlocked = true;
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    };

#if defined(__linux__)
    // The file commit of a preset save: JUCE writes a temporary file and renames it onto
    // the preset's name. This binary's rename() runs a probe first, so a test can look at
    // what the plug-in holds while its file is being written.
    std::function<void()> renameProbe;
#endif
} // namespace

#if defined(__linux__)
extern "C" int rename (const char* from, const char* to)
{
    if (auto probe = std::exchange (renameProbe, nullptr))
        probe();

    using Rename = int (*) (const char*, const char*);
    static const auto realRename = reinterpret_cast<Rename> (dlsym (RTLD_NEXT, "rename"));
    return realRename (from, to);
}
#endif

class HostLocks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        wipeInsideTestHome (TeskAudioProcessor::getPresetsFolder());
        p.installFactoryPresets();
        p.addListener (&host);
        host.operatingThread = std::this_thread::get_id();
    }

    void TearDown() override
    {
        p.removeListener (&host);
        pumpMessages (10);
    }

    TeskAudioProcessor p;
    HostWithItsOwnLock host;
};

//==============================================================================
TEST_F (HostLocks, AHostLockingInItsParameterCallbackNeverDeadlocksWithItsStateSave)
{
    // A project whose every preset parameter differs from Chomp's and from the defaults.
    TeskAudioProcessor author;
    const std::pair<const char*, float> projectValues[] = { { "rate", 5.0f }, { "shape", 0.11f }, { "length", 0.22f }, { "swing", 0.33f }, { "humanize", 0.44f }, { "pattern", 3.0f }, { "mix", 0.55f }, { "gain", -7.0f } };
    for (const auto& [id, value] : projectValues)
        setRaw (author, id, value);
    juce::MemoryBlock project;
    author.getStateInformation (project);

    struct Case
    {
        const char* what;
        std::function<void()> operation;
    };
    const Case cases[] = {
        { "a preset load (the window's arrows and menu)",
          [this]
          { EXPECT_TRUE (p.loadPreset (TeskAudioProcessor::getFactoryPresetsFolder().getChildFile ("Chomp.xml"), true)); } },
        { "a state restore (the host opening a project)",
          [&]
          { p.setStateInformation (project.getData(), static_cast<int> (project.getSize())); } },
        { "a preset load after a restore",
          [this]
          { EXPECT_TRUE (p.loadPreset (TeskAudioProcessor::getFactoryPresetsFolder().getChildFile ("Init.xml"), true)); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        host.deadlocked = false;
        host.armed = true;

        c.operation();

        EXPECT_FALSE (host.armed) << "the host heard of no parameter change";
        EXPECT_FALSE (host.deadlocked) << "the plug-in called into the host while holding the lock the host's state save waits for";
        ASSERT_TRUE (host.save.valid());
        EXPECT_EQ (host.save.wait_for (kPatience), std::future_status::ready);
        EXPECT_GT (host.save.get(), 0u);
    }

    EXPECT_EQ (p.getPresetName(), "Init");
    EXPECT_FLOAT_EQ (raw (p, "rate"), 1.0f) << "and the values all landed";
}

#if defined(__linux__)
TEST_F (HostLocks, APresetSaveWritesItsFileWithNothingHeldThatAStateSaveNeeds)
{
    // A user folder on a slow or stalled disk (a network home) must not stall the
    // host's project save: the file is written with no lock of the plug-in's held.
    setRaw (p, "swing", 0.4f);
    std::future<size_t> stateSave;
    auto finishedDuringTheWrite = false;
    renameProbe = [&]
    {
        stateSave = startStateSave (p);
        finishedDuringTheWrite = stateSave.wait_for (kPatience) == std::future_status::ready;
    };

    const auto file = p.saveUserPreset ("Slow disk");
    renameProbe = nullptr;

    ASSERT_TRUE (stateSave.valid()) << "the save did not commit its file through rename()";
    EXPECT_TRUE (finishedDuringTheWrite) << "the host's state save waited for the preset file to be written";
    EXPECT_GT (stateSave.get(), 0u);
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (p.getPresetName(), "Slow disk");
    EXPECT_TRUE (p.matchesPresetSnapshot());

    // A restore that lands while the file is written comes last and stands: the save
    // keeps its file but does not claim the name for values that are no longer there.
    TeskAudioProcessor other;
    juce::MemoryBlock otherState;
    other.getStateInformation (otherState);
    renameProbe = [&]
    { p.setStateInformation (otherState.getData(), static_cast<int> (otherState.getSize())); };
    EXPECT_TRUE (p.saveUserPreset ("Overtaken").existsAsFile());
    renameProbe = nullptr;
    EXPECT_EQ (p.getPresetName(), "Init");
    EXPECT_FLOAT_EQ (raw (p, "swing"), 0.0f);
}
#endif
