# The JUCE tree for the MinGW-w64 build: a copy of the shared tree with the
# edits gcc for Windows needs (JUCE 8 supports MSVC and clang there, not gcc),
# made once per version of this file into TESK_WINDOWS_CACHE (the shared tree
# stays as it is for the Linux build). Every edit must find its text, so a
# JUCE update that changes the code fails the configure step loudly instead of
# building something half-mended.
#
# Included from cmake/JUCE.cmake when MINGW; replaces TESK_JUCE_DIR with the copy.
set(TESK_WINDOWS_CACHE "${CMAKE_BINARY_DIR}" CACHE PATH "Where the MinGW copy of the JUCE tree is made")

file(SHA256 "${CMAKE_CURRENT_LIST_FILE}" _tesk_edits_hash)
string(SUBSTRING "${_tesk_edits_hash}" 0 12 _tesk_edits_hash)
get_filename_component(_tesk_juce_name "${TESK_JUCE_DIR}" NAME)
set(_tesk_mingw_juce "${TESK_WINDOWS_CACHE}/${_tesk_juce_name}-mingw")
set(_tesk_stamp "${_tesk_mingw_juce}/.tesk-mingw-edits")

set(_tesk_stamp_text "")
if(EXISTS "${_tesk_stamp}")
    file(READ "${_tesk_stamp}" _tesk_stamp_text)
endif()

# One edit: FILE (under modules/) must contain FROM; every occurrence becomes TO.
function(tesk_juce_edit file from to)
    set(path "${_tesk_work}/modules/${file}")
    file(READ "${path}" text)
    string(FIND "${text}" "${from}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "WindowsJuce: ${file} no longer contains:\n${from}")
    endif()
    string(REPLACE "${from}" "${to}" text "${text}")
    file(WRITE "${path}" "${text}")
endfunction()

if(NOT _tesk_stamp_text STREQUAL "${TESK_JUCE_DIR} ${_tesk_edits_hash}")
    message(STATUS "Tesk: making the MinGW copy of JUCE in ${_tesk_mingw_juce}")
    set(_tesk_work "${_tesk_mingw_juce}.tmp")
    file(REMOVE_RECURSE "${_tesk_work}")
    file(MAKE_DIRECTORY "${_tesk_work}")
    file(COPY "${TESK_JUCE_DIR}/" DESTINATION "${_tesk_work}" PATTERN "examples" EXCLUDE PATTERN "docs" EXCLUDE)

    # --- gcc for Windows is refused outright, and the 64-bit flag is set only for MSVC.
    tesk_juce_edit(juce_core/system/juce_TargetPlatform.h
        "  #ifdef _MSC_VER\n    #ifdef _WIN64\n"
        "  #if defined (_MSC_VER) || defined (__MINGW32__)\n    #ifdef _WIN64\n")
    tesk_juce_edit(juce_core/system/juce_TargetPlatform.h
        "  #ifdef __MINGW32__\n    #error \"MinGW is not supported. Please use an alternative compiler.\"\n  #endif\n"
        "")

    # --- Headers MSVC pulls in by itself that gcc needs named.
    tesk_juce_edit(juce_core/system/juce_StandardHeader.h
        "#if JUCE_MSVC\n #include <intrin.h>\n#endif\n"
        "#if JUCE_MSVC\n #include <intrin.h>\n#endif\n\n#if JUCE_WINDOWS && JUCE_GCC\n #include <cstring>\n #include <sys/types.h>\n #include <intrin.h>\n#endif\n")

    # --- MinGW's headers are lower case, on a case-sensitive file system.
    tesk_juce_edit(juce_core/juce_core.cpp "#include <Dbghelp.h>" "#include <dbghelp.h>")

    # --- Debian's tree: the AAX folder is stripped, but the Windows windowing code
    # includes its modifier-key interface whenever the plug-in client module is
    # in; it serves only AAX hosts, which this build does not make.
    tesk_juce_edit(juce_gui_basics/native/juce_Windowing_windows.cpp
        "#if JUCE_MODULE_AVAILABLE_juce_audio_plugin_client"
        "#if 0 // the AAX folder is not in this tree")

    file(WRITE "${_tesk_work}/.tesk-mingw-edits" "${TESK_JUCE_DIR} ${_tesk_edits_hash}")
    file(REMOVE_RECURSE "${_tesk_mingw_juce}")
    file(RENAME "${_tesk_work}" "${_tesk_mingw_juce}")
endif()

set(TESK_JUCE_DIR "${_tesk_mingw_juce}")
