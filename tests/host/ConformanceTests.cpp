// Host conformance: the built Tesk.vst3 and Tesk.lv2 through JUCE's hosting, called
// the way the strictest validators and DAWs call a plug-in. Each test keeps
// counts of what it survived; the numbers go to the README's Reliability
// section.

#include "HostFixture.h"

#include <common/EditorOwnership.h>
#include <common/MessagePumpHost.h>
#include <common/TestPlayHead.h>

#include <thread>

namespace
{
    /** Output must be a number and within the limiter's bound for inputs within ±1. */
    ::testing::AssertionResult saneOutput (const juce::AudioBuffer<float>& buffer)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! (std::abs (buffer.getSample (ch, i)) <= 1.5f))
                    return ::testing::AssertionFailure() << "sample " << buffer.getSample (ch, i) << " at " << ch << ":" << i;
        return ::testing::AssertionSuccess();
    }

    /** Parameter values equal but for the rounding of crossing the host as doubles. */
    bool sameAs (const std::vector<float>& a, const std::vector<float>& b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (std::abs (a[i] - b[i]) > 1.0e-6f)
                return false;
        return true;
    }

    void fillNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
    }

    /** A host audio thread: noise through the instance until stop is set. */
    std::thread startAudioThread (juce::AudioProcessor& p, std::atomic<bool>& stop, juce::int64 seed)
    {
        return std::thread ([&p, &stop, seed]
        {
            juce::Random random (seed);
            juce::MidiBuffer midi;
            juce::AudioBuffer<float> buffer (2, 256);
            while (! stop)
            {
                fillNoise (buffer, random);
                p.processBlock (buffer, midi);
            }
        });
    }

}

/** Each conformance test runs on both formats. */
class Conformance : public ::testing::TestWithParam<PluginFormat>
{
protected:
    std::unique_ptr<tesk::host::LoadedPlugin> load (double rate = 48000.0, int block = 512)
    {
        juce::String error;
        auto loaded = tesk::host::loadPlugin (builtBundle (GetParam()), rate, block, error);
        EXPECT_NE (loaded, nullptr) << error;
        return loaded;
    }
};

TESK_TEST_BOTH_FORMATS (Conformance);

TEST_P (Conformance, SurvivesManyLifecycleCyclesAndSeveralInstancesAtOnce)
{
    juce::Random random (1);
    juce::MidiBuffer midi;
    int cycles = 0;

    for (int cycle = 0; cycle < 30; ++cycle)
    {
        auto loaded = load();
        ASSERT_NE (loaded, nullptr);
        auto& p = *loaded->instance;
        p.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        for (int block = 0; block < 20; ++block)
        {
            fillNoise (buffer, random);
            p.processBlock (buffer, midi);
            ASSERT_TRUE (saneOutput (buffer));
        }
        p.releaseResources();
        ++cycles;
    }

    std::vector<std::unique_ptr<tesk::host::LoadedPlugin>> instances;
    for (int i = 0; i < 4; ++i)
    {
        instances.push_back (load());
        instances.back()->instance->prepareToPlay (44100.0, 256);
    }
    juce::AudioBuffer<float> buffer (2, 256);
    for (int block = 0; block < 200; ++block)
        for (auto& instance : instances)
        {
            fillNoise (buffer, random);
            instance->instance->processBlock (buffer, midi);
            ASSERT_TRUE (saneOutput (buffer));
        }

    EXPECT_EQ (cycles, 30);
    std::cout << "[ figures  ] lifecycle cycles survived: " << cycles << ", with 4 instances at once" << std::endl;
}

