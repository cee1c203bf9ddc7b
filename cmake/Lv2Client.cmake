# Tesk's LV2 wrapper: JUCE's LV2 client with its play head replaced, so the LV2
# keeps time in hosts that send time:Position the way Ardour, jalv and Carla do
# (a bar and a beat within it; a message only when the transport changes).
#
# The framework's file is copied into the build tree with a handful of edits
# and compiled in its place, for the LV2 target only: the VST3 and the shared
# code are untouched. Every edit must find its text, so a JUCE update that moves
# it fails the configure step instead of shipping a wrapper half mended.
set(_tesk_lv2_client_original
    "${TESK_JUCE_DIR}/modules/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp")
set(_tesk_lv2_client "${CMAKE_BINARY_DIR}/tesk_lv2_client/juce_audio_plugin_client_LV2.cpp")

file(READ "${_tesk_lv2_client_original}" _client)
file(READ "${CMAKE_CURRENT_LIST_DIR}/lv2/PlayHead.inc" _play_head)
file(READ "${CMAKE_CURRENT_LIST_DIR}/lv2/RunParts.inc" _run_parts)
file(READ "${CMAKE_CURRENT_LIST_DIR}/lv2/PatchGet.inc" _patch_get)
file(READ "${CMAKE_CURRENT_LIST_DIR}/lv2/ControlPorts.inc" _control_ports)

include("${CMAKE_CURRENT_LIST_DIR}/RequiredEdit.cmake")
function(tesk_lv2_client_replace from to)
    tesk_required_replace(_client "${from}" "${to}" "Lv2Client: juce_audio_plugin_client_LV2.cpp")
    set(_client "${_client}" PARENT_SCOPE)
endfunction()

# The transport the new play head keeps.
tesk_lv2_client_replace("#include <fstream>\n"
                        "#include <fstream>\n#include <optional>\n#include <processor/HostTransport.h>\n")

# The play head class, whole.
string(FIND "${_client}" "class PlayHead final : public AudioPlayHead\n{" _begin)
string(FIND "${_client}" "    JUCE_LEAK_DETECTOR (PlayHead)\n};\n" _end)
if(_begin EQUAL -1 OR _end EQUAL -1 OR _end LESS _begin)
    message(FATAL_ERROR "Lv2Client: the PlayHead class is no longer where it was")
endif()
string(LENGTH "    JUCE_LEAK_DETECTOR (PlayHead)\n};\n" _tail)
math(EXPR _length "${_end} + ${_tail} - ${_begin}")
string(SUBSTRING "${_client}" ${_begin} ${_length} _old_play_head)
tesk_lv2_client_replace("${_old_play_head}" "${_play_head}")

# The position is no longer forgotten at each block, and no longer read before
# the audio: the parts loop below reads each message at its sample.
tesk_lv2_client_replace("        playHead.invalidate();\n" "")
tesk_lv2_client_replace("            playHead.readNewInfo (event);\n\n" "")

# The block in windows no longer than the processor was prepared for, each in parts
# between the position messages inside it (RunParts.inc, which takes over from the
# framework's whole-block processing: from here to the copy of the outputs).
string(FIND "${_client}" "        processor->setNonRealtime (ports.isFreeWheeling());\n" _begin)
string(FIND "${_client}" "                std::copy (src, src + numSteps, dst);\n        }\n" _end)
if(_begin EQUAL -1 OR _end EQUAL -1 OR _end LESS _begin)
    message(FATAL_ERROR "Lv2Client: run()'s processing is no longer where it was")
