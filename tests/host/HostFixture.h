#pragma once

#include <host/OfflineRenderer.h>

#include <gtest/gtest.h>

/** The two formats the build wraps the same plug-in code in; host-level tests run on both. */
enum class PluginFormat { vst3, lv2 };

/** Paths of what the build produced. */
inline juce::File builtBundle (PluginFormat format = PluginFormat::vst3)
{
    return juce::File (format == PluginFormat::lv2 ? TESK_TEST_LV2 : TESK_TEST_VST3);
}
inline juce::File renderTool()  { return juce::File (TESK_TEST_RENDER_TOOL); }

/** What a child process printed (standard output and error together) and how it ended. */
struct ProcessRun
{
    int exitCode = -1;      // -1 when it could not be started
    juce::String output;
};

/** Runs a command as a child process, as a user runs it from a shell, and waits for it.
    Prefix the command with "/usr/bin/env", "NAME=value" to change its environment. */
inline ProcessRun runProcess (const juce::StringArray& command, int timeoutMs = 120000)
{
    juce::ChildProcess process;
    ProcessRun run;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (timeoutMs);
    run.exitCode = static_cast<int> (process.getExitCode());
    return run;
}

inline std::string formatName (const ::testing::TestParamInfo<PluginFormat>& info)
{
    return info.param == PluginFormat::lv2 ? "LV2" : "VST3";
}

/** Runs a value-parameterised suite once per format: Formats/Suite.Test/VST3 and .../LV2. */
#define TESK_TEST_BOTH_FORMATS(suite) \
    INSTANTIATE_TEST_SUITE_P (Formats, suite, ::testing::Values (PluginFormat::vst3, PluginFormat::lv2), formatName)

/** Loads the built bundle of the suite's format through JUCE's hosting for each test. */
class HostedTesk : public ::testing::TestWithParam<PluginFormat>
{
protected:
    void SetUp() override
    {
        juce::String error;
        loaded = tesk::host::loadPlugin (bundle(), 48000.0, 512, error);
        ASSERT_NE (loaded, nullptr) << error;
    }

    juce::File bundle() const { return builtBundle (GetParam()); }
    bool isLv2() const { return GetParam() == PluginFormat::lv2; }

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

/**
    The plug-in's own state bytes inside a host-level state blob, and the same blob
    carrying other bytes. JUCE's hosts never hand a plug-in raw junk: the VST3 host's
    blob is XML around the component state, the LV2 host's is lilv's Turtle document
    around the plug-in's state string. Tests that feed damaged state must wrap it, or
    they test the host's parser instead of the plug-in's.
*/
inline juce::MemoryBlock pluginStateIn (PluginFormat format, const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock bytes;
    if (format == PluginFormat::vst3)
    {
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize())))
            if (auto* component = xml->getChildByName ("IComponent"))
                bytes.fromBase64Encoding (component->getAllSubText());
        return bytes;
    }
    const auto text = hostState.toString();
    const auto start = text.indexOf ("StateString> \"");
    if (start >= 0)
    {
        const auto valueStart = text.indexOfChar (start, '"') + 1;
        bytes.fromBase64Encoding (text.substring (valueStart, text.indexOfChar (valueStart, '"')));
    }
    return bytes;
}

inline juce::MemoryBlock hostStateCarrying (PluginFormat format, const juce::MemoryBlock& hostState, const juce::MemoryBlock& pluginBytes)
{
    const auto payload = pluginBytes.toBase64Encoding();
    juce::MemoryBlock result;
    if (format == PluginFormat::vst3)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
        auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
        EXPECT_NE (component, nullptr) << "not a JUCE VST3 host state";
        if (component == nullptr)
            return result;
        component->deleteAllTextElements();
        component->addTextElement (payload);
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }
    auto text = hostState.toString();
    const auto start = text.indexOf ("StateString> \"");
    EXPECT_GE (start, 0) << "not a JUCE LV2 host state";
    if (start < 0)
        return result;
    const auto valueStart = text.indexOfChar (start, '"') + 1;
    text = text.replaceSection (valueStart, text.indexOfChar (valueStart, '"') - valueStart, payload);
    result.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return result;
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
