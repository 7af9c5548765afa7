# SPDX-License-Identifier: GPL-3.0-or-later
# How the shipped binaries (the window, pellixctl, the screen-reader module) are linked.
#   pellix_shipped(<target>)
# Relative relocations packed (DT_RELR, glibc 2.36 and binutils 2.38 on): a position-
# independent binary's table of them is read whole at every start and stays resident
# (about 430 KB of the window's); packed, it takes a few KB.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" PELLIX_HAVE_PACKED_RELOCS)

function(pellix_shipped target)
    if(PELLIX_HAVE_PACKED_RELOCS)
        target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
    endif()
endfunction()
