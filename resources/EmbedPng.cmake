# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the byte arrays of PNG files as C++ definitions, one per image:
#   cmake -DOUT=<file> -DDIR=<folder> -DNAMES=<name,name,...> -P EmbedPng.cmake
# <name>.png becomes "static const unsigned char <name>_pngData[] = { ... };".
string(REPLACE "," ";" _names "${NAMES}")
set(_text "// Generated from the PNG files in resources/ by EmbedPng.cmake; do not edit.\n")
foreach(_name ${_names})
    file(READ "${DIR}/${_name}.png" _hex HEX)
    string(LENGTH "${_hex}" _len)
    if(_len EQUAL 0)
        message(FATAL_ERROR "${DIR}/${_name}.png is empty")
    endif()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
    # Twenty bytes a line keeps the generated file readable in a diff or a debugger.
    string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){20})" "\\1\n    " _bytes "${_bytes}")
    string(APPEND _text "static const unsigned char ${_name}_pngData[] = {\n    ${_bytes}\n};\n")
endforeach()
file(WRITE "${OUT}" "${_text}")
