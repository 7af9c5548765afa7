# SPDX-License-Identifier: GPL-3.0-or-later
# The framework compiles once, in two object libraries with its own warnings off:
# pellix_juce_base (juce_core, juce_events) for layers without a display, and
# pellix_juce_gui for the rest. Its modules are INTERFACE libraries whose sources
# would build again in whatever links them, so their sources are taken here and
# only their headers, definitions and system libraries are passed on.
#   pellix_juce_use(<target> BASE|GUI): what a target of ours needs to use that part.
find_package(JUCE CONFIG REQUIRED)

set(PELLIX_JUCE_BASE_MODULES juce_core juce_events)
set(PELLIX_JUCE_GUI_MODULES juce_data_structures juce_graphics juce_gui_basics juce_gui_extra)
set(PELLIX_JUCE_MODULES ${PELLIX_JUCE_BASE_MODULES} ${PELLIX_JUCE_GUI_MODULES})
set(PELLIX_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_LOG_ASSERTIONS=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_APPLICATION_NAME_STRING="Pellix I-O"
    JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}")
set(PELLIX_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/PellixVersion.h.in ${PELLIX_GENERATED_DIR}/PellixVersion.h @ONLY)

# Headers and definitions are the same for every module, so both halves agree on
# every inline and class layout.
add_library(pellix_juce_headers INTERFACE)
target_compile_definitions(pellix_juce_headers INTERFACE ${PELLIX_JUCE_DEFINITIONS})
foreach(_mod ${PELLIX_JUCE_MODULES})
    get_target_property(_inc juce::${_mod} INTERFACE_INCLUDE_DIRECTORIES)
    target_include_directories(pellix_juce_headers SYSTEM INTERFACE ${_inc})
    get_target_property(_defs juce::${_mod} INTERFACE_COMPILE_DEFINITIONS)
    if(_defs)
        target_compile_definitions(pellix_juce_headers INTERFACE ${_defs})
    endif()
endforeach()

# System libraries of a list of modules, without the modules themselves.
function(_pellix_juce_libs out)
    set(_all "")
    foreach(_mod ${ARGN})
        get_target_property(_libs juce::${_mod} INTERFACE_LINK_LIBRARIES)
        if(_libs)
            foreach(_l ${_libs})
                string(REGEX REPLACE "^juce::" "" _bare "${_l}")
                if(NOT _bare IN_LIST PELLIX_JUCE_MODULES AND NOT _l MATCHES "\\$<")
                    list(APPEND _all ${_l})
                endif()
            endforeach()
        endif()
    endforeach()
    set(${out} ${_all} PARENT_SCOPE)
endfunction()

# Framework changes we cannot do without are patches in cmake/patches (each says
# why at its top). They are applied to a copy of the module in the build tree,
# never to the installed framework; the copy is made afresh only when a patch
# changes, and always at the same place, so ccache keeps hitting.
#   juce-vblank-on-demand.patch: an idle window costs no repaint timer.
#   juce-x11-queued-events.patch: events read by a round trip are dispatched at once.
#   juce-x11-always-on-top.patch: always on top switched without a new X window.
#   juce-timer-sleeps-till-due.patch: the timer thread sleeps until a timer is due.
#   juce-string-utf8-bounds.patch: a String from malformed UTF-8 is sized by what it copies.
#   juce-linux-accessibility-events.patch: accessibility events reach the AT-SPI2 bridge.
#   juce-glyph-cache-compact.patch: the text cache keeps arrangements at the size of their text.
#   juce-focus-gain-keeps-control.patch: a window getting the focus leaves it with the control that holds it.
set(PELLIX_JUCE_PATCHED_MODULES juce_core juce_events juce_graphics juce_gui_basics)
file(GLOB PELLIX_JUCE_PATCHES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/patches/*.patch)
list(SORT PELLIX_JUCE_PATCHES)
set(PELLIX_JUCE_PATCHED_DIR ${CMAKE_BINARY_DIR}/juce-patched)
get_target_property(_juce_modules_dir juce::juce_core INTERFACE_INCLUDE_DIRECTORIES)
list(GET _juce_modules_dir 0 PELLIX_JUCE_MODULES_DIR)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PELLIX_JUCE_PATCHES})

function(_pellix_juce_patch)
    set(_stamp_text "${JUCE_VERSION};${PELLIX_JUCE_MODULES_DIR};${PELLIX_JUCE_PATCHED_MODULES}")
    foreach(_p ${PELLIX_JUCE_PATCHES})
        file(SHA256 ${_p} _sum)
        string(APPEND _stamp_text ";${_sum}")
    endforeach()
    set(_stamp ${PELLIX_JUCE_PATCHED_DIR}/patched.stamp)
    if(EXISTS ${_stamp})
        file(READ ${_stamp} _old)
        if(_old STREQUAL _stamp_text)
            return()
        endif()
    endif()
    find_program(PELLIX_PATCH_PROGRAM patch REQUIRED)
    file(REMOVE_RECURSE ${PELLIX_JUCE_PATCHED_DIR})
    foreach(_mod ${PELLIX_JUCE_PATCHED_MODULES})
        file(COPY ${PELLIX_JUCE_MODULES_DIR}/${_mod} DESTINATION ${PELLIX_JUCE_PATCHED_DIR})
    endforeach()
    foreach(_p ${PELLIX_JUCE_PATCHES})
        execute_process(COMMAND ${PELLIX_PATCH_PROGRAM} -p1 --forward --batch --no-backup-if-mismatch -i ${_p}
            WORKING_DIRECTORY ${PELLIX_JUCE_PATCHED_DIR} RESULT_VARIABLE _rv OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
        if(NOT _rv EQUAL 0)
            file(REMOVE_RECURSE ${PELLIX_JUCE_PATCHED_DIR})
            message(FATAL_ERROR "${_p} does not apply to JUCE ${JUCE_VERSION}:\n${_out}")
        endif()
    endforeach()
    file(WRITE ${_stamp} "${_stamp_text}")
endfunction()
_pellix_juce_patch()

function(_pellix_juce_part name)
    set(_srcs "")
    foreach(_mod ${ARGN})
        get_target_property(_s juce::${_mod} INTERFACE_SOURCES)
        if(_mod IN_LIST PELLIX_JUCE_PATCHED_MODULES)
            list(TRANSFORM _s REPLACE "^${PELLIX_JUCE_MODULES_DIR}/${_mod}/" "${PELLIX_JUCE_PATCHED_DIR}/${_mod}/")
        endif()
        list(APPEND _srcs ${_s})
    endforeach()
    _pellix_juce_libs(_libs ${ARGN})
    add_library(${name} OBJECT ${_srcs})
    target_link_libraries(${name} PRIVATE pellix_juce_headers ${_libs})
    target_compile_options(${name} PRIVATE -w)
endfunction()

_pellix_juce_part(pellix_juce_base ${PELLIX_JUCE_BASE_MODULES})
_pellix_juce_part(pellix_juce_gui ${PELLIX_JUCE_GUI_MODULES})

_pellix_juce_libs(PELLIX_JUCE_BASE_LIBS ${PELLIX_JUCE_BASE_MODULES})
_pellix_juce_libs(PELLIX_JUCE_GUI_LIBS ${PELLIX_JUCE_MODULES})
list(APPEND PELLIX_JUCE_BASE_LIBS Threads::Threads ${CMAKE_DL_LIBS})
list(APPEND PELLIX_JUCE_GUI_LIBS Threads::Threads ${CMAKE_DL_LIBS} juce::pkgconfig_JUCE_IMG_LINUX_DEPS X11::X11)
