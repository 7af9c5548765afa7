# SPDX-License-Identifier: GPL-3.0-or-later
# The layers of src/: the one place their rules are written. cmake/CheckLayers.cmake
# checks the includes against it and cmake/PellixLayers.cmake makes from it each
# layer's object library and its link check, so a rule changed here changes both.
# Read in project mode and in script mode (-P): plain variables only.
#
# layer | folders under src/ | may use | framework | libraries
#   may use    other layers: "name" (all its headers; its objects are linked),
#              "folder/Header.h" (that header only), "folder/Header.h@folder/File" (that header,
#              only from File.h and File.cpp). A header in PELLIX_LAYER_INTERFACES has no
#              objects behind it: using only such headers links nothing.
#   framework  none (standard library only), base (juce_core and juce_events: no display),
#              gui (the whole framework, JuceHeader.h included: a display)
#   libraries  what else it links; "module": loaded at run time, not in the program's library
# Layers without .cpp files are headers only and make no library.
set(PELLIX_LAYER_TABLE
    "shared       | .                        |                                          | gui  |"
    "text         | text                     |                                          | none |"
    "hid          | device/hid               |                                          | none | PkgConfig::HIDAPI"
    "device       | device device/discovery device/worker | hid text                   | base |"
    "pipe         | link/pipe                |                                          | base |"
    "link         | link                     | pipe text                                | base |"
    "platform     | platform                 |                                          | base |"
    "inputs       | inputs                   | text shared                              | base |"
    "remote       | remote                   | text                                     | base |"
    "atspi        | platform/atspi           |                                          | gui  |"
    "atspi_module | platform/atspi/module    | platform/atspi/AtspiModule.h             | gui  | PkgConfig::ATSPI module"
    "look         | ui/look                  |                                          | gui  |"
    "dialogs      | ui/dialogs               | look shared device/IODevice.h            | gui  |"
    "road         | ui/road                  |                                          | base |"
    "ui           | ui ui/commands ui/host ui/labels | road dialogs look shared device/IODevice.h device/IODevices.h@ui/AppComponent link/PellixIOIPC.h@ui/AppComponent inputs | gui |"
    "app          | app                      | ui dialogs look platform atspi shared    | gui  |"
    "ctl          | ctl                      | device inputs text shared                | base |")

# Interfaces: headers with no objects behind them.
set(PELLIX_LAYER_INTERFACES "device/IODevice.h;platform/atspi/AtspiModule.h")
# Generated headers every layer may name.
set(PELLIX_LAYER_GENERATED "PellixVersion.h;TitleBarImagesData.inc;IOPng64Data.inc")
# The whole framework, for the layers with a display.
set(PELLIX_LAYER_FRAMEWORK_HEADER "JuceHeader.h")
# The framework's modules a layer without a display may use.
set(PELLIX_LAYER_BASE_MODULES "juce_core;juce_events")
# System headers only the layers that link a library may include.
set(PELLIX_LAYER_SYSTEM_HEADERS
    "PkgConfig::HIDAPI|hidapi"
    "PkgConfig::ATSPI|atk/,atk-bridge.h,atspi/,glib,gio/,gobject/,dbus/")
# The test doubles' folders (testing/): never included from src/.
set(PELLIX_LAYER_DOUBLES "simbox;simlayer;libhidsim;hidfuse;fakes")

# pellix_layer_entry(<entry> <prefix>): <prefix>_NAME, _FOLDERS, _USES, _FRAMEWORK, _LIBS, _MODULE.
macro(pellix_layer_entry entry prefix)
    if(NOT "${entry}" MATCHES "^([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)\\|([^|]*)$")
        message(FATAL_ERROR "layer table: five columns wanted in \"${entry}\"")
    endif()
    set(_ple_i 1)
    foreach(_ple_v NAME FOLDERS USES FRAMEWORK LIBS)
        string(STRIP "${CMAKE_MATCH_${_ple_i}}" ${prefix}_${_ple_v})
        math(EXPR _ple_i "${_ple_i} + 1")
    endforeach()
    foreach(_ple_v FOLDERS USES LIBS)
        string(REGEX REPLACE "[ \t]+" ";" ${prefix}_${_ple_v} "${${prefix}_${_ple_v}}")
    endforeach()
    set(${prefix}_MODULE FALSE)
    if("module" IN_LIST ${prefix}_LIBS)
        set(${prefix}_MODULE TRUE)
        list(REMOVE_ITEM ${prefix}_LIBS module)
    endif()
    if(NOT ${prefix}_FRAMEWORK MATCHES "^(none|base|gui)$")
        message(FATAL_ERROR "layer table: framework none, base or gui in \"${entry}\"")
    endif()
endmacro()

# pellix_layer_owner(<path> <out>): the layer whose folder holds <path> (a file under src/),
# the most specific folder first; empty when none does.
function(pellix_layer_owner path out)
    get_filename_component(_dir "${path}" DIRECTORY)
    if(_dir STREQUAL "")
        set(_dir ".")
    endif()
    set(_best "")
    set(_best_len -1)
    foreach(_entry IN LISTS PELLIX_LAYER_TABLE)
        pellix_layer_entry("${_entry}" _o)
        foreach(_folder IN LISTS _o_FOLDERS)
            if(_dir STREQUAL _folder OR (NOT _folder STREQUAL "." AND _dir MATCHES "^${_folder}/"))
                string(LENGTH "${_folder}" _len)
                if(_len GREATER _best_len)
                    set(_best ${_o_NAME})
                    set(_best_len ${_len})
                endif()
            endif()
        endforeach()
    endforeach()
    set(${out} "${_best}" PARENT_SCOPE)
endfunction()

# pellix_layer_find(<name> <prefix>): the entry of the layer <name>, parsed as pellix_layer_entry does.
macro(pellix_layer_find name prefix)
    set(${prefix}_NAME "")
    foreach(_plf_entry IN LISTS PELLIX_LAYER_TABLE)
        pellix_layer_entry("${_plf_entry}" _plf)
        if(_plf_NAME STREQUAL "${name}")
            pellix_layer_entry("${_plf_entry}" ${prefix})
        endif()
    endforeach()
    if(NOT ${prefix}_NAME STREQUAL "${name}")
        message(FATAL_ERROR "layer table: no layer \"${name}\"")
    endif()
endmacro()

# pellix_layer_links(<name> <out>): the layers whose objects <name> links directly.
function(pellix_layer_links name out)
    pellix_layer_find(${name} _l)
    set(_links "")
    foreach(_use IN LISTS _l_USES)
        string(REGEX REPLACE "@.*" "" _header "${_use}")
        if(_header MATCHES "/")
            if(_header IN_LIST PELLIX_LAYER_INTERFACES)
                continue()
            endif()
            pellix_layer_owner("${_header}" _owner)
        else()
            set(_owner ${_header})
        endif()
        list(APPEND _links ${_owner})
    endforeach()
    list(REMOVE_DUPLICATES _links)
    set(${out} "${_links}" PARENT_SCOPE)
endfunction()
