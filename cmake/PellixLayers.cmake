# SPDX-License-Identifier: GPL-3.0-or-later
# The layers of src/, lowest first, and what each may use. Each layer is an
# object library linked only to what it may use; a check executable per layer
# links its objects with exactly those, so a call that reaches up fails to link,
# and cmake/CheckLayers.cmake refuses an include that reaches up.

# pellix_layer(<name> DIRS <folders under src/> [USES <layers or targets>...])
function(pellix_layer name)
    cmake_parse_arguments(L "" "" "DIRS;USES" ${ARGN})
    set(_srcs "")
    foreach(_dir ${L_DIRS})
        file(GLOB _s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${_dir}/*.cpp ${CMAKE_SOURCE_DIR}/src/${_dir}/*.h)
        list(APPEND _srcs ${_s})
    endforeach()
    add_library(${name} OBJECT ${_srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${PELLIX_GENERATED_DIR})
    target_link_libraries(${name} PUBLIC ${L_USES})
    pellix_warnings(${name})
endfunction()

# pellix_layer_link_check(<layer> OBJECTS <object libraries...> LIBS <libraries...>)
# An executable of exactly these objects: every symbol they use must be among them.
function(pellix_layer_link_check layer)
    cmake_parse_arguments(L "" "" "OBJECTS;LIBS" ${ARGN})
    set(_objs "")
    foreach(_o ${layer} ${L_OBJECTS})
        list(APPEND _objs $<TARGET_OBJECTS:${_o}>)
    endforeach()
    add_executable(${layer}_linkcheck ${CMAKE_SOURCE_DIR}/cmake/LayerLinkCheck.cpp ${_objs})
    target_link_libraries(${layer}_linkcheck PRIVATE ${L_LIBS})
    target_link_options(${layer}_linkcheck PRIVATE -Wl,--no-undefined)
    set_target_properties(${layer}_linkcheck PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layercheck)
endfunction()

macro(pellix_add_subfolders parent)
    file(GLOB _subs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${parent}/*)
    foreach(_sub ${_subs})
        if(IS_DIRECTORY ${_sub} AND EXISTS ${_sub}/CMakeLists.txt)
            add_subdirectory(${_sub})
        endif()
    endforeach()
endmacro()
