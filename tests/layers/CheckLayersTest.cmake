# SPDX-License-Identifier: GPL-3.0-or-later
# The layer check refuses each include that reaches up, one at a time, names the
# file, and accepts the same tree without it.
#   cmake -DCHECK=<CheckLayers.cmake> -DWORK=<scratch folder> -P CheckLayersTest.cmake
cmake_minimum_required(VERSION 3.22)

# file that includes | what it includes ("<...>" for a system include)
set(_cases
    "device/PellixIO.cpp|ui/AppComponent.h"
    "device/worker/BoxWorker.cpp|ui/DeviceComponent.h"
    "device/discovery/PellixDiscovery.cpp|<juce_gui_basics/juce_gui_basics.h>"
    "device/hid/HidLayer.cpp|device/PellixIO.h"
    "device/IODevices.cpp|link/PellixIOIPC.h"
    "link/PellixIOIPC.cpp|device/IODevice.h"
    "link/pipe/PipeConnection.cpp|link/PellixIOIPC.h"
    "link/PellixIOIPC.cpp|<juce_gui_basics/juce_gui_basics.h>"
    "device/PellixIO.cpp|<hidapi.h>"
    "ui/look/LookAndFeelIO.cpp|device/IODevice.h"
    "ui/dialogs/Options.cpp|device/PellixIO.h"
    "ui/dialogs/Options.cpp|device/IODevices.h"
    "ui/dialogs/Options.cpp|link/PellixIOIPC.h"
    "ui/dialogs/Options.cpp|app/AppWindow.h"
    "ui/DeviceComponent.cpp|device/IODevices.h"
    "ui/ChannelCtrl.cpp|link/PellixIOIPC.h"
    "ui/ChannelCtrl.cpp|hidsim/SimBox.h"
    "ui/AppComponent.cpp|app/AppWindow.h"
    "ui/AppComponent.h|app/AppCmdMgr.h"
    "ui/host/IAppHost.h|app/AppWindow.h"
    "app/App.cpp|hidsim/SimHidLayer.h"
    "device/PellixIO.cpp|<ui/AppComponent.h>"
    "link/PellixIOIPC.cpp|<device/IODevice.h>"
    "ui/ChannelCtrl.cpp|<hidsim/SimBox.h>"
    "device/IODevices.cpp|fakes/FakeDevices.h"
    "device/hid/HidApiLayer.cpp|<fakes/FakeHidDevice.h>"
    "platform/atspi/module/AtkTree.cpp|ui/Announcer.h"
    "platform/atspi/AtspiBridge.cpp|platform/atspi/module/AtkTree.h"
    "platform/atspi/AtspiBridge.cpp|<atk/atk.h>"
    "platform/atspi/SessionBus.cpp|<dbus/dbus.h>"
    "app/App.cpp|<glib.h>"
    "platform/atspi/AtspiBridge.cpp|app/App.h"
    "platform/atspi/AtspiBridge.cpp|device/IODevice.h"
    "platform/QuitSignals.cpp|platform/atspi/AtspiBridge.h"
    "platform/QuitSignals.cpp|<juce_gui_basics/juce_gui_basics.h>"
    "text/NameChars.h|device/IODevice.h"
    "text/NameChars.h|<juce_gui_basics/juce_gui_basics.h>")

function(run_check dir out_ok out_text)
    execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${dir} -P ${CHECK}
        RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
    if(_rc EQUAL 0)
        set(${out_ok} TRUE PARENT_SCOPE)
    else()
        set(${out_ok} FALSE PARENT_SCOPE)
    endif()
    set(${out_text} "${_out}${_err}" PARENT_SCOPE)
endfunction()

set(_failures "")
foreach(_case ${_cases})
    string(REPLACE "|" ";" _parts "${_case}")
    list(GET _parts 0 _file)
    list(GET _parts 1 _inc)
    if(_inc MATCHES "^<")
        set(_line "#include ${_inc}")
    else()
        set(_line "#include \"${_inc}\"")
    endif()
    file(REMOVE_RECURSE ${WORK})
    get_filename_component(_dir ${WORK}/${_file} DIRECTORY)
    file(MAKE_DIRECTORY ${_dir})
    file(WRITE ${WORK}/${_file} "// clean\n")
    run_check(${WORK} _ok _text)
    if(NOT _ok)
        list(APPEND _failures "${_file} alone was refused: ${_text}")
    endif()
    file(APPEND ${WORK}/${_file} "${_line}\n")
    run_check(${WORK} _ok _text)
    if(_ok)
        list(APPEND _failures "${_file} with ${_line} was accepted")
    elseif(NOT _text MATCHES "${_file}")
        list(APPEND _failures "${_file} with ${_line} was refused without naming the file: ${_text}")
    endif()
endforeach()
file(REMOVE_RECURSE ${WORK})

if(_failures)
    list(JOIN _failures "\n" _text)
    message(FATAL_ERROR "${_text}")
endif()
list(LENGTH _cases _n)
message(STATUS "${_n} planted includes refused")
