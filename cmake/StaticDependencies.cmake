# What the shipped binaries (both plug-ins and tesk-render) need at run time,
# and nothing more.
#
# A producer's machine has glibc, FreeType, Fontconfig and the X11 libraries
# (JUCE opens those when a window opens); it may not have the image and codec
# libraries of the Debian release we built on (Debian 13 renamed libFLAC.so.12
# to .so.14), and a host has its own C++ runtime that a plug-in's must never
# meet. So PNG, JPEG, zlib, FLAC, Ogg and Vorbis come from Debian's static
# libraries (the -dev packages ship PIC .a files), the C++ runtime goes in with
# -static-libstdc++ -static-libgcc, and every archive's symbols stay private to
# the binary (--exclude-libs,ALL): a host that loads its own libpng or
# libstdc++ never binds to ours, nor we to its.
#
# tests/packaging/check-needed.sh (a ctest) holds the binaries to an allow-list
# of NEEDED entries, so a new shared dependency fails the build here.
#
# Only for Linux release-style builds: the sanitizer configurations ship nothing
# and use the compilers' shared runtimes.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT TESK_ASAN AND NOT TESK_TSAN)
    set(_tesk_static_default ON)
else()
    set(_tesk_static_default OFF)
endif()
option(TESK_STATIC_DEPENDENCIES "Link image and codec libraries and the C++ runtime statically into the shipped binaries" ${_tesk_static_default})

# Imported targets for the static archives, each with what it needs in turn, so
# CMake orders them on the link line (an archive before the ones it uses).
function(tesk_static_archive name file)
    cmake_parse_arguments(ARG "" "" "USES" ${ARGN})
    find_library(TESK_STATIC_${name}_ARCHIVE NAMES ${file} NO_CACHE)
    if(NOT TESK_STATIC_${name}_ARCHIVE)
        message(FATAL_ERROR "${file} not found: the static libraries come with Debian's -dev packages (scripts/setup.sh installs them), or configure with -DTESK_STATIC_DEPENDENCIES=OFF")
    endif()
    add_library(tesk_static_${name} STATIC IMPORTED GLOBAL)
    set_target_properties(tesk_static_${name} PROPERTIES
        IMPORTED_LOCATION "${TESK_STATIC_${name}_ARCHIVE}"
        INTERFACE_LINK_LIBRARIES "${ARG_USES}")
endfunction()

# Replaces, in a target's INTERFACE_LINK_LIBRARIES, every item that matches a
# regular expression by the given libraries.
function(tesk_replace_linked target pattern)
    get_target_property(_libs ${target} INTERFACE_LINK_LIBRARIES)
    set(_out "")
    set(_replaced FALSE)
    foreach(_lib IN LISTS _libs)
        if(_lib MATCHES "${pattern}")
            if(NOT _replaced)
                list(APPEND _out ${ARGN})
                set(_replaced TRUE)
            endif()
        else()
            list(APPEND _out "${_lib}")
        endif()
    endforeach()
    if(NOT _replaced)
        message(FATAL_ERROR "${target} links nothing matching ${pattern}: JUCE's linking changed, check cmake/StaticDependencies.cmake")
    endif()
    set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES "${_out}")
endfunction()

if(TESK_STATIC_DEPENDENCIES)
    tesk_static_archive(z libz.a)
    tesk_static_archive(png libpng16.a USES tesk_static_z m)
    tesk_static_archive(jpeg libjpeg.a)
    tesk_static_archive(ogg libogg.a)
    tesk_static_archive(flac libFLAC.a USES tesk_static_ogg m)
    tesk_static_archive(vorbis libvorbis.a USES tesk_static_ogg m)
    tesk_static_archive(vorbisfile libvorbisfile.a USES tesk_static_vorbis)
    tesk_static_archive(vorbisenc libvorbisenc.a USES tesk_static_vorbis)

    # Debian's JUCE links zlib by name from juce_core and PNG and JPEG through a
    # pkg-config target (both shared); point them at the archives.
    tesk_replace_linked(juce_core "^z$" tesk_static_z)
    tesk_replace_linked(pkgconfig_JUCE_IMG_LINUX_DEPS "libpng|libjpeg" tesk_static_png tesk_static_jpeg)
    set(TESK_CODEC_LIBRARIES tesk_static_flac tesk_static_vorbisenc tesk_static_vorbisfile tesk_static_vorbis tesk_static_ogg)
else()
    set(TESK_CODEC_LIBRARIES FLAC vorbisenc vorbisfile vorbis ogg)
endif()

# For a binary we ship: the C++ runtime inside it, no archive's symbols exported,
# and no NEEDED entry for a library it does not use (glibc 2.34 and newer have
# libpthread, libdl and librt inside libc; JUCE still names them). A plug-in
# names its entry points (EXPORTS): everything else stays local, including the
# standard library's template instantiations and type information, which a
# host's own C++ code would otherwise bind to ours, or we to its.
function(tesk_ship_self_contained target)
    cmake_parse_arguments(ARG "" "" "EXPORTS" ${ARGN})
    if(TESK_STATIC_DEPENDENCIES)
        if(ARG_EXPORTS)
            list(JOIN ARG_EXPORTS "; " _symbols)
            set(_script "${CMAKE_BINARY_DIR}/${target}.exports")
            file(WRITE "${_script}" "{\n  global: ${_symbols};\n  local: *;\n};\n")
            target_link_options(${target} PRIVATE "LINKER:--version-script=${_script}")
            set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${_script}")
        endif()
        target_link_options(${target} PRIVATE
            -static-libstdc++ -static-libgcc
            LINKER:--exclude-libs,ALL
            LINKER:--as-needed)
        # The static C++ runtime's one glibc 2.36 symbol, defined inside (see the file).
        target_sources(${target} PRIVATE "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/StaticDependenciesArc4random.c")
        # A shared object cannot take libpng's and libjpeg's direct reads of libc's
        # stderr: it gets a hidden one of its own (see the file).
        get_target_property(_type ${target} TYPE)
        if(_type STREQUAL "MODULE_LIBRARY" OR _type STREQUAL "SHARED_LIBRARY")
            target_sources(${target} PRIVATE "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/StaticDependenciesStderr.c")
        endif()
    endif()
endfunction()
