# SPDX-License-Identifier: GPL-3.0-or-later
# The symbols a module leaves undefined, as a linker dynamic list for the program
# that loads it; versioned ones come from system libraries and are left out.
# The file is rewritten only when the list changes.
#   cmake -DNM=<nm> -DMODULE=<module.so> -DOUT=<list> -P ModuleImports.cmake
cmake_minimum_required(VERSION 3.22)
execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${MODULE}
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${NM} ${MODULE} failed: ${_err}")
endif()
string(REPLACE "\n" ";" _lines "${_out}")
set(_text "{\n")
foreach(_line ${_lines})
    if(_line MATCHES "^([^ @]+) [Uw]")
        string(APPEND _text "  ${CMAKE_MATCH_1};\n")
    endif()
endforeach()
string(APPEND _text "};\n")
set(_old "")
if(EXISTS ${OUT})
    file(READ ${OUT} _old)
endif()
if(NOT _old STREQUAL _text)
    file(WRITE ${OUT} "${_text}")
endif()
