#include "TeskAudioProcessor.h"

#include "FactoryPresets.h"

#include <editor/TeskAudioProcessorEditor.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
    constexpr double kTailSeconds = 0.25;       // the longest decay still audible after input stops
    constexpr double kDefaultBpm = 120.0;
    const juce::Identifier kStateType { "TeskState" };
    const juce::Identifier kPresetNameProperty { "presetName" };
    const juce::Identifier kPresetIsFactoryProperty { "presetIsFactory" };
    const juce::Identifier kUiScaleProperty { "uiScale" };
    const juce::Identifier kStepViewOpenProperty { "stepViewOpen" };

    /** The parameters added after the first nine: a state block or preset file made
        before them lacks them, and they then take their defaults, so it sounds as it did. */
    constexpr std::array<const char*, 3> kLaterParameterIds { TeskParameters::anchor, TeskParameters::rateExtra, TeskParameters::custom };

    bool isLaterParameter (const juce::String& id)
    {
        return std::find_if (kLaterParameterIds.begin(), kLaterParameterIds.end(),
                             [&] (const char* later) { return id == later; }) != kLaterParameterIds.end();
    }

    constexpr float kClosedGate = 0.001f;       // below this the gate counts as shut for the step view

    constexpr float kMinUiScale = 0.6f;
    constexpr float kMaxUiScale = 1.3f;
    const char* const kDefaultPresetName = "Init";
    const char* const kFactoryMarkerName = ".factory-v1";

    /** A parameter's raw value (choice index, dB, 0..1) as the parameter itself holds it. */
    float rawValueOf (const juce::AudioProcessorParameter& parameter)
    {
        if (const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (&parameter))
            return ranged->convertFrom0to1 (parameter.getValue());

        return parameter.getValue();
    }

    /** The value a preset file that lacks a parameter gives it: its current value for the
        first nine (as always), the default for a later one, which a file written before
        it existed never chose. */
    double presetFileFallback (const juce::AudioProcessorParameter& parameter, const char* id)
    {
        if (isLaterParameter (id))
            if (const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (&parameter))
                return static_cast<double> (ranged->convertFrom0to1 (parameter.getDefaultValue()));

        return static_cast<double> (rawValueOf (parameter));
    }

    /** CUSTOM's steps after a preset file: its own when it chose CUSTOM (the full pattern
        if it chose it without steps), otherwise the current ones stay. */
    StepPattern presetStepsOf (const juce::ValueTree& tree, const StepPattern& current)
    {
        if (! (PresetLibrary::findParameterValue (tree, TeskParameters::custom, 0.0) >= 0.5))
            return current;

        const auto stepsTree = PresetLibrary::findCustomSteps (tree);
        return stepsTree.isValid() ? PresetLibrary::customStepsFromTree (stepsTree) : StepPattern::full();
    }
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
    anchorValue = apvts.getRawParameterValue (TeskParameters::anchor);
    rateExtraValue = apvts.getRawParameterValue (TeskParameters::rateExtra);
    customValue = apvts.getRawParameterValue (TeskParameters::custom);
    bypassParameter = dynamic_cast<juce::AudioParameterBool*> (apvts.getParameter (TeskParameters::bypass));

    // The parameter tree's own timer copies parameter values into the tree on the
    // message thread. Nothing here reads the tree between copies (copyCurrentState takes
    // the parameters' values), and a timer that can fire during destruction would force
    // the destructor to lock the message thread, which an LV2 host may be holding up
    // while it waits for the thread deleting this instance. (A C-style cast: the timer
    // is a private base of the tree.)
    ((juce::Timer&) apvts).stopTimer();

    deferredCallTarget->processor = this;
    capturePresetSnapshot();
}

TeskAudioProcessor::~TeskAudioProcessor()
{
    // Hosts may destroy an instance on any thread (JUCE's LV2 wrapper does it on the
    // host's). A deferred call already running on the message thread finishes first
    // (it holds the lock); one that runs later finds no processor. Nothing here waits
    // for the message thread itself to come round.
    {
        const juce::ScopedLock lock (deferredCallTarget->lock);
        deferredCallTarget->processor = nullptr;
    }

    masterReference.clear();
}

