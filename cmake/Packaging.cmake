# Install rules and packages (scripts/package.sh runs cpack with both generators).
#
# Two layouts from one set of files, each an install component:
#   deb      /usr/lib/vst3/Tesk.vst3, /usr/lib/lv2/Tesk.lv2, /usr/bin/tesk-render,
#            /usr/share/doc/tesk/{README.md,changelog.gz,copyright},
#            /usr/share/man/man1/tesk-render.1.gz
#   tarball  tesk-<version>-linux-x86_64/{Tesk.vst3,Tesk.lv2,tesk-render,install.sh,
#            uninstall.sh,README.md,LICENSE,copyright}
# cpack picks the component per generator (cmake/PackagingGenerators.cmake).
include(GNUInstallDirs)

set(TESK_PACKAGE_NAME "tesk")
set(_tesk_packaging "${CMAKE_CURRENT_SOURCE_DIR}/packaging")
set(_tesk_generated "${CMAKE_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${_tesk_generated}")

# Debian wants the changelog and manual page compressed without a timestamp,
# so the same sources give the same package bytes.
foreach(pair "changelog;changelog.gz" "tesk-render.1;tesk-render.1.gz")
    list(GET pair 0 source)
    list(GET pair 1 compressed)
    add_custom_command(OUTPUT "${_tesk_generated}/${compressed}"
        COMMAND gzip -9 -n -c "${_tesk_packaging}/${source}" > "${_tesk_generated}/${compressed}"
        DEPENDS "${_tesk_packaging}/${source}"
        VERBATIM)
    list(APPEND _tesk_compressed "${_tesk_generated}/${compressed}")
endforeach()
add_custom_target(tesk_package_docs ALL DEPENDS ${_tesk_compressed})

# The plug-in binaries inside the bundles are not install(TARGETS) artefacts, so
# cpack's stripping misses them: strip them in the staging tree.
function(tesk_strip_bundle_binaries component root)
    install(CODE "
        file(GLOB_RECURSE _tesk_sos \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${root}/*.so\")
        foreach(_so IN LISTS _tesk_sos)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note \"\${_so}\"
                            RESULT_VARIABLE _rc)
            if(NOT _rc EQUAL 0)
                message(FATAL_ERROR \"could not strip \${_so}\")
            endif()
        endforeach()"
        COMPONENT ${component})
endfunction()

# --- deb -----------------------------------------------------------------------
install(DIRECTORY "${TESK_VST3_BUNDLE}" DESTINATION "lib/vst3" COMPONENT deb)
install(DIRECTORY "${TESK_LV2_BUNDLE}" DESTINATION "lib/lv2" COMPONENT deb)
install(TARGETS tesk-render RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT deb)
install(FILES README.md "${_tesk_packaging}/copyright" "${_tesk_generated}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${TESK_PACKAGE_NAME}" COMPONENT deb)
install(FILES "${_tesk_generated}/tesk-render.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT deb)
# The static image libraries are deliberate (cmake/StaticDependencies.cmake): say so to lintian.
if(TESK_STATIC_DEPENDENCIES)
    install(FILES "${_tesk_packaging}/lintian-overrides" RENAME "${TESK_PACKAGE_NAME}"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides" COMPONENT deb)
endif()
tesk_strip_bundle_binaries(deb "lib")

# --- tarball -------------------------------------------------------------------
install(DIRECTORY "${TESK_VST3_BUNDLE}" "${TESK_LV2_BUNDLE}" DESTINATION "." COMPONENT tarball)
install(TARGETS tesk-render RUNTIME DESTINATION "." COMPONENT tarball)
install(PROGRAMS "${_tesk_packaging}/install.sh" "${_tesk_packaging}/uninstall.sh" DESTINATION "." COMPONENT tarball)
install(FILES README.md LICENSE "${_tesk_packaging}/copyright" DESTINATION "." COMPONENT tarball)
tesk_strip_bundle_binaries(tarball ".")

# --- cpack ---------------------------------------------------------------------
set(CPACK_PACKAGE_NAME "${TESK_PACKAGE_NAME}")
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Velmora <tesk@velmora.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://velmora.example")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tempo-synchronised rhythmic gate (VST3 and LV2 plug-in)")
set(CPACK_PACKAGE_DESCRIPTION
"Tesk chops audio into host-synced steps (1/4 to 1/32, straight or triplet),
opens the gate on the steps a pattern marks, shapes each opening from a
percussive decay to a square gate, swings and humanizes the timing, and
blends the result with the dry signal. It comes as a VST3 and an LV2 plug-in
for any Linux host, with tesk-render, an offline host that renders audio
files through Tesk (or any VST3 or LV2 effect) at a given tempo.")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 1)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps sees only what the binaries link: with the image and codec
# libraries and the C++ runtime inside them, libc6, libfreetype6 and
# libfontconfig1, names that Debian 12 and 13 both have. The window's X11 libraries are
# opened at run time (JUCE loads them when the first window opens), so they are
# named here; every desktop has them, so they are recommended, not required.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")

set(CPACK_ARCHIVE_FILE_NAME "${TESK_PACKAGE_NAME}-${PROJECT_VERSION}-linux-x86_64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

# Which component each generator packs, decided when cpack runs.
set(TESK_PACKAGING_BINARY_DIR "${CMAKE_BINARY_DIR}")
configure_file("${CMAKE_CURRENT_SOURCE_DIR}/cmake/PackagingGenerators.cmake.in"
               "${CMAKE_BINARY_DIR}/PackagingGenerators.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/PackagingGenerators.cmake")
set(CPACK_GENERATOR "DEB;TGZ")

include(CPack)