endif()
string(LENGTH "                std::copy (src, src + numSteps, dst);\n        }\n" _tail)
math(EXPR _length "${_end} + ${_tail} - ${_begin}")
string(SUBSTRING "${_client}" ${_begin} ${_length} _old_processing)
tesk_lv2_client_replace("${_old_processing}" "${_run_parts}")
# Its parts say how long they are: the block as a whole is never set up at once
# (a longer block than prepared would allocate), nor asserted to fit.
tesk_lv2_client_replace(
"        // If this is hit, the host is trying to process more samples than it told us to prepare
        jassert (static_cast<int> (numSteps) <= processor->getBlockSize());

" "")
tesk_lv2_client_replace(
"        audio.setSize (audio.getNumChannels(), static_cast<int> (numSteps), true, false, true);\n" "")
# A window's MIDI events, moved to its start, in a buffer made ready beside the block's.
tesk_lv2_client_replace("        midi.ensureSize (8192);\n"
                        "        midi.ensureSize (8192);\n        windowMidi.ensureSize (8192);\n")
tesk_lv2_client_replace("    MidiBuffer midi;\n" "    MidiBuffer midi;\n    MidiBuffer windowMidi;\n")

# The check for bufsz:boundedBlockLength below was the framework's only use of it.
tesk_lv2_client_replace("static bool hasFeature (" "[[maybe_unused]] static bool hasFeature (")

# Hosts without bufsz:boundedBlockLength (lv2file, other minimal hosts) are run too:
# the block length prepared is the host's maxBlockLength option, else its
# nominalBlockLength, else 4096, held to 1..65536, and a longer block is processed
# in windows (RunParts.inc). Without the options feature, the same default.
tesk_lv2_client_replace(
"            const auto boundedBlockLength = hasFeature (features, LV2_BUF_SIZE__boundedBlockLength);

            if (! boundedBlockLength)
            {
                // The host doesn't provide the 'bounded block length' feature
                jassertfalse;
                return nullptr;
            }

            const auto* options = findMatchingFeatureData<const LV2_Options_Option*> (features, LV2_OPTIONS__options);

            if (options == nullptr)
            {
                // The host doesn't provide the 'options' feature
                jassertfalse;
                return nullptr;
            }

            const lv2_shared::NumericAtomParser parser { *mapFeature };
            const auto blockLengthUrid = mapFeature->map (mapFeature->handle, LV2_BUF_SIZE__maxBlockLength);
            const auto blockSize = parser.parseNumericOption<int64_t> (findMatchingOption (options, blockLengthUrid));

            if (! blockSize.hasValue())
            {
                // The host doesn't specify a maximum block size
                jassertfalse;
                return nullptr;
            }

            return new LV2PluginInstance { sampleRate, *blockSize, pathToBundle, *mapFeature };
"
"            const auto* options = findMatchingFeatureData<const LV2_Options_Option*> (features, LV2_OPTIONS__options);
            const lv2_shared::NumericAtomParser parser { *mapFeature };

            const auto option = [&] (const char* uri) -> Optional<int64_t>
            {
                if (options == nullptr)
                    return {};

                const auto urid = mapFeature->map (mapFeature->handle, uri);
                const auto value = parser.parseNumericOption<int64_t> (findMatchingOption (options, urid));

                if (value.hasValue() && *value > 0)
                    return value;

                return {};
            };

            const auto blockSize = [&]
            {
                if (const auto maxLength = option (LV2_BUF_SIZE__maxBlockLength))
                    return *maxLength;

                if (const auto nominalLength = option (LV2_BUF_SIZE__nominalBlockLength))
                    return *nominalLength;

                return (int64_t) 4096;
            }();

            return new LV2PluginInstance { sampleRate, jlimit<int64_t> (1, 65536, blockSize), pathToBundle, *mapFeature };
")

# A host's patch:Get is answered (PatchGet.inc): the request is read beside the
# framework's patch:Set, and ParameterStorage marks the values asked for as new, so
# run() sends them as it sends any change.
tesk_lv2_client_replace(
"            patchSetHelper.processPatchSet (event, Callback { *this });\n"
"            patchSetHelper.processPatchSet (event, Callback { *this });\n            answerPatchGet (event);\n")
tesk_lv2_client_replace(
"    X (LV2_STATE__StateChanged)\n   #undef X\n\n    JUCE_LEAK_DETECTOR (LV2PluginInstance)"
"    X (LV2_STATE__StateChanged)\n   #undef X\n\n${_patch_get}    JUCE_LEAK_DETECTOR (LV2PluginInstance)")
tesk_lv2_client_replace(
"    struct Options
    {
        bool parameterValue, gestureBegin, gestureEnd;
    };
"
"    // Tesk: the value sent to the host again, as if it had just changed (a patch:Get).
    void requestValue (LV2_URID urid) noexcept
    {
        const auto it = uridToIndexMap.find (urid);

        if (it != uridToIndexMap.end())
            requestIndex (it->second);
    }

    void requestAllValues() noexcept
    {
        for (size_t index = 0; index < indexToUridMap.size(); ++index)
            requestIndex (index);
    }

    void requestIndex (size_t index) noexcept
    {
        if (auto* param = legacyParameters.getParamForIndex ((int) index))
            stateCache.setValueAndBits (index, param->getValue(), newClientValue);
    }

    struct Options
    {
        bool parameterValue, gestureBegin, gestureEnd;
    };
")

# The parameters as control ports too (ControlPorts.inc), after the framework's own
# ports: described in dsp.ttl, connected, read at the start of every run, and written
# by the UI so that the host's controls and automation follow Tesk.
tesk_lv2_client_replace("class LV2PluginInstance final : private AudioProcessorListener\n{"
                        "${_control_ports}class LV2PluginInstance final : private AudioProcessorListener\n{")
tesk_lv2_client_replace(
"    void connect (uint32_t port, void* data)
    {
        ports.connect ((int) port, data);
    }
"
"    void connect (uint32_t port, void* data)
    {
        if (! parameterPorts.connect (port, data))
            ports.connect ((int) port, data);
    }

    ParameterPorts& getParameterPorts() noexcept { return parameterPorts; }
")
tesk_lv2_client_replace("        midi.clear();\n"
                        "        midi.clear();\n        parameterPorts.read (numSteps);\n")
tesk_lv2_client_replace("    ParameterStorage parameters { *processor, mapFeature };\n"
                        "    ParameterStorage parameters { *processor, mapFeature };\n    ParameterPorts parameterPorts { *processor };\n")
tesk_lv2_client_replace(
"            processor->setCurrentProgram (programIndex);\n"
"            processor->setCurrentProgram (programIndex);\n            parameterPorts.stateRestored();\n")
tesk_lv2_client_replace(
"        processor->setStateInformation (block.getData(), (int) block.getSize());\n"
"        processor->setStateInformation (block.getData(), (int) block.getSize());\n        parameterPorts.stateRestored();\n")
tesk_lv2_client_replace(
"              \"\\t\\tlv2:index \" << indices.getPortIndexFor (PortKind::enabledInput) << \" ;\\n\"
              \"\\t\\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\\n\"
              \"\\t] ;\\n\"
              \"\\topts:supportedOption\\n\""
"              \"\\t\\tlv2:index \" << indices.getPortIndexFor (PortKind::enabledInput) << \" ;\\n\"
              \"\\t\\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\\n\"
              \"\\t]\";

        writeTeskParameterPorts (os, proc, indices.getPortIndexFor (PortKind::enabledInput) + 1);

        os << \" ;\\n\"
              \"\\topts:supportedOption\\n\"")
# The UI: every change the window (or a preset, a restore, a patch:Set) makes is
# written to the host's port from the idle callback, the host's UI thread; all of
# them once when the UI opens. Gestures go through ui:touch where the host has it.
tesk_lv2_client_replace(
"    void idleCallback()
    {
       #if JUCE_LINUX || JUCE_BSD
        messageThread->processPendingEvents();
       #endif
    }
"
"    void idleCallback()
    {
       #if JUCE_LINUX || JUCE_BSD
        messageThread->processPendingEvents();
       #endif
        publishParameters();
    }

    void setTouchFeature (const LV2UI_Touch* feature) noexcept { touchFeature = feature; }

    void publishParameters()
    {
        const auto write = [this] (uint32_t port, float value) { this->write (port, sizeof (float), 0, &value); };

        if (std::exchange (publishEverything, false))
        {
            plugin->getParameterPorts().publishAll (write);
            return;
        }

        plugin->getParameterPorts().publishChanges (write, [this] (uint32_t port, bool grabbed)
        {
            if (touchFeature != nullptr && touchFeature->touch != nullptr)
                touchFeature->touch (touchFeature->handle, port, grabbed);
        });
    }
")
tesk_lv2_client_replace("    bool hostRequestedResize = false;\n\n    JUCE_LEAK_DETECTOR (LV2UIInstance)"
                        "    bool hostRequestedResize = false;\n    const LV2UI_Touch* touchFeature = nullptr;\n    bool publishEverything = true;\n\n    JUCE_LEAK_DETECTOR (LV2UIInstance)")
tesk_lv2_client_replace(
"            return new LV2UIInstance { pluginUri,"
"            auto* touchFeature = findMatchingFeatureData<const LV2UI_Touch*> (features, LV2_UI__touch);

            auto* ui = new LV2UIInstance { pluginUri,")
tesk_lv2_client_replace(
"                                       resizeFeature,
                                       scaleFactor };
"
"                                       resizeFeature,
                                       scaleFactor };
            ui->setTouchFeature (touchFeature);
            return ui;
")
tesk_lv2_client_replace("              \"\\t\\topts:interface ,\\n\"\n              \"\\t\\topts:options ;\\n\\n\""
                        "              \"\\t\\topts:interface ,\\n\"\n              \"\\t\\topts:options ,\\n\"\n              \"\\t\\tui:touch ;\\n\\n\"")

# Copied only when it changed, so a reconfigure does not rebuild the wrapper.
file(WRITE "${_tesk_lv2_client}.new" "${_client}")
configure_file("${_tesk_lv2_client}.new" "${_tesk_lv2_client}" COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${_tesk_lv2_client_original}"
    "${CMAKE_CURRENT_LIST_DIR}/lv2/PlayHead.inc"
    "${CMAKE_CURRENT_LIST_DIR}/lv2/RunParts.inc"
    "${CMAKE_CURRENT_LIST_DIR}/lv2/PatchGet.inc"
    "${CMAKE_CURRENT_LIST_DIR}/lv2/ControlPorts.inc")

get_target_property(_lv2_sources juce_audio_plugin_client_LV2 INTERFACE_SOURCES)
list(FIND _lv2_sources "${_tesk_lv2_client_original}" _at)
if(_at EQUAL -1)
    message(FATAL_ERROR "Lv2Client: juce_audio_plugin_client_LV2 no longer compiles ${_tesk_lv2_client_original}\n(it has: ${_lv2_sources})")
endif()
list(REMOVE_AT _lv2_sources ${_at})
list(INSERT _lv2_sources ${_at} "${_tesk_lv2_client}")
set_property(TARGET juce_audio_plugin_client_LV2 PROPERTY INTERFACE_SOURCES "${_lv2_sources}")