//==============================================================================
const juce::String TeskAudioProcessor::getName() const { return "Tesk"; }
double TeskAudioProcessor::getTailLengthSeconds() const { return kTailSeconds; }
bool TeskAudioProcessor::acceptsMidi() const { return false; }
bool TeskAudioProcessor::producesMidi() const { return false; }
bool TeskAudioProcessor::isMidiEffect() const { return false; }
juce::AudioProcessorParameter* TeskAudioProcessor::getBypassParameter() const
{
    // JUCE's LV2 wrapper drives a bypass parameter from the host's lv2:enabled port on
    // every block, which would throw the window's BYPASS pill and automation back at
    // once. In LV2 the host's switch arrives through processBlockBypassed instead, and
    // Bypass stays an ordinary parameter.
    return wrapperType == wrapperType_LV2 ? nullptr : bypassParameter;
}

bool TeskAudioProcessor::hasEditor() const { return true; }

juce::AudioProcessorEditor* TeskAudioProcessor::createEditor()
{
    return new TeskAudioProcessorEditor (*this);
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
    // The engine snaps its smoothers to its parameter block: give it the current
    // values, not those of the last block before the restart (or the defaults), so
    // a restored bypass, mix or gain holds from the first sample instead of gliding in.
    copyParametersToEngine();
    engine.prepare (sampleRate);
    smoothersSnapOnNextBlock = true;
}

void TeskAudioProcessor::copyParametersToEngine() noexcept
{
    // A value that is not a number (a host sending garbage through the parameter
    // interface) never reaches the engine: it keeps the last good one. Infinities
    // are clamped there like any other out-of-range value.
    const auto copy = [] (const std::atomic<float>* source, auto& target, auto convert) noexcept
    {
        const auto value = source->load();
        if (! std::isnan (value))
            target = convert (value);
    };
    const auto asIs = [] (float v) noexcept { return v; };
    // Truncation toward zero, saturating: an infinite index must not overflow the conversion.
    const auto asIndex = [] (float v) noexcept { return static_cast<int> (std::clamp (v, -1.0e6f, 1.0e6f)); };

    const auto asFlag = [] (float v) noexcept { return v >= 0.5f; };

    // The engine counts one rate index and one pattern index; the parameters split each
    // in two, so the original parameters keep their ranges for hosts' automation.
    copy (rateValue, rateChoice, asIndex);
    copy (rateExtraValue, rateExtraChoice, asIndex);
    engine.rateIndex = TeskParameters::engineRateIndex (rateChoice, rateExtraChoice);
    copy (shapeValue, engine.shape, asIs);
    copy (lengthValue, engine.length, asIs);
    copy (swingValue, engine.swing, asIs);
    copy (humanizeValue, engine.humanize, asIs);
    copy (patternValue, patternChoice, asIndex);
    copy (customValue, customChosen, asFlag);
    engine.patternIndex = TeskParameters::enginePatternIndex (patternChoice, customChosen);
    copy (mixValue, engine.mix, asIs);
    copy (gainValue, engine.gainDb, asIs);
    copy (bypassValue, engine.bypass, asFlag);
    copy (anchorValue, engine.anchorToBar, asFlag);

    // Edited steps, when there are any: a copy of plain data, taken at no other cost,
    // which the engine reads at its next step start.
    publishedCustomSteps.read (engine.customSteps);
}

void TeskAudioProcessor::releaseResources() {}

void TeskAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    renderBlock (buffer, false);
}

void TeskAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // A host bypass that does not go through the Bypass parameter (LV2's enabled
    // port): the same crossfade to the untouched input, so switching never clicks.
    renderBlock (buffer, true);
}

