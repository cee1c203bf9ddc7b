// The audio path must never allocate, free, lock, wait or sleep: every setting the
// engine has, driven through processBlock after prepareToPlay, under the
// load a demanding host creates (parameters changed from another thread,
// absurd transports, odd block sizes).

#include <common/ParameterHelpers.h>
#include <common/RealtimeGuard.h>
#include <common/TestPlayHead.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace
{
    // Escapes the optimiser: stores through a volatile pointer cannot be dropped,
    // so the allocations they keep alive cannot be elided either.
    void* volatile sink = nullptr;

    void fillNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
    }
}

TEST (RealtimeSafety, TheGuardSeesAllocationsFreesLocksAndWaits)
{
    // Guards the guard: if the interposition stopped working, the real tests
    // below would pass for the wrong reason.
    RealtimeGuard::arm();
    auto* p = new int (3);
    sink = p;
    auto v = RealtimeGuard::disarm();
    EXPECT_EQ (v.allocations, 1u) << "operator new";

    RealtimeGuard::arm();
    auto* q = std::malloc (32);
    sink = q;
    EXPECT_EQ (RealtimeGuard::disarm().allocations, 1u) << "malloc";

    std::mutex mutex;
    RealtimeGuard::arm();
    {
        const std::lock_guard<std::mutex> held (mutex);
        sink = &mutex;
    }
    EXPECT_EQ (RealtimeGuard::disarm().locks, 1u) << "std::mutex";

    juce::CriticalSection section;
    RealtimeGuard::arm();
    {
        const juce::ScopedLock held (section);
        sink = &section;
    }
    EXPECT_GE (RealtimeGuard::disarm().locks, 1u) << "juce::CriticalSection";

    // Letting go of memory is as bad as taking it: free and delete, and the last
    // owner of a shared object dropping it (which runs its destructor right here).
    RealtimeGuard::arm();
    delete p;
    std::free (q);
    v = RealtimeGuard::disarm();
    EXPECT_EQ (v.deallocations, 2u) << "delete and free";
    EXPECT_EQ (v.allocations, 0u);

    auto shared = std::make_shared<std::vector<float>> (64);
    RealtimeGuard::arm();
    shared.reset();
    EXPECT_GE (RealtimeGuard::disarm().deallocations, 1u) << "last shared_ptr owner";

    RealtimeGuard::arm();
    std::free (nullptr);
    EXPECT_EQ (RealtimeGuard::disarm().total(), 0u) << "freeing nothing is harmless";

    RealtimeGuard::arm();
    std::this_thread::sleep_for (std::chrono::microseconds (10));
    EXPECT_GE (RealtimeGuard::disarm().waits, 1u) << "sleep";

    RealtimeGuard::arm();
    juce::Thread::sleep (1);
    EXPECT_GE (RealtimeGuard::disarm().waits, 1u) << "juce::Thread::sleep";
}

TEST (RealtimeSafety, ProcessBlockNeverAllocatesLocksOrWaitsInAnySetting)
{
    TeskAudioProcessor processor;
    TestPlayHead head;
    processor.setPlayHead (&head);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (1);
    int blocks = 0, hostBypassedBlocks = 0;

    // The five named patterns, then CUSTOM; every other setting with the bar anchor,
    // in 7/8 from the host, and rates from both rate parameters.
    head.timeSignature = juce::AudioPlayHead::TimeSignature { 7, 8 };
    for (int pattern = 0; pattern < 6; ++pattern)
        for (auto humanize : { 0.0f, 1.0f })
            for (auto bypass : { 0.0f, 1.0f })
                for (auto playing : { true, false })
                {
                    setRaw (processor, "pattern", static_cast<float> (std::min (pattern, 4)));
                    setRaw (processor, "custom", pattern == 5 ? 1.0f : 0.0f);
                    setRaw (processor, "anchor", (blocks / 200) % 2 == 1 ? 1.0f : 0.0f);
                    setRaw (processor, "humanize", humanize);
                    setRaw (processor, "bypass", bypass);
                    setRaw (processor, "rate", static_cast<float> (random.nextInt (6)));
                    setRaw (processor, "rateExtra", static_cast<float> (random.nextInt (6)));
                    setRaw (processor, "swing", random.nextFloat());
                    setRaw (processor, "gain", 12.0f);
                    head.playing = playing;
                    processor.prepareToPlay (48000.0, 512);

                    double ppq = 0.0;
                    for (int block = 0; block < 200; ++block)
                    {
                        // Varying block sizes, loud noise so the limiter runs too.
                        buffer.setSize (2, 1 + random.nextInt (512), false, false, true);
                        fillNoise (buffer, random);
                        head.ppq = ppq;

                        // Every third stretch of 40 blocks through the host's bypass, the
                        // path an LV2 host's enabled port takes (switching both ways).
                        const auto hostBypassed = (block / 40) % 3 == 2;

                        RealtimeGuard::arm();
                        if (hostBypassed)
                            processor.processBlockBypassed (buffer, midi);
                        else
                            processor.processBlock (buffer, midi);
                        const auto seen = RealtimeGuard::disarm();
                        ppq += buffer.getNumSamples() * 120.0 / (60.0 * 48000.0);
                        ++blocks;
                        hostBypassedBlocks += hostBypassed ? 1 : 0;

                        ASSERT_EQ (seen.total(), 0u) << "allocations " << seen.allocations << ", frees " << seen.deallocations << ", locks " << seen.locks
                                                     << ", waits " << seen.waits << " (pattern " << pattern << ", humanize "
                                                     << humanize << ", bypass " << bypass << ", block " << block
                                                     << (hostBypassed ? ", host bypass" : "") << ")";
                    }
                }

    EXPECT_EQ (blocks, 6 * 2 * 2 * 2 * 200);
    EXPECT_EQ (hostBypassedBlocks, 6 * 2 * 2 * 2 * 40);
}