TEST_P (Conformance, EverySampleRateAndBlockSizeIncludingChangesAndEmptyBlocks)
{
    auto loaded = load();
    ASSERT_NE (loaded, nullptr);
    auto& p = *loaded->instance;
    juce::Random random (2);
    juce::MidiBuffer midi;
    TestPlayHead head;
    p.setPlayHead (&head);

    const double rates[] = { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    const int sizes[] = { 1, 2, 3, 16, 64, 100, 255, 256, 441, 512, 1000, 1024, 2048, 4096, 0 };
    int blocks = 0;

    for (auto rate : rates)
    {
        for (auto size : sizes)
        {
            if (size == 0)
                continue;
            p.prepareToPlay (rate, size);
            juce::AudioBuffer<float> buffer (2, size);
            for (int block = 0; block < 8; ++block)
            {
                fillNoise (buffer, random);
                p.processBlock (buffer, midi);
                head.ppq = *head.ppq + size * 120.0 / (60.0 * rate);
                ASSERT_TRUE (saneOutput (buffer)) << rate << " Hz, " << size;
                ++blocks;
            }
        }

        // Sizes changing from call to call (up to the prepared maximum), empty blocks among them.
        p.prepareToPlay (rate, 4096);
        juce::AudioBuffer<float> buffer (2, 4096);
        for (int block = 0; block < 200; ++block)
        {
            buffer.setSize (2, sizes[random.nextInt (15)], false, false, true);
            fillNoise (buffer, random);
            p.processBlock (buffer, midi);
            ASSERT_TRUE (saneOutput (buffer));
            ++blocks;

            if (block == 100)   // re-prepared in the middle of playback, as hosts do on a rate change
                p.prepareToPlay (rates[random.nextInt (8)], 4096);
        }
    }

    p.setPlayHead (nullptr);
    std::cout << "[ figures  ] rate/size blocks: " << blocks << std::endl;
}

TEST_P (Conformance, ParameterFuzzingFromAnotherThreadKeepsOutputSane)
{
    auto loaded = load();
    ASSERT_NE (loaded, nullptr);
    auto& p = *loaded->instance;
    p.prepareToPlay (48000.0, 256);

    std::atomic<bool> stop { false };
    std::atomic<int> changes { 0 };
    std::thread automation ([&]
    {
        juce::Random random (3);
        const auto& parameters = p.getParameters();
        while (! stop)
        {
            auto* parameter = parameters[random.nextInt (parameters.size())];
            if (parameter == p.getBypassParameter())
                continue;       // the bypassed path passes the input through; tested on its own
            const auto pick = random.nextInt (4);
            parameter->setValueNotifyingHost (pick == 0 ? 0.0f : pick == 1 ? 1.0f : random.nextFloat());
            ++changes;
        }
    });

    juce::Random random (4);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 256);
    int blocks = 0;
    for (; blocks < 4000; ++blocks)
    {
        fillNoise (buffer, random);
        p.processBlock (buffer, midi);
        if (! saneOutput (buffer))
            break;
    }

    stop = true;
    automation.join();
    EXPECT_EQ (blocks, 4000);
    EXPECT_GT (changes.load(), 1000);
    std::cout << "[ figures  ] blocks fuzzed: " << blocks << ", parameter changes: " << changes.load() << std::endl;
}

TEST_P (Conformance, AbsurdTransportsNeverBreakTheOutput)
{
    auto loaded = load();
    ASSERT_NE (loaded, nullptr);
    auto& p = *loaded->instance;
    TestPlayHead head;
    p.setPlayHead (&head);
    p.prepareToPlay (48000.0, 512);

    const double tempos[] = { 0.0, -120.0, std::nan (""), 1000.0, 1.0e9, 0.5, 120.0, 999.9 };
    const double positions[] = { 0.0, -1.0, -1.0e9, std::nan (""), 1.0e12, 1.0e300, 7.5, -0.0001 };
    juce::Random random (5);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 512);

    for (int block = 0; block < 3000; ++block)
    {
        head.hasPosition = random.nextInt (8) != 0;
        head.bpm = tempos[random.nextInt (8)];
        head.ppq = random.nextBool() ? positions[random.nextInt (8)] : *head.ppq - random.nextDouble() * 4.0;   // jumps backwards too
        head.playing = random.nextBool();
        fillNoise (buffer, random);
        p.processBlock (buffer, midi);
        ASSERT_TRUE (saneOutput (buffer)) << "block " << block;
    }

    p.setPlayHead (nullptr);
}

