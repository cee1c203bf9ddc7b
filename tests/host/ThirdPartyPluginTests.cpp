// tesk-render with a plug-in we did not write, as "any effect": Debian's swh-lv2
// "Simple amplifier" (one gain port in dB, "sym:gain" to JUCE's LV2 hosting; mono
// ports that name no speaker layout), which a producer's machine with
// Ardour or the SWH plug-ins has in /usr/lib/lv2. scripts/test.sh installs it
// (with x42-plugins and lsp-plugins-lv2, so the whole suite runs beside other
// people's plug-ins) and sets TESK_REQUIRE_THIRD_PARTY_PLUGINS, so CI cannot skip it.

#include "HostFixture.h"

#include <host/AudioFiles.h>

#include <cmath>

TEST (ThirdPartyPlugins, AnAmplifierAtMinusSixDecibelsGivesHalfTheInput)
{
    const juce::File bundle ("/usr/lib/lv2/amp-swh.lv2");
    if (! bundle.isDirectory())
    {
        if (std::getenv ("TESK_REQUIRE_THIRD_PARTY_PLUGINS") != nullptr)
            FAIL() << bundle.getFullPathName() << " is missing (Debian package swh-lv2)";
        GTEST_SKIP() << bundle.getFullPathName() << " is not installed (Debian package swh-lv2)";
    }

    const auto temp = juce::File::createTempFile ("tesk-third-party");
    ASSERT_TRUE (temp.createDirectory().wasOk());
    const juce::ScopeGuard removeTemp{ [&]
                                       { temp.deleteRecursively(); } };

    // A mono sweep of levels: silence, small and full-scale values, both signs.
    juce::AudioBuffer<float> input (1, 48000);
    for (int i = 0; i < input.getNumSamples(); ++i)
        input.setSample (0, i, 0.9f * std::sin (0.013f * (float)i) * (float)(i % 4800) / 4800.0f);
    const auto in = temp.getChildFile ("in.wav");
    const auto out = temp.getChildFile ("out.wav");
    juce::String error;
    ASSERT_TRUE (tesk::host::writeWavFloat (in, input, 48000.0, error)) << error;

    const auto run = runProcess ({ renderTool().getFullPathName(), "--plugin", bundle.getFullPathName(),
                                   "--in", in.getFullPathName(), "--out", out.getFullPathName(), "--set", "sym:gain=-6", "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    juce::AudioBuffer<float> output;
    double rate = 0.0;
    ASSERT_TRUE (tesk::host::readWav (out, output, rate, error)) << error;
    ASSERT_EQ (output.getNumChannels(), 1);
    ASSERT_EQ (output.getNumSamples(), input.getNumSamples());

    // -6 dB is a factor of 10^(-6/20) = 0.501: half the input, to within 0.3 %.
    const auto factor = std::pow (10.0f, -6.0f / 20.0f);
    double inputEnergy = 0.0, outputEnergy = 0.0;
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        ASSERT_NEAR (output.getSample (0, i), factor * input.getSample (0, i), 1.0e-6f) << "sample " << i;
        inputEnergy += (double)input.getSample (0, i) * input.getSample (0, i);
        outputEnergy += (double)output.getSample (0, i) * output.getSample (0, i);
    }
    EXPECT_NEAR (std::sqrt (outputEnergy / inputEnergy), 0.5, 0.0015);
}
