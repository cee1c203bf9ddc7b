// The audio path must never allocate: every setting the engine has, driven
// through processBlock with a host play head, after prepareToPlay.

#include <common/ParameterHelpers.h>
#include <common/AllocationCounter.h>
#include <common/TestPlayHead.h>
#include <processor/TeskAudioProcessor.h>

#include <gtest/gtest.h>

namespace
{
    // Escapes the optimiser: stores through a volatile pointer cannot be dropped,
    // so the allocations they keep alive cannot be elided either.
    void* volatile sink = nullptr;

}

TEST (RealtimeSafety, TheCounterSeesAllocations)
{
    // Guards the guard: if the allocator replacement stopped working, the
    // real test below would pass for the wrong reason.
    AllocationCounter::arm();
    auto* p = new int (3);
    sink = p;
    EXPECT_EQ (AllocationCounter::disarm(), 1u) << "operator new";

    AllocationCounter::arm();
    auto* q = std::malloc (32);
    sink = q;
    EXPECT_EQ (AllocationCounter::disarm(), 1u) << "malloc";

    AllocationCounter::arm();
    juce::String text ("grows ");
    text << juce::String (sink != nullptr ? 12345 : 0);
    sink = &text;
    EXPECT_GE (AllocationCounter::disarm(), 1u) << "a JUCE string";

    delete p;
    std::free (q);
}

TEST (RealtimeSafety, ProcessBlockAllocatesNothingInAnySetting)
{
    TeskAudioProcessor processor;
    TestPlayHead head;
    processor.setPlayHead (&head);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    juce::Random random (1);
    int blocks = 0;

    for (int pattern = 0; pattern < 5; ++pattern)
        for (auto humanize : { 0.0f, 1.0f })
            for (auto bypass : { 0.0f, 1.0f })
                for (auto playing : { true, false })
                {
                    setRaw (processor, "pattern", static_cast<float> (pattern));
                    setRaw (processor, "humanize", humanize);
                    setRaw (processor, "bypass", bypass);
                    setRaw (processor, "rate", static_cast<float> (random.nextInt (6)));
                    setRaw (processor, "swing", random.nextFloat());
                    setRaw (processor, "gain", 12.0f);
                    head.playing = playing;
                    processor.prepareToPlay (48000.0, 512);

                    double ppq = 0.0;
                    for (int block = 0; block < 200; ++block)
                    {
                        // Varying block sizes, loud noise so the limiter runs too.
                        const auto numSamples = 1 + random.nextInt (512);
                        buffer.setSize (2, numSamples, false, false, true);
                        for (int ch = 0; ch < 2; ++ch)
                            for (int i = 0; i < numSamples; ++i)
                                buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

                        head.ppq = ppq;
                        AllocationCounter::arm();
                        processor.processBlock (buffer, midi);
                        const auto allocations = AllocationCounter::disarm();
                        ppq += numSamples * 120.0 / (60.0 * 48000.0);
                        ++blocks;

                        ASSERT_EQ (allocations, 0u) << "pattern " << pattern << " humanize " << humanize
                                                    << " bypass " << bypass << " block " << block;
                    }
                }

    EXPECT_EQ (blocks, 5 * 2 * 2 * 2 * 200);
}