TEST (RealtimeSafety, ProcessBlockStaysCleanUnderAHostileHostsLoad)
{
    TeskAudioProcessor processor;
    TestPlayHead head;
    processor.setPlayHead (&head);
    processor.prepareToPlay (44100.0, 4096);

    // A second thread moves every parameter to random normalised values (ends and
    // between-step values included) the whole time, as automation and a GUI would,
    // and edits CUSTOM's steps as the step view does (absurd values included).
    std::atomic<bool> stop { false };
    std::atomic<int> stepEdits { 0 };
    std::thread automation ([&]
    {
        juce::Random random (2);
        const auto& parameters = processor.getParameters();
        while (! stop)
        {
            auto* parameter = parameters[random.nextInt (parameters.size())];
            const auto pick = random.nextInt (4);
            parameter->setValueNotifyingHost (pick == 0 ? 0.0f : pick == 1 ? 1.0f : random.nextFloat());

            if (random.nextInt (3) == 0)
            {
                auto steps = StepPattern::full (random.nextInt ({ -5, 40 }));
                for (size_t i = 0; i < steps.levels.size(); ++i)
                {
                    steps.levels[i] = random.nextInt (8) == 0 ? std::nanf ("") : random.nextFloat() * 1.4f - 0.2f;
                    steps.on[i] = random.nextBool();
                }
                processor.setCustomSteps (steps);
                ++stepEdits;
            }
        }
    });

    juce::AudioBuffer<float> buffer (2, 4096);
    juce::MidiBuffer midi;
    juce::Random random (3);
    const double tempos[] = { 120.0, 0.0, -60.0, std::nan (""), 1000.0, 1.0e12, 37.5 };
    const double positions[] = { 0.0, -5.0, 1.0e12, std::nan (""), -1.0e300, 3.25, 1.0e15 };
    const int sizes[] = { 0, 1, 2, 3, 17, 64, 511, 512, 1024, 4096 };
    RealtimeGuard::Violations total;
    int blocks = 0, hostBypassedBlocks = 0;

    for (int block = 0; block < 6000; ++block)
    {
        head.hasPosition = random.nextInt (10) != 0;
        head.bpm = tempos[random.nextInt (7)];
        head.ppq = positions[random.nextInt (7)] + random.nextDouble();
        head.playing = random.nextBool();

        buffer.setSize (2, sizes[random.nextInt (10)], false, false, true);
        fillNoise (buffer, random);

        // One block in four through the host's bypass (LV2's enabled port), at random.
        const auto hostBypassed = random.nextInt (4) == 0;
        hostBypassedBlocks += hostBypassed ? 1 : 0;

        RealtimeGuard::arm();
        if (hostBypassed)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);
        const auto seen = RealtimeGuard::disarm();
        total.allocations += seen.allocations;
        total.deallocations += seen.deallocations;
        total.locks += seen.locks;
        total.waits += seen.waits;
        ++blocks;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                ASSERT_TRUE (std::abs (buffer.getSample (ch, i)) <= 1.5f) << "block " << block;   // also false for NaN
    }

    stop = true;
    automation.join();
    EXPECT_EQ (blocks, 6000);
    EXPECT_GT (stepEdits.load(), 1000);
    EXPECT_GT (hostBypassedBlocks, 1000);
    EXPECT_EQ (total.allocations, 0u);
    EXPECT_EQ (total.deallocations, 0u);
    EXPECT_EQ (total.locks, 0u);
    EXPECT_EQ (total.waits, 0u);
}
