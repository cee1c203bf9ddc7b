// libFuzzer target: arbitrary bytes as a preset file, loaded the way the browser loads one.

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = fuzz::processor();
    static const auto file = []
    {
        TeskAudioProcessor::getUserPresetsFolder().createDirectory();
        return TeskAudioProcessor::getUserPresetsFolder().getChildFile ("Fuzzed.xml");
    }();

    if (! file.replaceWithData (data, size))
        return 0;

    const auto before = processor.apvts.getRawParameterValue ("bypass")->load();
    const auto loaded = processor.loadPreset (file, false);

    // Loading never switches bypass, and a failed load changes nothing.
    if (! juce::exactlyEqual (processor.apvts.getRawParameterValue ("bypass")->load(), before))
        std::abort();
    if (loaded && processor.getPresetName().isEmpty())
        std::abort();

    fuzz::checkInvariants (processor);
    return 0;
}
