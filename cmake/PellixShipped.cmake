# SPDX-License-Identifier: GPL-3.0-or-later
# How the shipped binaries (the window, pellixctl, the screen-reader module) are linked.
#   pellix_shipped(<target>)
# Our code and the framework are compiled with every function and datum in a section
# of its own, and the shipped links drop the sections nothing reaches: most of what
# the framework's modules hold is never called, and a binary's code is resident
# nearly whole once it runs (the kernel maps the pages around each one touched).
# Symbols the screen-reader module takes from the program are exported and so kept.
target_compile_options(pellix_juce_headers INTERFACE -ffunction-sections -fdata-sections)

function(pellix_shipped target)
    target_link_options(${target} PRIVATE -Wl,--gc-sections)
endfunction()
