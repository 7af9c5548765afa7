# SPDX-License-Identifier: GPL-3.0-or-later
# A GoogleTest executable registered with CTest.
#   pellix_add_gtest(NAME <name> LABEL <labels> SOURCES ... [LOCKS lock...] [LIBS lib...]
#                    [DEFINITIONS def...] [TIMEOUT s] [TSAN_TESTS regex])
# With PELLIX_UNIT_ONLY only "unit" tests exist, and "gui" ones too with PELLIX_DISPLAY_TESTS
# (the sanitizer passes; under PELLIX_TSAN only those with tests in that pass, as the pass
# runs nothing else): configure everything else through these arguments.
# LABEL: "unit" (no display), "gui" or "e2e" (display); add "tsan" to run all of it in the
# ThreadSanitizer pass, or name some of its tests with TSAN_TESTS (a regular expression).
# Tests that touch fixed paths take a RESOURCE_LOCK; every test gets a private HOME.
function(pellix_add_gtest)
    cmake_parse_arguments(T "" "NAME;TIMEOUT;TSAN_TESTS" "LABEL;SOURCES;LOCKS;LIBS;DEFINITIONS" ${ARGN})
    if(PELLIX_UNIT_ONLY AND NOT "unit" IN_LIST T_LABEL
       AND NOT (PELLIX_DISPLAY_TESTS AND "gui" IN_LIST T_LABEL))
        return()
    endif()
    if(PELLIX_UNIT_ONLY AND PELLIX_TSAN AND NOT "unit" IN_LIST T_LABEL
       AND NOT "tsan" IN_LIST T_LABEL AND NOT T_TSAN_TESTS)
        return()
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE pellix_core pellix_testsupport ${T_LIBS})
    if(T_DEFINITIONS)
        target_compile_definitions(${T_NAME} PRIVATE ${T_DEFINITIONS})
    endif()
    pellix_warnings(${T_NAME})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    set(_home ${CMAKE_BINARY_DIR}/testhome/${T_NAME})
    file(MAKE_DIRECTORY ${_home})
    # Each test process makes a HOME of its own below this one and, off the unit label, an X
    # server of its own (tests/support/Isolation.h): no settings file or display to take turns
    # on. The pipe files of the shipped program need a /tmp of its own, which only root gets.
    set(_locks ${T_LOCKS})
    list(REMOVE_ITEM _locks settings)
    set(_own home)
    if(NOT "unit" IN_LIST T_LABEL)
        list(APPEND _own display)
    endif()
    if("pipe" IN_LIST _locks AND PELLIX_TESTS_AS_ROOT)
        list(REMOVE_ITEM _locks pipe)
        list(APPEND _own tmp)
    endif()
    list(JOIN _own "," _own)
    gtest_discover_tests(${T_NAME}
        DISCOVERY_TIMEOUT 60
        DISCOVERY_MODE PRE_TEST)
    # gtest_discover_tests' PROPERTIES loses list values (labels, locks): set the
    # properties once the tests are known, from a file of our own. The test main
    # points XDG_CONFIG_HOME into this HOME.
    set(_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake)
    set(_set "set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${T_LABEL}\" TIMEOUT ${T_TIMEOUT} ENVIRONMENT \"HOME=${_home};PELLIX_TEST_OWN=${_own}\"")
    if(_locks)
        string(APPEND _set " RESOURCE_LOCK \"${_locks}\"")
    endif()
    set(_tsan "")
    if(T_TSAN_TESTS)
        string(APPEND _tsan "  foreach(_t IN LISTS ${T_NAME}_TESTS)\n"
            "    if(_t MATCHES [=[${T_TSAN_TESTS}]=])\n"
            "      set_tests_properties(\"\${_t}\" PROPERTIES LABELS \"${T_LABEL};tsan\")\n"
            "    endif()\n  endforeach()\n")
    endif()
    file(WRITE ${_file} "if(${T_NAME}_TESTS)\n  ${_set})\n${_tsan}endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_file})
endfunction()
