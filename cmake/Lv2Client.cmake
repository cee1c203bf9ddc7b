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

tesk_lv2_client_replace(
"                std::fill (ptr, ptr + numSteps, 0.0f);
                }
            }
            else
            {
                const auto isEnabled = ports.isEnabled();

                if (auto* param = processor->getBypassParameter())
                {
                    param->setValueNotifyingHost (isEnabled ? 0.0f : 1.0f);
                    processor->processBlock (audio, midi);
                }
                else if (isEnabled)
                {
                    processor->processBlock (audio, midi);
                }
                else
                {
                    processor->processBlockBypassed (audio, midi);
                }
            }
"
"                std::fill (ptr, ptr + numSteps, 0.0f);
                }

                // Suspended, the transport still moves on, each message taking effect at
                // its own sample as when running.
                int64_t reached = 0;
                ports.forEachInputEvent ([&] (const LV2_Atom_Event* event)
                {
                    if (! playHead.isPosition (event))
                        return;
                    const auto at = jlimit<int64_t> (reached, (int64_t) numSteps, event->time.frames);
                    playHead.advance (static_cast<int> (at - reached));
                    reached = at;
                    playHead.readNewInfo (event);
                });
                playHead.advance (static_cast<int> ((int64_t) numSteps - reached));
            }
            else
            {
${_run_parts}            }
")

# Copied only when it changed, so a reconfigure does not rebuild the wrapper.
file(WRITE "${_tesk_lv2_client}.new" "${_client}")
configure_file("${_tesk_lv2_client}.new" "${_tesk_lv2_client}" COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${_tesk_lv2_client_original}"
    "${CMAKE_CURRENT_LIST_DIR}/lv2/PlayHead.inc"
    "${CMAKE_CURRENT_LIST_DIR}/lv2/RunParts.inc")

get_target_property(_lv2_sources juce_audio_plugin_client_LV2 INTERFACE_SOURCES)
list(FIND _lv2_sources "${_tesk_lv2_client_original}" _at)
if(_at EQUAL -1)
    message(FATAL_ERROR "Lv2Client: juce_audio_plugin_client_LV2 no longer compiles ${_tesk_lv2_client_original}\n(it has: ${_lv2_sources})")
endif()
list(REMOVE_AT _lv2_sources ${_at})
list(INSERT _lv2_sources ${_at} "${_tesk_lv2_client}")
set_property(TARGET juce_audio_plugin_client_LV2 PROPERTY INTERFACE_SOURCES "${_lv2_sources}")
