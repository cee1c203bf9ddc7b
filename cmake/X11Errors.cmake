# JUCE's X11 code with its errors kept on its own connection, so that no X error
# of the plug-in's ever reaches the host's error handler.
#
# Xlib has one error handler for the whole process. A standalone JUCE app installs
# JUCE's, which ignores errors; inside a plug-in JUCE installs none, and the handler
# is the host's: GDK's (Ardour, and every GTK host) exits the process on any error
# it did not trap itself. Yet a plug-in's window lives inside the host's, and the
# host destroys that (and with it ours) when it closes the plug-in's window, while
# JUCE still holds the ids and has events for them queued: closing and reopening
# Tesk's window in Ardour every few seconds killed Ardour, through an XQueryTree on
# a window already gone (JUCE answering an XEmbed focus message). Every request on
# a window of ours, or of the host's, may meet one that is gone.
#
# The edit: as soon as JUCE opens its connection, every error code on that
# connection gets a converter of JUCE's. Xlib hands each error to the connection's
# own converter before the process's handler, and one that returns False drops it
# (XESetWireToError, part of Xlib's interface for extensions). So errors on JUCE's
# connection end there, whatever handler the host installed and whenever it
# installed it, and the host's own connection and handler are left exactly as
# they were: nothing process-wide is swapped, nothing needs restoring, and no
# handler of the plug-in's outlives it. JUCE's shared-memory check, the one place
# where JUCE traps errors itself (with a handler of its own, around a sync), runs
# before the converters are set, so it still sees its own.
#
# juce_XWindowSystem_linux.cpp is compiled inside the juce_gui_basics unit, which
# includes it by a path relative to itself; the unit is therefore copied too, with
# that one include pointing at the edited copy, and finds the rest of the module
# through -iquote. Every edit must find its text, so a JUCE update that moves it
# fails the configure step instead of building unmended. The copy replaces the
# module's unit for every target that compiles it (the plug-in's shared code,
# the hosting configuration, the benchmark floor), so each is still compiled once
# per configuration, and the floor's still comes from the plug-in's by ccache.
set(_tesk_gui_basics_dir "${TESK_JUCE_DIR}/modules/juce_gui_basics")
set(_tesk_gui_basics_unit "${_tesk_gui_basics_dir}/juce_gui_basics.cpp")
set(_tesk_x11_original "${_tesk_gui_basics_dir}/native/juce_XWindowSystem_linux.cpp")
set(_tesk_x11_copy_dir "${CMAKE_BINARY_DIR}/tesk_juce_gui_basics")

include("${CMAKE_CURRENT_LIST_DIR}/RequiredEdit.cmake")

file(READ "${_tesk_x11_original}" _x11)

# The converter, beside JUCE's own handler, whose debug report it keeps.
tesk_required_replace(_x11
"        X11Symbols::getInstance()->xSetErrorHandler (oldErrorHandler);
        oldErrorHandler = {};
    }
"
"        X11Symbols::getInstance()->xSetErrorHandler (oldErrorHandler);
        oldErrorHandler = {};
    }

    // Tesk: every error on JUCE's own connection ends at the connection (cmake/X11Errors.cmake).
    using WireToError = Bool (*) (::Display*, XErrorEvent*, void*);

    static Bool dropError (::Display* display, XErrorEvent* event, void*)
    {
        errorHandler (display, event);
        return False;
    }

    static void keepErrorsOnConnection (::Display* display)
    {
        DynamicLibrary x11 { \"libX11.so.6\" };
        using SetWireToError = WireToError (*) (::Display*, int, WireToError);

        if (auto* set = reinterpret_cast<SetWireToError> (x11.getFunction (\"XESetWireToError\")))
            for (int code = 1; code < 256; ++code)
                set (display, code, dropError);
    }
"
    "X11Errors: juce_XWindowSystem_linux.cpp")

# Set as soon as the connection is open, after the shared-memory check's own trap.
tesk_required_replace(_x11
"    // No X Server running
    if (display == nullptr)
        return false;
"
"    // No X Server running
    if (display == nullptr)
        return false;

   #if JUCE_USE_XSHM
    XSHMHelpers::isShmAvailable (display);
   #endif
    X11ErrorHandling::keepErrorsOnConnection (display);
"
    "X11Errors: juce_XWindowSystem_linux.cpp")

file(READ "${_tesk_gui_basics_unit}" _unit)
tesk_required_replace(_unit
    "#include \"native/juce_XWindowSystem_linux.cpp\"\n"
    "#include \"tesk_XWindowSystem_linux.cpp\"\n"
    "X11Errors: juce_gui_basics.cpp")

# Copied only when they changed, so a reconfigure rebuilds nothing.
foreach(_pair "_x11;tesk_XWindowSystem_linux.cpp" "_unit;juce_gui_basics.cpp")
    list(GET _pair 0 _text)
    list(GET _pair 1 _name)
    file(WRITE "${_tesk_x11_copy_dir}/${_name}.new" "${${_text}}")
    configure_file("${_tesk_x11_copy_dir}/${_name}.new" "${_tesk_x11_copy_dir}/${_name}" COPYONLY)
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_tesk_x11_original}" "${_tesk_gui_basics_unit}")

set(_tesk_unit_copy "${_tesk_x11_copy_dir}/juce_gui_basics.cpp")
get_target_property(_gui_sources juce_gui_basics INTERFACE_SOURCES)
list(FIND _gui_sources "${_tesk_gui_basics_unit}" _at)
if(_at EQUAL -1)
    message(FATAL_ERROR "X11Errors: juce_gui_basics no longer compiles ${_tesk_gui_basics_unit}\n(it has: ${_gui_sources})")
endif()
list(REMOVE_AT _gui_sources ${_at})
list(INSERT _gui_sources ${_at} "${_tesk_unit_copy}")
set_property(TARGET juce_gui_basics PROPERTY INTERFACE_SOURCES "${_gui_sources}")

# The copy is compiled as the original would be (the AddressSanitizer build's -O0
# for JUCE's units, cmake/JUCE.cmake), finding the module's other files in place.
get_source_file_property(_options "${_tesk_gui_basics_unit}" COMPILE_OPTIONS)
if(NOT _options)
    set(_options "")
endif()
list(APPEND _options "-iquote${_tesk_gui_basics_dir}")
set_source_files_properties("${_tesk_unit_copy}" PROPERTIES COMPILE_OPTIONS "${_options}")
get_source_file_property(_definitions "${_tesk_gui_basics_unit}" COMPILE_DEFINITIONS)
if(_definitions)
    set_source_files_properties("${_tesk_unit_copy}" PROPERTIES COMPILE_DEFINITIONS "${_definitions}")
endif()
