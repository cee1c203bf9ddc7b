#include "TeskAudioProcessor.h"

namespace
{
    constexpr double kTailSeconds = 0.25;       // the longest decay still audible after input stops
    constexpr double kDefaultBpm = 120.0;
    const juce::Identifier kStateType { "TeskState" };

}

juce::AudioProcessor::BusesProperties TeskAudioProcessor::makeBusesProperties()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

//==============================================================================
TeskAudioProcessor::TeskAudioProcessor()
    : juce::AudioProcessor (makeBusesProperties()),
      apvts (*this, nullptr, kStateType, TeskParameters::createParameterLayout())
{
    rateValue = apvts.getRawParameterValue (TeskParameters::rate);
    shapeValue = apvts.getRawParameterValue (TeskParameters::shape);
    lengthValue = apvts.getRawParameterValue (TeskParameters::length);
    swingValue = apvts.getRawParameterValue (TeskParameters::swing);
    humanizeValue = apvts.getRawParameterValue (TeskParameters::humanize);
    patternValue = apvts.getRawParameterValue (TeskParameters::pattern);
    mixValue = apvts.getRawParameterValue (TeskParameters::mix);
    gainValue = apvts.getRawParameterValue (TeskParameters::gain);
    bypassValue = apvts.getRawParameterValue (TeskParameters::bypass);
    bypassParameter = dynamic_cast<juce::AudioParameterBool*> (apvts.getParameter (TeskParameters::bypass));

    capturePresetSnapshot();
}

TeskAudioProcessor::~TeskAudioProcessor()
{
    // Deferred preset work still queued on the message thread must find no processor.
    masterReference.clear();
}

//==============================================================================
const juce::String TeskAudioProcessor::getName() const { return "Tesk"; }
double TeskAudioProcessor::getTailLengthSeconds() const { return kTailSeconds; }
bool TeskAudioProcessor::acceptsMidi() const { return false; }
bool TeskAudioProcessor::producesMidi() const { return false; }
bool TeskAudioProcessor::isMidiEffect() const { return false; }
juce::AudioProcessorParameter* TeskAudioProcessor::getBypassParameter() const { return bypassParameter; }

bool TeskAudioProcessor::hasEditor() const { return true; }

juce::AudioProcessorEditor* TeskAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

int TeskAudioProcessor::getNumPrograms() { return 1; }
int TeskAudioProcessor::getCurrentProgram() { return 0; }
void TeskAudioProcessor::setCurrentProgram (int) {}
const juce::String TeskAudioProcessor::getProgramName (int) { return {}; }
void TeskAudioProcessor::changeProgramName (int, const juce::String&) {}

bool TeskAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (in.isDisabled() || out.isDisabled() || in != out)
        return false;

    return in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
}

//==============================================================================
void TeskAudioProcessor::prepareToPlay (double sampleRate, int)
{
    engine.prepare (sampleRate);
}

void TeskAudioProcessor::releaseResources() {}

void TeskAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        if (channel < buffer.getNumChannels())
            buffer.clear (channel, 0, numSamples);

    if (numSamples <= 0 || buffer.getNumChannels() <= 0)
        return;

    engine.rateIndex = static_cast<int> (rateValue->load());
    engine.shape = shapeValue->load();
    engine.length = lengthValue->load();
    engine.swing = swingValue->load();
    engine.humanize = humanizeValue->load();
    engine.patternIndex = static_cast<int> (patternValue->load());
    engine.mix = mixValue->load();
    engine.gainDb = gainValue->load();
    engine.bypass = bypassValue->load() >= 0.5f;

    auto bpm = kDefaultBpm;
    auto ppq = 0.0;
    auto playing = false;

    if (auto* hostPlayHead = getPlayHead())
    {
        if (const auto position = hostPlayHead->getPosition())
        {
            if (const auto hostBpm = position->getBpm(); hostBpm.hasValue() && *hostBpm > 0.0)
                bpm = *hostBpm;

            if (const auto hostPpq = position->getPpqPosition(); hostPpq.hasValue())
                ppq = *hostPpq;

            playing = position->getIsPlaying();
        }
    }

    engine.process (buffer.getWritePointer (0),
                    buffer.getNumChannels() >= 2 ? buffer.getWritePointer (1) : nullptr,
                    numSamples, bpm, ppq, playing);

    liveGateLevel.store (engine.blockEndGate, std::memory_order_relaxed);
}

//==============================================================================
void TeskAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();

    if (! state.isValid())
        return;

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TeskAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType()))
        return;

    apvts.replaceState (juce::ValueTree::fromXml (*xml));
}

//==============================================================================
void TeskAudioProcessor::capturePresetSnapshot()
{
    presetSnapshot.clear();

    for (const auto* id : TeskParameters::presetIds)
        if (const auto* value = apvts.getRawParameterValue (id))
            presetSnapshot[id] = value->load();
}

bool TeskAudioProcessor::matchesPresetSnapshot() const
{
    constexpr float tolerance = 0.0001f;    // one step of the unit-range parameters

    for (const auto* id : TeskParameters::presetIds)
    {
        const auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (apvts.getParameter (id));
        const auto entry = presetSnapshot.find (id);

        if (parameter == nullptr || entry == presetSnapshot.end())
            return false;

        if (std::abs (parameter->convertTo0to1 (entry->second) - parameter->getValue()) > tolerance)
            return false;
    }

    return true;
}

float TeskAudioProcessor::getPresetSnapshotValue (const juce::String& parameterId) const
{
    if (const auto entry = presetSnapshot.find (parameterId); entry != presetSnapshot.end())
        return entry->second;

    if (const auto* value = apvts.getRawParameterValue (parameterId))
        return value->load();

    return 0.0f;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TeskAudioProcessor();
}
