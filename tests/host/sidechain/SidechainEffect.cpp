// A tiny VST3 effect with a side-chain input, written straight against the
// VST3 interfaces (no framework), so the render host's handling of extra buses
// can be tested without compiling the JUCE modules yet again.
//
// Output = main input + side-chain input (a mono side-chain feeds every
// channel). The side input is active by default, as many gates ship it. Built
// twice: "SidechainTest" lets the host switch the side input off; with
// SIDECHAIN_STRICT ("SidechainStrict") it refuses, so the host must feed it.
//
// With SIDECHAIN_TEST_HANG set in its environment, its first block of audio
// never returns: a plug-in stuck on the audio thread, for the host's stop tests.

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace Steinberg::Vst
{
    // The SDK headers only declare each interface's iid. These lines define them once for the
    // module, and queryInterface() below needs them to link.
    DEF_CLASS_IID (IComponent)
    DEF_CLASS_IID (IAudioProcessor)
    DEF_CLASS_IID (IEditController)
}

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace
{
   #ifdef SIDECHAIN_STRICT
    // Read by activateBus(): false makes it refuse to switch the side input off, while switching
    // it on still succeeds.
    constexpr bool kSideMayBeOff = false;
    constexpr const char* kClassName = "SidechainStrict";
    // Differs from the other build's id only in the last digit of the first word (a001 against
    // a000), which is enough for a host to tell the two plug-ins apart when both are loaded.
    const FUID kClassId (0x5e57a001, 0x1c2d4e5f, 0x8a9b0c1d, 0x2e3f4a5b);
   #else
    constexpr bool kSideMayBeOff = true;
    constexpr const char* kClassName = "SidechainTest";
    const FUID kClassId (0x5e57a000, 0x1c2d4e5f, 0x8a9b0c1d, 0x2e3f4a5b);
   #endif

    /** Tail the effect reports, in samples: lets the host's --tail be tested against a second plug-in. */
    constexpr uint32 kTailSamples = 100;

    // Widens each char to UTF-16 one for one, which is correct for ASCII text only. Longer text is
    // cut at 127 characters, because String128 needs its last element for the terminator.
    void copyName (String128 target, const char* text)
    {
        int i = 0;
        for (; text[i] != 0 && i < 127; ++i)
            target[i] = static_cast<char16> (text[i]);
        target[i] = 0;
    }

    bool isMonoOrStereo (SpeakerArrangement a) { return a == SpeakerArr::kMono || a == SpeakerArr::kStereo; }

    // One object serves as both component and controller, so a host reaches the controller by
    // querying the component for IEditController. Each of the three bases carries its own FUnknown
    // part, so pointers to them differ and must come from queryInterface().
    class SidechainEffect final : public IComponent, public IAudioProcessor, public IEditController
    {
    public:
        // FUnknown
        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            // FUnknown and IPluginBase are each inherited by more than one path, so a direct cast
            // would be ambiguous. Both go through IComponent, which also gives the same FUnknown
            // pointer on every query, as COM-style identity requires.
            if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, IComponent::iid)
                || FUnknownPrivate::iidEqual (iid, IPluginBase::iid))
                *obj = static_cast<IComponent*> (this);
            else if (FUnknownPrivate::iidEqual (iid, IAudioProcessor::iid))
                *obj = static_cast<IAudioProcessor*> (this);
            else if (FUnknownPrivate::iidEqual (iid, IEditController::iid))
                *obj = static_cast<IEditController*> (this);
            else
            {
                *obj = nullptr;
                return kNoInterface;
            }
            // A successful query hands the caller a reference of its own, to be given back with
            // release(). The failure branch returns earlier and leaves the count alone.
            addRef();
            return kResultOk;
        }

        uint32 PLUGIN_API addRef() override { return ++refCount; }

        uint32 PLUGIN_API release() override
        {
            // The new count is kept in a local because the object, refCount included, may be gone
            // by the return.
            const auto left = --refCount;
            if (left == 0)
                delete this;
            return left;
        }

        // IPluginBase (shared by the component and the controller)
        tresult PLUGIN_API initialize (FUnknown*) override { return kResultOk; }
        tresult PLUGIN_API terminate() override { return kResultOk; }

        // IComponent
        tresult PLUGIN_API getControllerClassId (TUID) override { return kResultFalse; }
        tresult PLUGIN_API setIoMode (IoMode) override { return kResultOk; }

        // The count is fixed: two audio inputs (main, then side-chain) and one output, whether or
        // not the side input is active. Event buses report 0. The index checks in the other bus
        // methods rely on this.
        int32 PLUGIN_API getBusCount (MediaType type, BusDirection dir) override
        {
            if (type != kAudio)
                return 0;
            return dir == kInput ? 2 : 1;
        }

        tresult PLUGIN_API getBusInfo (MediaType type, BusDirection dir, int32 index, BusInfo& bus) override
        {
            if (type != kAudio || index < 0 || index >= getBusCount (type, dir))
                return kInvalidArgument;

            bus.mediaType = kAudio;
            bus.direction = dir;
            const auto isSide = dir == kInput && index == 1;
            // Follows the arrangement last accepted by setBusArrangements(), so a mono side-chain
            // beside a stereo main reports 1 here and 2 for the main buses.
            bus.channelCount = SpeakerArr::getChannelCount (isSide ? side : main);
            copyName (bus.name, isSide ? "Sidechain" : dir == kInput ? "Input" : "Output");
            bus.busType = isSide ? kAux : kMain;
            // Must agree with sideActive starting as true, or the host and process() would begin
            // with different ideas of the side input.
            bus.flags = BusInfo::kDefaultActive;
            return kResultOk;
        }

        tresult PLUGIN_API getRoutingInfo (RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }

        tresult PLUGIN_API activateBus (MediaType type, BusDirection dir, int32 index, TBool state) override
        {
            if (type != kAudio || index < 0 || index >= getBusCount (type, dir))
                return kInvalidArgument;
            // Only the side input's state is remembered. Activating or deactivating a main bus is
            // accepted and changes nothing in process().
            if (dir == kInput && index == 1)
            {
                if (! state && ! kSideMayBeOff)
                    return kResultFalse;
                sideActive = state != 0;
            }
            return kResultOk;
        }

        tresult PLUGIN_API setActive (TBool) override { return kResultOk; }
        tresult PLUGIN_API setState (IBStream*) override { return kResultOk; }
        tresult PLUGIN_API getState (IBStream*) override { return kResultOk; }

        // IAudioProcessor
        tresult PLUGIN_API setBusArrangements (SpeakerArrangement* inputs, int32 numIns,
                                               SpeakerArrangement* outputs, int32 numOuts) override
        {
            // The counts are tested first, so the arrays are read only when they hold the expected
            // entries. Main input and output must match, but the side input is independent: stereo
            // in, stereo out and mono side is accepted, mono in with stereo out is refused. A
            // refusal leaves the previous arrangement in place.
            if (numIns != 2 || numOuts != 1 || inputs[0] != outputs[0] || ! isMonoOrStereo (inputs[0]) || ! isMonoOrStereo (inputs[1]))
                return kResultFalse;
            main = inputs[0];
            side = inputs[1];
            return kResultTrue;
        }

        tresult PLUGIN_API getBusArrangement (BusDirection dir, int32 index, SpeakerArrangement& arr) override
        {
            if (index < 0 || index >= getBusCount (kAudio, dir))
                return kInvalidArgument;
            // The output shares the main input's value, since setBusArrangements() accepts only
            // equal ones.
            arr = (dir == kInput && index == 1) ? side : main;
            return kResultOk;
        }

        // process() reads channelBuffers32 without checking the sample size, so 64-bit processing
        // has to be refused here.
        tresult PLUGIN_API canProcessSampleSize (int32 size) override { return size == kSample32 ? kResultTrue : kResultFalse; }
        uint32 PLUGIN_API getLatencySamples() override { return 0; }
        tresult PLUGIN_API setupProcessing (ProcessSetup&) override { return kResultOk; }
        tresult PLUGIN_API setProcessing (TBool) override { return kResultOk; }
        uint32 PLUGIN_API getTailSamples() override { return kTailSamples; }

        tresult PLUGIN_API process (ProcessData& data) override
        {
            // Blocks without samples or without buses return before the hang test, so they never
            // get stuck.
            if (data.numOutputs < 1 || data.numInputs < 1 || data.numSamples <= 0)
                return kResultOk;

            if (std::getenv ("SIDECHAIN_TEST_HANG") != nullptr)
                for (;;)
                    std::this_thread::sleep_for (std::chrono::seconds (1));

            const auto& in = data.inputs[0];
            auto& out = data.outputs[0];
            const AudioBusBuffers* sideBus = data.numInputs > 1 ? &data.inputs[1] : nullptr;
            // Zero stands for no side signal, whether the bus is switched off, absent from this
            // block or has no buffers. The loop below then outputs the main input alone.
            const auto sideChannels = (sideActive && sideBus != nullptr && sideBus->channelBuffers32 != nullptr) ? sideBus->numChannels : 0;

            for (int32 ch = 0; ch < out.numChannels; ++ch)
            {
                auto* o = out.channelBuffers32[ch];
                const auto* i = ch < in.numChannels ? in.channelBuffers32[ch] : nullptr;
                // Clamps to the last side channel: with a mono side (1 channel), output channels 0
                // and 1 both read index 0. With a mono main and a stereo side, only side channel 0
                // is heard.
                const auto* s = sideChannels > 0 ? sideBus->channelBuffers32[std::min (ch, sideChannels - 1)] : nullptr;

                // Both inputs are read at n before o[n] is written, so a host may pass the same
                // buffer as input and output of a channel.
                for (int32 n = 0; n < data.numSamples; ++n)
                    o[n] = (i != nullptr ? i[n] : 0.0f) + (s != nullptr ? s[n] : 0.0f);
            }
            return kResultOk;
        }

        // IEditController: no parameters, no window.
        tresult PLUGIN_API setComponentState (IBStream*) override { return kResultOk; }
        int32 PLUGIN_API getParameterCount() override { return 0; }
        tresult PLUGIN_API getParameterInfo (int32, ParameterInfo&) override { return kInvalidArgument; }
        tresult PLUGIN_API getParamStringByValue (ParamID, ParamValue, String128) override { return kInvalidArgument; }
        tresult PLUGIN_API getParamValueByString (ParamID, TChar*, ParamValue&) override { return kInvalidArgument; }
        ParamValue PLUGIN_API normalizedParamToPlain (ParamID, ParamValue v) override { return v; }
        ParamValue PLUGIN_API plainParamToNormalized (ParamID, ParamValue v) override { return v; }
        ParamValue PLUGIN_API getParamNormalized (ParamID) override { return 0.0; }
        tresult PLUGIN_API setParamNormalized (ParamID, ParamValue) override { return kInvalidArgument; }
        tresult PLUGIN_API setComponentHandler (IComponentHandler*) override { return kResultOk; }
        IPlugView* PLUGIN_API createView (FIDString) override { return nullptr; }

    private:
        // Starts at 1 for the creator's own reference, which createInstance() gives back once the
        // query is done.
        std::atomic<uint32> refCount { 1 };
        // Stereo applies until a host negotiates something else through setBusArrangements().
        SpeakerArrangement main = SpeakerArr::kStereo, side = SpeakerArr::kStereo;
        bool sideActive = true;
    };

    class Factory final : public IPluginFactory
    {
    public:
        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, IPluginFactory::iid))
            {
                *obj = this;
                // No addRef() is needed, because the factory's count is a constant and release()
                // never deletes it.
                return kResultOk;
            }
            *obj = nullptr;
            return kNoInterface;
        }

        // The factory lives as long as the module.
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

        tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
        {
            *info = PFactoryInfo ("Tesk Tests", "", "", PFactoryInfo::kUnicode);
            return kResultOk;
        }

        int32 PLUGIN_API countClasses() override { return 1; }

        tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
        {
            if (index != 0)
                return kInvalidArgument;
            TUID cid;
            kClassId.toTUID (cid);
            *info = PClassInfo (cid, PClassInfo::kManyInstances, kVstAudioEffectClass, kClassName);
            return kResultOk;
        }

        tresult PLUGIN_API createInstance (FIDString cid, FIDString iid, void** obj) override
        {
            *obj = nullptr;
            // cid is typed as a string but holds the 16 raw bytes of a class id, so it is compared
            // as an id and not as text.
            if (! FUnknownPrivate::iidEqual (cid, kClassId.toTUID()))
                return kInvalidArgument;
            auto* effect = new SidechainEffect();
            const auto result = effect->queryInterface (iid, obj);
            // Drops the creator's reference. After a successful query the count goes from 2 to 1
            // and the caller owns the object; after a failed one it goes from 1 to 0, which
            // deletes the effect and leaves *obj null.
            effect->release();
            return result;
        }
    };
}

// C linkage keeps the names unmangled, since a host looks them up by name in the loaded library.
// ModuleEntry and ModuleExit are the pair VST3 uses on Linux.
extern "C"
{
    SMTG_EXPORT_SYMBOL bool ModuleEntry (void*) { return true; }
    SMTG_EXPORT_SYMBOL bool ModuleExit() { return true; }

    SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
    {
        // Built on the first call and shared by all later ones, so every caller gets the same
        // pointer.
        static Factory factory;
        return &factory;
    }
}
