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
file(SHA256 "${CMAKE_CURRENT_LIST_DIR}/windows/MinGWUIAutomation.h" _tesk_header_hash)
string(SHA256 _tesk_edits_hash "${_tesk_edits_hash}${_tesk_header_hash}")
string(SUBSTRING "${_tesk_edits_hash}" 0 12 _tesk_edits_hash)
get_filename_component(_tesk_juce_name "${TESK_JUCE_DIR}" NAME)
set(_tesk_mingw_juce "${TESK_WINDOWS_CACHE}/${_tesk_juce_name}-mingw")
set(_tesk_stamp "${_tesk_mingw_juce}/.tesk-mingw-edits")

set(_tesk_stamp_text "")
if(EXISTS "${_tesk_stamp}")
    file(READ "${_tesk_stamp}" _tesk_stamp_text)
endif()

include("${CMAKE_CURRENT_LIST_DIR}/RequiredEdit.cmake")

# One edit: FILE (under modules/) must contain FROM; every occurrence becomes TO.
function(tesk_juce_edit file from to)
    set(path "${_tesk_work}/modules/${file}")
    file(READ "${path}" text)
    tesk_required_replace(text "${from}" "${to}" "WindowsJuce: ${file}")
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

    # --- Debian's tree (its 32bit.patch) adds operator<< for unsigned int, which on
    # Windows is juce_wchar's type (wchar_t is 16 bits there), already defined.
    tesk_juce_edit(juce_core/text/juce_String.cpp
        "JUCE_API String& JUCE_CALLTYPE operator<< (String& s1, unsigned int number)   { return s1 += String (number); }\n"
        "#if JUCE_NATIVE_WCHAR_IS_UTF32\nJUCE_API String& JUCE_CALLTYPE operator<< (String& s1, unsigned int number)   { return s1 += String (number); }\n#endif\n")

    tesk_juce_edit(juce_core/text/juce_String.h
        "JUCE_API String& JUCE_CALLTYPE operator<< (String& string1, unsigned int number);\n"
        "#if JUCE_NATIVE_WCHAR_IS_UTF32\nJUCE_API String& JUCE_CALLTYPE operator<< (String& string1, unsigned int number);\n#endif\n")

    # --- MinGW's headers are lower case, on a case-sensitive file system.
    tesk_juce_edit(juce_core/juce_core.cpp "#include <Dbghelp.h>" "#include <dbghelp.h>")

    # --- Debian's tree: the AAX folder is stripped, but the Windows windowing code
    # includes its modifier-key interface whenever the plug-in client module is
    # in; it serves only AAX hosts, which this build does not make.
    tesk_juce_edit(juce_gui_basics/native/juce_Windowing_windows.cpp
        "#if JUCE_MODULE_AVAILABLE_juce_audio_plugin_client"
        "#if 0 // the AAX folder is not in this tree")

    # --- gcc cannot take _Pragma inside a lambda that initialises a member (it
    # loses its place in the class); these pragmas only quiet a clang warning.
    tesk_juce_edit(juce_graphics/native/juce_DirectX_windows.h
        "D2D1_DEBUG_LEVEL_NONE;\n        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE (\"-Wlanguage-extension-token\")\n"
        "D2D1_DEBUG_LEVEL_NONE;\n")
    tesk_juce_edit(juce_graphics/native/juce_DirectX_windows.h
        "jassertquiet (SUCCEEDED (hr));\n        JUCE_END_IGNORE_WARNINGS_GCC_LIKE\n\n        return result;\n    }();"
        "jassertquiet (SUCCEEDED (hr));\n\n        return result;\n    }();")

    foreach(call "d2d1CreateFactory (D2D1_FACTORY_TYPE_SINGLE_THREADED" "dWriteCreateFactory (DWRITE_FACTORY_TYPE_SHARED")
        tesk_juce_edit(juce_graphics/native/juce_DirectWriteTypeface_windows.cpp
            "JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE (\"-Wlanguage-extension-token\")\n        ${call}"
            "${call}")
    endforeach()
    tesk_juce_edit(juce_graphics/native/juce_DirectWriteTypeface_windows.cpp
        "result.resetAndGetPointerAddress());\n        JUCE_END_IGNORE_WARNINGS_GCC_LIKE\n\n        return result;\n    }();"
        "result.resetAndGetPointerAddress());\n\n        return result;\n    }();")

    # --- MinGW's __uuidof takes a type, not a variable: name the smart pointers' interfaces.
    tesk_juce_edit(juce_graphics/native/juce_Direct2DResources_windows.cpp
        "GetDevice (__uuidof (device), " "GetDevice (__uuidof (IDXGIDevice), ")
    tesk_juce_edit(juce_graphics/native/juce_Direct2DResources_windows.cpp
        "GetBuffer (0, __uuidof (surface), " "GetBuffer (0, __uuidof (IDXGISurface), ")

    # --- OR-ing DirectWrite's flags gives an int under gcc; the call takes the enum.
    tesk_juce_edit(juce_graphics/native/juce_Direct2DGraphicsContext_windows.cpp
        "        constexpr auto formats = DWRITE_GLYPH_IMAGE_FORMATS_TRUETYPE\n"
        "        constexpr auto formats = (DWRITE_GLYPH_IMAGE_FORMATS) (DWRITE_GLYPH_IMAGE_FORMATS_TRUETYPE\n")
    tesk_juce_edit(juce_graphics/native/juce_Direct2DGraphicsContext_windows.cpp
        "| DWRITE_GLYPH_IMAGE_FORMATS_PREMULTIPLIED_B8G8R8A8;\n"
        "| DWRITE_GLYPH_IMAGE_FORMATS_PREMULTIPLIED_B8G8R8A8);\n")

    # --- UI Automation names MinGW-w64's headers lack, declared after theirs.
    file(COPY "${CMAKE_CURRENT_LIST_DIR}/windows/MinGWUIAutomation.h"
         DESTINATION "${_tesk_work}/modules/juce_gui_basics/native/accessibility")
    tesk_juce_edit(juce_gui_basics/juce_gui_basics.cpp
        "\n #include <uiautomation.h>\n"
        "\n #include <uiautomation.h>\n #include \"native/accessibility/MinGWUIAutomation.h\"\n")

    # --- Debian's tree and the system's jpeglib: on Windows, jpeglib's jconfig.h
    # takes `boolean` (unsigned char) from the Windows headers, so there is none
    # in its namespace, whichever the compiler.
    tesk_juce_edit(juce_graphics/image_formats/juce_JPEGLoader.cpp
        "   #if ! (JUCE_WINDOWS && (JUCE_MSVC || JUCE_CLANG))\n    using jpeglibNamespace::boolean;"
        "   #if ! JUCE_WINDOWS\n    using jpeglibNamespace::boolean;")

    # --- Wine's IDXGIOutput::WaitForVBlank is a stub that fails at once, every time.
    # JUCE's vertical-blank thread then only sleeps and retries: it never tells its
    # windows to flush their deferred repaints (under Wine a window showed its first
    # paint and nothing after), and it looks at its exit flag only after a wait that
    # succeeded, so deleting the peer of any window on a monitor waited for it forever
    # (the render host hung deleting the plug-in's window after --open-editor; a
    # desktop window hung in its constructor, which replaces its first peer). The
    # thread now ends when told to, on Windows too; under Wine a failed wait counts
    # as a vertical blank, paced at about 60 Hz.
    tesk_juce_edit(juce_gui_basics/native/juce_VBlank_windows.cpp
        "        for (;;)\n        {\n            if (output->WaitForVBlank() == S_OK)\n"
        "        static const auto underWine = juce_isRunningInWine();\n\n        while (! threadShouldExit())\n        {\n            const auto synced = output->WaitForVBlank() == S_OK;\n\n            if (! synced && underWine)\n                sleep (16);\n\n            if (synced || underWine)\n")
    tesk_juce_edit(juce_gui_basics/native/juce_VBlank_windows.cpp
        "namespace juce\n{\n\nclass VBlankThread"
        "namespace juce\n{\n\nextern bool juce_isRunningInWine();\n\nclass VBlankThread")

    file(WRITE "${_tesk_work}/.tesk-mingw-edits" "${TESK_JUCE_DIR} ${_tesk_edits_hash}")
    file(REMOVE_RECURSE "${_tesk_mingw_juce}")
    file(RENAME "${_tesk_work}" "${_tesk_mingw_juce}")
endif()

set(TESK_JUCE_DIR "${_tesk_mingw_juce}")
