#pragma once

#include <host/OfflineRenderer.h>

#include <gtest/gtest.h>

/** Paths of what the build produced. */
inline juce::File builtBundle() { return juce::File (TESK_TEST_VST3); }
inline juce::File renderTool()  { return juce::File (TESK_TEST_RENDER_TOOL); }

/** Loads the built Tesk.vst3 through JUCE's VST3 hosting for each test. */
class HostedTesk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        loaded = tesk::host::loadVst3 (builtBundle(), 48000.0, 512, error);
        ASSERT_NE (loaded, nullptr) << error;
    }

    void TearDown() override { loaded.reset(); }

    juce::AudioPluginInstance& plugin() { return *loaded->instance; }

    void set (const char* id, const char* value)
    {
        juce::String error;
        ASSERT_TRUE (tesk::host::setParameterFromText (plugin(), id, value, error)) << error;
    }

    std::unique_ptr<tesk::host::LoadedPlugin> loaded;
};

inline juce::AudioBuffer<float> makeNoise (int channels, int samples, float amplitude, juce::int64 seed = 3)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int i = 0; i < samples; ++i)
    {
        const auto x = (random.nextFloat() * 2.0f - 1.0f) * amplitude;
        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample (ch, i, x);
    }
    return buffer;
}

/** Random bytes, a size chosen in [1, maxSize): junk for state and file loaders. */
inline juce::MemoryBlock randomBytes (juce::Random& random, int maxSize)
{
    juce::MemoryBlock block (static_cast<size_t> (random.nextInt ({ 1, maxSize })));
    for (size_t i = 0; i < block.getSize(); ++i)
        block[i] = static_cast<char> (random.nextInt (256));
    return block;
}

/** Every hosted parameter's normalised value, in host order. */
inline std::vector<float> parameterValues (juce::AudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());
    return values;
}