void TeskAudioProcessor::renderBlock (juce::AudioBuffer<float>& buffer, bool hostBypassed)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        if (channel < buffer.getNumChannels())
            buffer.clear (channel, 0, numSamples);

    if (numSamples <= 0 || buffer.getNumChannels() <= 0)
        return;

    copyParametersToEngine();
    engine.bypass = engine.bypass || hostBypassed;

    // Some hosts hand over a project's values after preparing and before the first
    // block (LV2 hosts always do: JUCE's wrapper prepares when it is instantiated,
    // and parameters arrive with the blocks). Nothing has played since the restart,
    // so take them as they are instead of gliding in from the values at prepare.
    if (std::exchange (smoothersSnapOnNextBlock, false))
        engine.snapSmoothers();

    auto bpm = kDefaultBpm;
    auto ppq = 0.0;
    auto playing = false;
    juce::Optional<juce::AudioPlayHead::PositionInfo> position;

    if (auto* hostPlayHead = getPlayHead())
    {
        position = hostPlayHead->getPosition();
        if (position)
        {
            if (const auto hostBpm = position->getBpm(); hostBpm.hasValue() && *hostBpm > 0.0)
                bpm = *hostBpm;

            if (const auto hostPpq = position->getPpqPosition(); hostPpq.hasValue())
                ppq = *hostPpq;

            playing = position->getIsPlaying();
        }
    }

    hostBar = barAt (ppq, position);
    engine.barStartPpq = hostBar.startPpq;
    engine.barLengthBeats = hostBar.numerator * 4.0 / hostBar.denominator;

    engine.process (buffer.getWritePointer (0),
                    buffer.getNumChannels() >= 2 ? buffer.getWritePointer (1) : nullptr,
                    numSamples, bpm, ppq, playing);

    liveGateLevel.store (engine.blockEndGate, std::memory_order_relaxed);

    // For the step view: the step sounding at the block's end (none once a stopped
    // transport has let the gate close) and RANDOM's current draw.
    const auto sounding = playing || engine.blockEndGate >= kClosedGate ? engine.soundingPosition : -1;
    soundingStep.store (sounding, std::memory_order_relaxed);

    juce::uint32 mask = 0;
    for (size_t i = 0; i < engine.randomSteps.size(); ++i)
        mask |= engine.randomSteps[i] ? (juce::uint32 { 1 } << i) : 0u;
    randomStepMask.store (mask, std::memory_order_relaxed);
}

//==============================================================================
StepPattern TeskAudioProcessor::getCustomSteps() const
{
    const juce::SpinLock::ScopedLockType lock (customStepsLock);
    return customSteps;
}

void TeskAudioProcessor::storeCustomSteps (const StepPattern& steps)
{
    const juce::SpinLock::ScopedLockType lock (customStepsLock);
    customSteps = steps;
    publishedCustomSteps.write (steps);
}

StepPattern TeskAudioProcessor::getShownSteps() const
{
    return isCustomChosen() ? getCustomSteps() : getNamedSteps();
}

StepPattern TeskAudioProcessor::getNamedSteps() const
{
    // A named pattern as the engine defines it: 16 steps at level 1, on where it opens.
    // The steps past 16 repeat the cycle, so a view that lengthens it to edit it goes on
    // with the pattern.
    GateEngine definitions;
    definitions.patternIndex = getNamedPatternIndex();

    const auto mask = randomStepMask.load (std::memory_order_relaxed);
    for (size_t i = 0; i < definitions.randomSteps.size(); ++i)
        definitions.randomSteps[i] = (mask & (juce::uint32 { 1 } << i)) != 0;

    StepPattern steps;
    steps.length = GateEngine::kPatternLength;
    steps.levels.fill (1.0f);
    for (int i = 0; i < StepPattern::kMaxSteps; ++i)
        steps.on[static_cast<size_t> (i)] = definitions.patternOpensAt (i % GateEngine::kPatternLength);

    return steps;
}

int TeskAudioProcessor::getSoundingStep() const
{
    return soundingStep.load (std::memory_order_relaxed);
}

bool TeskAudioProcessor::isCustomChosen() const
{
    return customValue->load() >= 0.5f;
}

int TeskAudioProcessor::getNamedPatternIndex() const
{
    const auto value = patternValue->load();
    return std::isnan (value) ? 0 : std::clamp (static_cast<int> (value), 0, GateEngine::kRandomPatternIndex);
}

void TeskAudioProcessor::setCustomSteps (const StepPattern& steps)
{
    storeCustomSteps (steps.sanitized());

    // Editing the steps chooses CUSTOM, as one host gesture, so the host's undo and
    // automation see the edit.
    if (! isCustomChosen())
    {
        if (auto* parameter = apvts.getParameter (TeskParameters::custom))
        {
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (1.0f);
            parameter->endChangeGesture();
        }
    }
}