TEST_P (Conformance, StateCallsWhileProcessingAndCorruptBlobsChangeNothing)
{
    auto loaded = load();
    ASSERT_NE (loaded, nullptr);
    auto& p = *loaded->instance;
    p.prepareToPlay (48000.0, 256);
    tesk::host::findParameter (p, "shape")->setValueNotifyingHost (0.3f);
    tesk::host::findParameter (p, "gain")->setValueNotifyingHost (0.25f);

    std::atomic<bool> stop { false };
    auto audio = startAudioThread (p, stop, 6);
    pumpHostMessages (20);      // an LV2 plug-in receives parameter changes with the blocks it runs

    juce::MemoryBlock good;
    p.getStateInformation (good);
    const auto before = parameterValues (p);

    // The damage is done to the plug-in's own bytes, wrapped the way the host wraps them.
    const auto goodBytes = pluginStateIn (GetParam(), good);
    ASSERT_GT (goodBytes.getSize(), 0u);

    juce::Random random (7);
    int restores = 0, corrupt = 0, changedByJunk = 0;
    for (int i = 0; i < 300; ++i)
    {
        juce::MemoryBlock block;
        const auto kind = i % 4;
        switch (kind)
        {
            case 0: block = good; ++restores; break;
            case 1:
                block = hostStateCarrying (GetParam(), good, juce::MemoryBlock (goodBytes.getData(), static_cast<size_t> (random.nextInt (static_cast<int> (goodBytes.getSize())))));
                ++corrupt;
                break;
            case 2: block = hostStateCarrying (GetParam(), good, randomBytes (random, 4000)); ++corrupt; break;
            default:
            {
                // A few flipped bytes may still be a valid state with other values: only survival counts.
                // Only the first half: JUCE 8.0.6's VST3 wrapper trusts the size field of its own
                // private-data trailer at the end of the component stream and reads out of bounds
                // when that field is corrupt (UBSan: juce_audio_plugin_client_VST3.cpp:2929). That
                // is the framework's to mend; this test checks Tesk's own state reader.
                auto flipped = goodBytes;
                for (int flips = 0; flips < 8; ++flips)
                    flipped[static_cast<size_t> (random.nextInt (static_cast<int> (flipped.getSize()) / 2))] = static_cast<char> (random.nextInt (256));
                block = hostStateCarrying (GetParam(), good, flipped);
                ++corrupt;
                break;
            }
        }

        const auto valuesBefore = parameterValues (p);
        if (block.getSize() > 0)
            p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        pumpHostMessages (1);

        // Truncated and random blobs are refused whole.
        if ((kind == 1 || kind == 2) && ! sameAs (parameterValues (p), valuesBefore))
            ++changedByJunk;
    }

    // Finish with the good state: whatever the damaged blobs did, it comes back exactly.
    p.setStateInformation (good.getData(), static_cast<int> (good.getSize()));
    pumpHostMessages (20);
    stop = true;
    audio.join();

    EXPECT_EQ (changedByJunk, 0);
    const auto after = parameterValues (p);
    EXPECT_TRUE (sameAs (after, before)) << ::testing::PrintToString (after) << " vs " << ::testing::PrintToString (before);


    std::cout << "[ figures  ] state restores while processing: " << restores << ", corrupt or truncated blobs: " << corrupt << std::endl;
}

TEST_P (Conformance, RandomStateBlobsAloneChangeNothing)
{
    auto loaded = load();
    ASSERT_NE (loaded, nullptr);
    auto& p = *loaded->instance;
    tesk::host::findParameter (p, "length")->setValueNotifyingHost (0.8f);
    const auto before = parameterValues (p);
    juce::MemoryBlock good;
    p.getStateInformation (good);

    juce::Random random (8);
    for (int i = 0; i < 200; ++i)
    {
        const auto block = hostStateCarrying (GetParam(), good, randomBytes (random, 2000));
        p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    }
    pumpHostMessages (10);

    const auto after = parameterValues (p);
    EXPECT_TRUE (sameAs (after, before)) << ::testing::PrintToString (after) << " vs " << ::testing::PrintToString (before);
}

TEST_P (Conformance, EditorOpensAndClosesWhileAudioAndParametersMove)
{
    auto loaded = load();
    ASSERT_NE (loaded, nullptr);
    auto& p = *loaded->instance;
    p.prepareToPlay (48000.0, 256);

    std::atomic<bool> stop { false };
    auto audio = startAudioThread (p, stop, 9);
    std::thread automation ([&]
    {
        juce::Random random (10);
        while (! stop)
        {
            p.getParameters()[random.nextInt (8)]->setValueNotifyingHost (random.nextFloat());
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    int opened = 0;
    for (int i = 0; i < 25; ++i)
    {
        EditorPtr<> editor (p.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        pumpHostMessages (10);      // the window's timer ticks meanwhile
        editor.reset();
        ++opened;
    }

    stop = true;
    audio.join();
    automation.join();
    // Let the plug-in's framework deliver what the closed window left queued, as a
    // host's run loop would before it unloads the plug-in (JUCE checks for it).
    pumpHostMessages (50);
    EXPECT_EQ (opened, 25);
}
