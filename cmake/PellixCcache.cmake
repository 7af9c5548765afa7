# SPDX-License-Identifier: GPL-3.0-or-later
# ccache, tolerant of the framework's __DATE__/__TIME__ and shared between clones.
# Included before project(), where the launcher must be known.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    set(_launcher "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime;CCACHE_BASEDIR=${CMAKE_SOURCE_DIR};${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${_launcher}" CACHE STRING "")
    set(CMAKE_C_COMPILER_LAUNCHER "${_launcher}" CACHE STRING "")
endif()