TeskAudioProcessor::HostBar TeskAudioProcessor::barAt (double ppq, const juce::Optional<juce::AudioPlayHead::PositionInfo>& position) noexcept
{
    HostBar bar;

    if (position)
    {
        // A time signature a bar can be made of; anything else keeps 4/4.
        if (const auto signature = position->getTimeSignature();
            signature && signature->numerator >= 1 && signature->denominator >= 1 && signature->denominator <= 1024)
        {
            bar.numerator = signature->numerator;
            bar.denominator = signature->denominator;
        }

        // Only a bar start at or before the position, and less than a bar before it,
        // is the current bar's: a stale or wild one is worked out instead.
        const auto length = bar.numerator * 4.0 / bar.denominator;
        if (const auto start = position->getPpqPositionOfLastBarStart();
            start && std::isfinite (*start) && std::isfinite (ppq) && *start <= ppq + 1.0e-9 && ppq - *start < length + 1.0e-9)
        {
            bar.startPpq = *start;
            bar.fromHost = true;
            return bar;
        }
    }

    // No bar start from the host: bars of its time signature (4/4 without one) from song
    // position 0, which is right for a song in one meter. Ardour 7 hands a VST3 the bar
    // number times four quarter notes, whatever the meter, so in 6/8 its bar start always
    // lies ahead, while its time signature is right.
    const auto length = bar.numerator * 4.0 / bar.denominator;
    if (std::isfinite (ppq) && std::abs (ppq) < 1.0e15)
        bar.startPpq = std::floor (ppq / length + 1.0e-9) * length;
    return bar;
}

//==============================================================================
void TeskAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state;
    std::pair<juce::String, bool> info;
    {
        // The tree and the preset it came from, taken together.
        const juce::ScopedLock lock (stateLock);
        state = copyCurrentState();
        info = getPresetInfo();
        state.appendChild (PresetLibrary::customStepsToTree (getCustomSteps()), nullptr);

        // What the last restore did not know goes back out, after the parameters.
        for (const auto& child : unknownStateChildren)
            state.appendChild (child.createCopy(), nullptr);
    }

    if (! state.isValid())
        return;

    const auto& [name, isFactory] = info;
    state.setProperty (kPresetNameProperty, name, nullptr);
    state.setProperty (kPresetIsFactoryProperty, isFactory, nullptr);
    state.setProperty (kUiScaleProperty, static_cast<double> (uiScale.load()), nullptr);
    state.setProperty (kStepViewOpenProperty, stepViewOpen.load(), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

juce::ValueTree TeskAudioProcessor::parseStateBlock (const void* data, int sizeInBytes)
{
    // The framework's block format, accepted as getXmlFromBinary accepts it: magic, a
    // positive length, then at most that much text. The text is read by StateXml, not
    // the framework's parser, which can hang or overrun on malformed documents.
    constexpr juce::uint32 magic = 0x21324356;
    constexpr int headerSize = 8;

    if (data == nullptr || sizeInBytes <= headerSize || juce::ByteOrder::littleEndianInt (data) != magic)
        return {};

    const auto declaredLength = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));

    if (declaredLength <= 0)
        return {};

    const auto length = std::min (sizeInBytes - headerSize, declaredLength);
    return PresetLibrary::readStateBytes (juce::addBytesToPointer (data, headerSize), static_cast<size_t> (length), kStateType);
}

juce::ValueTree TeskAudioProcessor::copyCurrentState()
{
    // A load or restore sets the parameters first and tells the tree (and the host)
    // afterwards, outside the lock: the parameters hold the values that count.
    auto state = apvts.copyState();

    for (auto child : state)
        if (auto* parameter = apvts.getParameter (child.getProperty ("id").toString()))
            child.setProperty ("value", rawValueOf (*parameter), nullptr);

    return state;
}

