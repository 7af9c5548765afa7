# SPDX-License-Identifier: GPL-3.0-or-later
function(pellix_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
endfunction()
