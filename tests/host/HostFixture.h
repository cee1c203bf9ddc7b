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