void TeskAudioProcessor::notifyCurrentValues (const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    // The value current now, not the one set: if another restore or load landed in
    // between, the host still ends up told what the instance holds.
    for (auto* parameter : parameters)
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

void TeskAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto tree = parseStateBlock (data, sizeInBytes);

    if (! tree.isValid())
        return;

    auto name = tree.getProperty (kPresetNameProperty, kDefaultPresetName).toString();
    if (name.isEmpty())
        name = kDefaultPresetName;

    const auto isFactory = PresetLibrary::readFlag (tree.getProperty (kPresetIsFactoryProperty, true));

    // A scale that is not a number (a damaged project) would break the window: use the
    // default. A block without one (a bundled preset chosen from a host's menu) leaves
    // the window as it is.
    auto scale = tree.hasProperty (kUiScaleProperty) ? static_cast<float> (PresetLibrary::readNumber (tree.getProperty (kUiScaleProperty, 1.0)))
                          : uiScale.load();
    if (std::isnan (scale))
        scale = 1.0f;

    // A project saved before the step view (it has the window's scale but no flag) opens
    // with the mascot, as it did; a block with neither (a bundled preset chosen from a
    // host's menu) leaves the window as it is, as for the scale.
    const auto viewOpen = tree.hasProperty (kStepViewOpenProperty) ? PresetLibrary::readFlag (tree.getProperty (kStepViewOpenProperty))
                          : tree.hasProperty (kUiScaleProperty)    ? false
                                                                   : stepViewOpen.load();

    // CUSTOM's steps. A state without them (an older version's, or a bundled preset
    // chosen from a host's menu) plays a named pattern, since it lacks `custom` too,
    // and leaves the steps as they are, as loading a preset that did not choose CUSTOM does.
    const auto stepsTree = PresetLibrary::findCustomSteps (tree);
    const auto restoredSteps = stepsTree.isValid() ? PresetLibrary::customStepsFromTree (stepsTree) : getCustomSteps();

    juce::Array<juce::AudioProcessorParameter*> changed;
    {
        // Every value, the root properties and the preset land together. The parameters
        // are set without telling anyone; the host hears of them below, after the lock.
        const juce::ScopedLock lock (stateLock);
        unknownStateChildren.removeAllChildren (nullptr);
        juce::StringArray restoredIds;

        for (const auto& child : tree)
        {
            if (child == stepsTree)
                continue;   // read above; the next save writes the steps anew

            auto* parameter = apvts.getParameter (child.getProperty ("id").toString());
            if (parameter == nullptr)
            {
                // A setting of a newer version, or another tool's: kept as it came, so the
                // next save writes it back instead of dropping it.
                unknownStateChildren.appendChild (child.createCopy(), nullptr);
                continue;
            }

            // As the framework's own restore does: a PARAM without a value means the
            // default. A value that is not a finite number (a damaged project, another
            // tool's file) goes into range first, so no NaN reaches the engine or the host.
            const auto value = child.hasProperty ("value")
                                   ? TeskParameters::rawValueInRange (*parameter, PresetLibrary::readNumber (child.getProperty ("value")))
                                   : parameter->convertFrom0to1 (parameter->getDefaultValue());
            const auto normalised = parameter->convertTo0to1 (value);
            restoredIds.add (child.getProperty ("id").toString());

            if (! juce::exactlyEqual (normalised, parameter->getValue()))
            {
                parameter->setValue (normalised);
                changed.addIfNotAlreadyThere (parameter);
            }
        }

        // A state saved before the later parameters existed played with their defaults.
        for (const auto* id : kLaterParameterIds)
        {
            auto* parameter = apvts.getParameter (id);
            if (parameter != nullptr && ! restoredIds.contains (id)
                && ! juce::exactlyEqual (parameter->getDefaultValue(), parameter->getValue()))
            {
                parameter->setValue (parameter->getDefaultValue());
                changed.addIfNotAlreadyThere (parameter);
            }
        }

        storeCustomSteps (restoredSteps);

        // The live tree takes the restored root properties, and only those.
        apvts.state.removeAllProperties (nullptr);
        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto property = tree.getPropertyName (i);
            apvts.state.setProperty (property, tree.getProperty (property), nullptr);
        }

        setPresetInfo (name, isFactory);
        ++stateGeneration;
    }

    uiScale.exchange (scale < kMinUiScale ? kMinUiScale : std::min (scale, kMaxUiScale));
    stepViewOpen.store (viewOpen);

    notifyCurrentValues (changed);

    // The snapshot belongs to the message thread: rebuild it there, from the name
    // current when the call runs, unless this instance is gone by then.
    auto rebuildSnapshot = [target = deferredCallTarget]
    {
        const juce::ScopedLock lock (target->lock);

        if (auto* processor = target->processor)
        {
            const auto [currentName, currentIsFactory] = processor->getPresetInfo();
            processor->restorePresetSnapshot (currentName, currentIsFactory);
        }
    };
    juce::MessageManager::callAsync (std::move (rebuildSnapshot));
}

