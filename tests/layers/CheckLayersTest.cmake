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
    "ui/ChannelCtrl.cpp|simbox/SimBox.h"
    "ui/AppComponent.cpp|app/AppWindow.h"
    "ui/AppComponent.h|app/AppCmdMgr.h"
    "ui/host/IAppHost.h|app/AppWindow.h"
    "ui/road/ChangeRoad.cpp|ui/DeviceComponent.h"
    "ui/road/ChangeRoad.h|<juce_gui_basics/juce_gui_basics.h>"
    "app/App.cpp|simlayer/SimHidLayer.h"
    "device/PellixIO.cpp|<ui/AppComponent.h>"
    "link/PellixIOIPC.cpp|<device/IODevice.h>"
    "ui/ChannelCtrl.cpp|<simbox/SimBox.h>"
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
    "inputs/InputStore.cpp|device/IODevice.h"
    "inputs/InputStore.cpp|ui/AppComponent.h"
    "inputs/InputStore.cpp|app/AppWindow.h"
    "inputs/InputStore.cpp|<juce_gui_basics/juce_gui_basics.h>"
    "inputs/InputStore.cpp|<ui/AppComponent.h>"
    "inputs/InputStore.cpp|JuceHeader.h"
    "device/PellixIO.cpp|inputs/InputStore.h"
    "link/PellixIOIPC.cpp|inputs/InputStore.h"
    "text/NameChars.h|<juce_gui_basics/juce_gui_basics.h>"
    "remote/RemoteServer.cpp|device/IODevice.h"
    "remote/RemoteServer.cpp|ui/AppComponent.h"
    "remote/RemoteServer.cpp|<juce_gui_basics/juce_gui_basics.h>"
    "remote/RemoteServer.cpp|<device/IODevices.h>"
    "device/PellixIO.cpp|remote/RemoteServer.h"
    "ui/ChannelCtrl.cpp|platform/QuitSignals.h"
    "ctl/PellixCtl.cpp|device/hid/HidLayer.h"
    "device/hid/HidLayer.cpp|<juce_core/juce_core.h>")

function(run_check dir out_ok out_text)
    execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${dir} -DTABLE=${TABLE} -P ${CHECK}
        RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
    if(_rc EQUAL 0)
        set(${out_ok} TRUE PARENT_SCOPE)
    else()
        set(${out_ok} FALSE PARENT_SCOPE)
    endif()
    set(${out_text} "${_out}${_err}" PARENT_SCOPE)
endfunction()

get_filename_component(TABLE ${CHECK} DIRECTORY)
set(TABLE ${TABLE}/PellixLayerTable.cmake)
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

# The rules come from the table: one rule changed there changes what the check refuses.
# table text ~ replaced with ~ a file ~ that includes ~ what the table did with it before
file(READ ${TABLE} _table)
set(_changes
    "\"device       | device device/discovery device/worker | hid text~\"device       | device device/discovery device/worker | text    ~device/PellixIO.cpp~device/hid/HidLayer.h~accepted"
    "\"ui           | ui ui/commands ui/host ui/labels | road dialogs~\"ui           | ui ui/commands ui/host ui/labels | platform road dialogs~ui/ChannelCtrl.cpp~platform/QuitSignals.h~refused")
foreach(_change ${_changes})
    string(REPLACE "~" ";" _parts "${_change}")
    list(GET _parts 0 _from)
    list(GET _parts 1 _to)
    list(GET _parts 2 _file)
    list(GET _parts 3 _inc)
    list(GET _parts 4 _before)
    string(FIND "${_table}" "${_from}" _at)
    if(_at LESS 0)
        list(APPEND _failures "the table has no line starting ${_from}")
        continue()
    endif()
    string(REPLACE "${_from}" "${_to}" _changed "${_table}")
    file(REMOVE_RECURSE ${WORK})
    get_filename_component(_dir ${WORK}/src/${_file} DIRECTORY)
    file(MAKE_DIRECTORY ${_dir})
    file(WRITE ${WORK}/src/${_file} "#include \"${_inc}\"\n")
    file(WRITE ${WORK}/table.cmake "${_changed}")
    set(_saved ${TABLE})
    run_check(${WORK}/src _ok_before _text)
    set(TABLE ${WORK}/table.cmake)
    run_check(${WORK}/src _ok_after _text)
    set(TABLE ${_saved})
    if(_before STREQUAL "accepted" AND NOT (_ok_before AND NOT _ok_after))
        list(APPEND _failures "${_file} with ${_inc}: not accepted by the table and refused once ${_to} (${_text})")
    elseif(_before STREQUAL "refused" AND NOT (_ok_after AND NOT _ok_before))
        list(APPEND _failures "${_file} with ${_inc}: not refused by the table and accepted once ${_to} (${_text})")
    endif()
endforeach()
file(REMOVE_RECURSE ${WORK})

if(_failures)
    list(JOIN _failures "\n" _text)
    message(FATAL_ERROR "${_text}")
endif()
list(LENGTH _cases _n)
list(LENGTH _changes _m)
message(STATUS "${_n} planted includes refused; ${_m} changed rules followed")
