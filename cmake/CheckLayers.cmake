# SPDX-License-Identifier: GPL-3.0-or-later
# Refuses an #include "..." that reaches from a layer of src/ into one it may not
# use, and any include of the test doubles (testing/) from src/.
#   cmake -DSRC=<src folder> -P CheckLayers.cmake
# Run at configure time and as a test; prints every violation, then fails.
cmake_minimum_required(VERSION 3.22)
if(NOT SRC)
    message(FATAL_ERROR "usage: cmake -DSRC=<src folder> -P CheckLayers.cmake")
endif()
get_filename_component(SRC "${SRC}" ABSOLUTE)
if(NOT IS_DIRECTORY "${SRC}")
    message(FATAL_ERROR "${SRC} is not a folder")
endif()

# Folder (first match wins, most specific first) | include prefixes it may use, comma-separated.
# "const.h" is the shared texts; JuceHeader.h is the whole framework (GUI included).
set(_rules
    "device/hid|device/hid/"
    "device|device/,text/"
    "link/pipe|link/pipe/"
    "link|link/,text/"
    "platform/atspi|platform/atspi/,JuceHeader.h"
    "platform|platform/"
    "text|text/"
    "ctl|ctl/,device/,text/,const.h"
    "ui/look|ui/look/,JuceHeader.h"
    "ui/dialogs|ui/dialogs/,ui/look/,device/IODevice.h,const.h,JuceHeader.h"
    "ui|ui/,device/IODevice.h,link/PellixIOIPC.h,device/IODevices.h,const.h,JuceHeader.h"
    "app|app/,ui/,platform/,const.h,JuceHeader.h"
    ".|const.h,JuceHeader.h,PellixVersion.h")
# Only these files of ui/ may include what the rest of ui/ may not.
set(_only_from
    "device/IODevices.h|ui/AppComponent.cpp,ui/AppComponent.h"
    "link/PellixIOIPC.h|ui/AppComponent.cpp,ui/AppComponent.h")
# Generated or system-side headers every layer may name.
set(_generated "PellixVersion.h;TitleBarImagesData.inc;IOPng64Data.inc")

file(GLOB_RECURSE _files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp ${SRC}/*.inc)
set(_bad "")
foreach(_file ${_files})
    get_filename_component(_dir ${_file} DIRECTORY)
    if(_dir STREQUAL "")
        set(_dir ".")
    endif()
    set(_allowed "")
    foreach(_rule ${_rules})
        string(REPLACE "|" ";" _parts "${_rule}")
        string(REPLACE "," ";" _parts "${_parts}")
        list(GET _parts 0 _folder)
        if(_dir STREQUAL _folder OR _dir MATCHES "^${_folder}/" OR _folder STREQUAL ".")
            list(REMOVE_AT _parts 0)
            set(_allowed ${_parts})
            break()
        endif()
    endforeach()
    file(STRINGS ${SRC}/${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(_line ${_lines})
        if(_line MATCHES "include[ \t]*\"([^\"]+)\"")
            set(_inc "${CMAKE_MATCH_1}")
        elseif(_line MATCHES "include[ \t]*<((app|ui|device|link|platform|ctl|text|simbox|simlayer|libhidsim|hidfuse|fakes|Sim[A-Za-z]*)[/.][^>]*)>")
            # Our own folders with angle brackets obey the same rules.
            set(_inc "${CMAKE_MATCH_1}")
        else()
            # <...>: the framework's GUI modules are not for the layers without a display.
            # (platform/atspi reads the GUI's accessibility handlers out to the desktop.)
            if(_dir MATCHES "^platform/atspi(/|$)")
                set(_display_free FALSE)
            elseif(_dir MATCHES "^(device|link|platform|ctl|text)(/|$)")
                set(_display_free TRUE)
            else()
                set(_display_free FALSE)
            endif()
            if(_display_free AND _line MATCHES "<(juce_[a-z_]+)/")
                if(NOT CMAKE_MATCH_1 MATCHES "^juce_(core|events)$")
                    list(APPEND _bad "${_file}: ${_line} (only juce_core and juce_events here)")
                endif()
            endif()
            if(_line MATCHES "<hidapi" AND NOT _dir STREQUAL "device/hid")
                list(APPEND _bad "${_file}: ${_line} (only the HID layer uses hidapi)")
            endif()
            # The program maps none of that stack until assistive technology is on.
            if(_line MATCHES "<(atk/|atk-bridge\\.h|atspi/|glib|gio/|gobject/|dbus/)"
               AND NOT _dir MATCHES "^platform/atspi/module(/|$)")
                list(APPEND _bad "${_file}: ${_line} (only the screen-reader module uses ATK, GLib and D-Bus)")
            endif()
            continue()
        endif()
        if(_inc MATCHES "^(simbox|simlayer|libhidsim|hidfuse|fakes)/" OR _inc MATCHES "Sim(Box|HidLayer)")
            list(APPEND _bad "${_file}: ${_line} (the test doubles are not part of the program)")
            continue()
        endif()
        if(_inc IN_LIST _generated)
            continue()
        endif()
        set(_ok FALSE)
        foreach(_prefix ${_allowed})
            string(LENGTH "${_prefix}" _len)
            string(SUBSTRING "${_inc}" 0 ${_len} _head)
            if(_head STREQUAL _prefix)
                set(_ok TRUE)
            endif()
        endforeach()
        # Headers the rest of ui/ may not use, only the named files:
        foreach(_only ${_only_from})
            string(REPLACE "|" ";" _parts "${_only}")
            string(REPLACE "," ";" _parts "${_parts}")
            list(GET _parts 0 _target)
            list(REMOVE_AT _parts 0)
            if(_inc STREQUAL _target AND NOT _file IN_LIST _parts AND _dir MATCHES "^ui(/|$)")
                set(_ok FALSE)
            endif()
        endforeach()
        # The rest of platform/ has no display: not the bridge that needs one.
        if(_inc MATCHES "^platform/atspi/" AND _dir MATCHES "^(device|link|platform|ctl)(/|$)"
           AND NOT _dir MATCHES "^platform/atspi(/|$)")
            set(_ok FALSE)
        endif()
        # The screen-reader module is loaded at run time: the program sees only its interface.
        if(_inc MATCHES "^platform/atspi/module/" AND NOT _dir MATCHES "^platform/atspi/module(/|$)")
            set(_ok FALSE)
        endif()
        if(NOT _ok)
            list(APPEND _bad "${_file}: ${_line} (not for ${_dir}/)")
        endif()
    endforeach()
endforeach()

if(_bad)
    list(JOIN _bad "\n  " _text)
    message(FATAL_ERROR "Includes that cross the layers:\n  ${_text}")
endif()