//==============================================================================
juce::String TeskAudioProcessor::getPresetName() const
{
    const juce::SpinLock::ScopedLockType lock (presetInfoLock);
    return presetName;
}

bool TeskAudioProcessor::getPresetIsFactory() const
{
    const juce::SpinLock::ScopedLockType lock (presetInfoLock);
    return presetIsFactory;
}

juce::File TeskAudioProcessor::getPresetFile() const
{
    juce::String name;
    bool isFactory = true;
    {
        const juce::SpinLock::ScopedLockType lock (presetInfoLock);
        if (presetFile != juce::File())
            return presetFile;

        name = presetName;
        isFactory = presetIsFactory;
    }

    return PresetLibrary::presetFileIn (isFactory ? getFactoryPresetsFolder() : getUserPresetsFolder(), name);
}

std::pair<juce::String, bool> TeskAudioProcessor::getPresetInfo() const
{
    const juce::SpinLock::ScopedLockType lock (presetInfoLock);
    return { presetName, presetIsFactory };
}

void TeskAudioProcessor::setPresetInfo (const juce::String& name, bool isFactory, const juce::File& file)
{
    const juce::SpinLock::ScopedLockType lock (presetInfoLock);
    presetName = name;
    presetIsFactory = isFactory;
    presetFile = file;
}

//==============================================================================
void TeskAudioProcessor::capturePresetSnapshot()
{
    presetSnapshot.clear();

    for (const auto* id : TeskParameters::presetIds)
        if (const auto* parameter = apvts.getParameter (id))
            presetSnapshot[id] = rawValueOf (*parameter);

    presetSnapshotSteps = getCustomSteps();
}

void TeskAudioProcessor::restorePresetSnapshot (const juce::String& name, bool isFactory)
{
    // The stored kind says which file the preset was: a user "Chomp" saved beside
    // the factory "Chomp" must not take the factory one's values.
    const auto ownFolder = isFactory ? getFactoryPresetsFolder() : getUserPresetsFolder();
    const auto otherFolder = isFactory ? getUserPresetsFolder() : getFactoryPresetsFolder();

    auto file = PresetLibrary::presetFileIn (ownFolder, name);
    if (! file.existsAsFile())
        file = PresetLibrary::presetFileIn (otherFolder, name);

    const auto tree = PresetLibrary::readStateFile (file, kStateType);

    if (! tree.isValid())
    {
        capturePresetSnapshot();
        return;
    }

    presetSnapshot.clear();

    for (const auto* id : TeskParameters::presetIds)
    {
        if (const auto* parameter = apvts.getParameter (id))
        {
            const auto value = PresetLibrary::findParameterValue (tree, id, presetFileFallback (*parameter, id));
            presetSnapshot[id] = TeskParameters::rawValueInRange (*parameter, value);
        }
    }

    presetSnapshotSteps = presetStepsOf (tree, getCustomSteps());
}

bool TeskAudioProcessor::matchesPresetSnapshot() const
{
    constexpr float tolerance = 0.0001f;    // one step of the unit-range parameters

    if (getCustomSteps() != presetSnapshotSteps)
        return false;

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
juce::File TeskAudioProcessor::getPresetsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Velmora")
        .getChildFile ("Tesk")
        .getChildFile ("Presets");
}

juce::File TeskAudioProcessor::getFactoryPresetsFolder() { return getPresetsFolder().getChildFile ("Factory"); }
juce::File TeskAudioProcessor::getUserPresetsFolder()    { return getPresetsFolder().getChildFile ("User"); }

juce::StringArray TeskAudioProcessor::getFactoryPresetNames()
{
    juce::StringArray names;
    for (const auto& preset : factoryPresets)
        names.add (preset.name);
    return names;
}

