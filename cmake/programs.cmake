# The programs, from cmake/programs.txt: each one's name and folder, in the
# file's order. Included by the root CMakeLists before the folders, which
# each make their program with tessa_program(). Whatever deals with every
# program takes them from here: the layers check (cmake/layers.cmake), the
# install rules and packages (cmake/packaging.cmake), the man pages
# (docs/CMakeLists.txt), the tests, and the page's native programs
# (web/CMakeLists.txt); the scripts read cmake/programs.txt themselves.
#
#   TESSA_PROGRAMS           the programs' names: tessaport ...
#   TESSA_PROGRAM_FOLDERS    their folders, in the same order: converter ...
#   TESSA_PROGRAM_LIBRARIES  their libraries, tessa_<folder>: tessa_converter ...
#
# A program left out of a configuration (tessapack without its JSON library)
# is still listed: what needs its target asks whether it exists.
set(tessa_programs_file ${PROJECT_SOURCE_DIR}/cmake/programs.txt)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${tessa_programs_file})
file(STRINGS ${tessa_programs_file} tessa_program_lines REGEX "^[^#]")
set(TESSA_PROGRAMS "")
set(TESSA_PROGRAM_FOLDERS "")
set(TESSA_PROGRAM_LIBRARIES "")
foreach(line IN LISTS tessa_program_lines)
    if(NOT line MATCHES "^([a-z][a-z0-9_]*)[ \t]+([a-z][a-z0-9_]*)[ \t]*$")
        message(FATAL_ERROR "cmake/programs.txt: expected \"<program> <folder>\", found \"${line}\"")
    endif()
    list(APPEND TESSA_PROGRAMS ${CMAKE_MATCH_1})
    list(APPEND TESSA_PROGRAM_FOLDERS ${CMAKE_MATCH_2})
    list(APPEND TESSA_PROGRAM_LIBRARIES tessa_${CMAKE_MATCH_2})
endforeach()

# Every program of the configuration and nothing else, for a build that
# wants only them (the preset dist-windows-x86_64).
add_custom_target(tessa_programs)

# tessa_program(<program> SOURCES <sources...>)
# In a program's folder: the folder's library tessa_<folder>, made of
# SOURCES on tessa_common, and the program, the folder's main.cpp over that
# library and the platform's main() (tessa_entry). <program> must be the
# name cmake/programs.txt gives the folder.
function(tessa_program program)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES")
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    list(FIND TESSA_PROGRAM_FOLDERS ${folder} index)
    if(index LESS 0)
        message(FATAL_ERROR "tessa_program(${program}): ${folder}/ is not in cmake/programs.txt")
    endif()
    list(GET TESSA_PROGRAMS ${index} listed)
    if(NOT program STREQUAL listed)
        message(FATAL_ERROR "tessa_program(${program}): cmake/programs.txt names ${folder}/'s "
                            "program ${listed}")
    endif()
    add_library(tessa_${folder} STATIC ${arg_SOURCES})
    target_link_libraries(tessa_${folder} PUBLIC tessa_common PRIVATE tessa_warnings)
    add_executable(${program} main.cpp)
    target_link_libraries(${program} PRIVATE tessa_${folder} tessa_entry tessa_warnings)
    add_dependencies(tessa_programs ${program})
endfunction()