void TeskAudioProcessor::installFactoryPresets()
{
    const auto factoryFolder = getFactoryPresetsFolder();
    const auto userFolder = getUserPresetsFolder();
    const auto marker = getPresetsFolder().getChildFile (kFactoryMarkerName);

    if (marker.existsAsFile())
        return;

    factoryFolder.createDirectory();
    userFolder.createDirectory();

    // A reinstall starts from a clean Factory folder; subfolders are left alone.
    for (const auto& file : factoryFolder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::yes))
        file.deleteFile();

    // The marker says every factory file is there: one that could not be written
    // (a full disk, a name in the way) leaves it unwritten, so the next opening tries again.
    auto allWritten = true;

    for (const auto& preset : factoryPresets)
    {
        juce::ValueTree tree;
        {
            const juce::ScopedLock lock (stateLock);
            tree = copyCurrentState();
        }

        tree.setProperty (kPresetNameProperty, juce::String (preset.name), nullptr);

        for (const auto* id : TeskParameters::presetIds)
        {
            auto child = tree.getChildWithProperty ("id", juce::String (id));
            if (child.isValid())
                child.setProperty ("value", preset.valueFor (id), nullptr);
        }

        const auto xml = tree.createXml();
        if (xml == nullptr || ! xml->writeTo (PresetLibrary::presetFileIn (factoryFolder, preset.name)))
            allWritten = false;
    }

    if (allWritten)
        marker.replaceWithText ("1", false, false, "\r\n");
}

bool TeskAudioProcessor::loadPreset (const juce::File& file, bool isFactory)
{
    const auto tree = PresetLibrary::readStateFile (file, kStateType);

    if (! tree.isValid())
        return false;

    auto name = tree.getProperty (kPresetNameProperty, juce::String()).toString();
    if (name.isEmpty())
        name = file.getFileNameWithoutExtension();

    juce::Array<juce::AudioProcessorParameter*> loaded;
    {
        // The values, the name and the snapshot land together: a host restore arriving
        // meanwhile waits, and then replaces the whole preset rather than half of it.
        // The parameters are set silently here; the host hears of them after the lock,
        // since a host may take a lock of its own in that callback while another of its
        // threads waits here for a state save.
        const juce::ScopedLock lock (stateLock);

        for (const auto* id : TeskParameters::presetIds)
        {
            auto* parameter = apvts.getParameter (id);
            if (parameter == nullptr)
                continue;

            const auto value = TeskParameters::rawValueInRange (*parameter, PresetLibrary::findParameterValue (tree, id, presetFileFallback (*parameter, id)));
            parameter->setValue (parameter->convertTo0to1 (value));
            loaded.add (parameter);
        }

        storeCustomSteps (presetStepsOf (tree, getCustomSteps()));

        setPresetInfo (name, isFactory, file);
        apvts.state.setProperty (kPresetNameProperty, name, nullptr);
        apvts.state.setProperty (kPresetIsFactoryProperty, isFactory, nullptr);

        capturePresetSnapshot();
        ++stateGeneration;
    }

    notifyCurrentValues (loaded);
    return true;
}

juce::File TeskAudioProcessor::saveUserPreset (const juce::String& name)
{
    const auto trimmed = name.trim();

    if (trimmed.isEmpty() || ! PresetLibrary::hasLegalFileName (trimmed))
        return {};

    const auto userFolder = getUserPresetsFolder();
    userFolder.createDirectory();

    juce::ValueTree copy;
    juce::uint64 generation = 0;
    {
        const juce::ScopedLock lock (stateLock);
        copy = copyCurrentState();
        copy.appendChild (PresetLibrary::customStepsToTree (getCustomSteps()), nullptr);
        generation = stateGeneration;
    }

    copy.setProperty (kPresetNameProperty, trimmed, nullptr);
    copy.setProperty (kPresetIsFactoryProperty, false, nullptr);

    // Written with no lock held, so a host saving its project never waits on the disk.
    // writeTo goes through a temporary file, so a failed write keeps the old preset.
    const auto target = PresetLibrary::presetFileIn (userFolder, trimmed);
    const auto xml = copy.createXml();

    if (xml == nullptr || ! xml->writeTo (target))
        return {};

    {
        // The written values become the current preset, unless a host restore or a
        // load landed while the file was written: that one came last and stands.
        const juce::ScopedLock lock (stateLock);

        if (generation == stateGeneration)
        {
            apvts.state.setProperty (kPresetNameProperty, trimmed, nullptr);
            apvts.state.setProperty (kPresetIsFactoryProperty, false, nullptr);
            setPresetInfo (trimmed, false, target);
            capturePresetSnapshot();
            ++stateGeneration;
        }
    }

    return target;
}

bool TeskAudioProcessor::deleteUserPreset (const juce::File& file) const
{
    if (! file.existsAsFile() || ! file.isAChildOf (getUserPresetsFolder()))
        return false;

    return file.deleteFile();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TeskAudioProcessor();
}
