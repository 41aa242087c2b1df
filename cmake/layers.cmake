# The layers of the programs, lowest first:
#
#   tessa_platform   common/platform/: the one target that includes and links
#                    the operating system (with tessa_entry, the programs'
#                    main())
#   tessa_common     common/: the formats, the walks, the checksum, the byte
#                    streams, the error messages and the command line
#   tessa_<folder>   one library per program, under its thin main.cpp
#                    (cmake/programs.txt: tessa_converter under tessaport...)
#
# Each layer links the one below it, and only the platform layer links a
# system library (the thread library). The linker alone cannot hold the
# others to that: the C library, and on Windows kernel32, come with every
# program whatever its targets link. So what the compiler made of the layers
# above the platform is checked here once they are built: the build (target
# tessa_layers, part of ALL) fails when one of their objects calls the
# system itself (cmake/check_layers.cmake). Included at the end of the root
# CMakeLists, once every target exists.
set(TESSA_LAYERS_ABOVE_PLATFORM tessa_common ${TESSA_PROGRAM_LIBRARIES})

# The symbol lister: an Emscripten build's objects are WebAssembly, which
# only LLVM's reads.
if(EMSCRIPTEN)
    find_program(TESSA_NM NAMES llvm-nm emnm)
else()
    set(TESSA_NM "${CMAKE_NM}")
endif()
if(NOT TESSA_NM)
    message(STATUS "Layers: no nm for this toolchain, the layers are not checked")
    return()
endif()

# What standard C++ itself needs of the C library, compiled as the layers are.
add_library(tessa_layers_baseline OBJECT ${PROJECT_SOURCE_DIR}/cmake/layers_baseline.cpp)
target_link_libraries(tessa_layers_baseline PRIVATE tessa_platform tessa_warnings)

# The layers and programs this configuration has (tessapack is left out
# without its JSON library, for instance): each library's archive, and each
# program's own objects (its main.cpp; main() itself is the platform's).
set(tessa_layer_args "")
set(tessa_layer_targets "")
set(tessa_project_archives "$<TARGET_FILE:tessa_platform>")
foreach(layer IN LISTS TESSA_LAYERS_ABOVE_PLATFORM)
    if(NOT TARGET ${layer})
        continue()
    endif()
    list(APPEND tessa_layer_args "${layer}=$<TARGET_FILE:${layer}>")
    list(APPEND tessa_layer_targets ${layer})
    list(APPEND tessa_project_archives "$<TARGET_FILE:${layer}>")
endforeach()
foreach(program IN LISTS TESSA_PROGRAMS)
    if(NOT TARGET ${program})
        continue()
    endif()
    list(APPEND tessa_layer_args "${program}=$<JOIN:$<TARGET_OBJECTS:${program}>,|>")
    list(APPEND tessa_layer_targets ${program})
endforeach()

set(tessa_layers_stamp ${PROJECT_BINARY_DIR}/layers.checked)
add_custom_command(OUTPUT ${tessa_layers_stamp}
    COMMAND ${CMAKE_COMMAND} "-DNM=${TESSA_NM}"
            "-DBASELINE=$<TARGET_OBJECTS:tessa_layers_baseline>"
            "-DPROJECT_ARCHIVES=${tessa_project_archives}"
            "-DLAYERS=${tessa_layer_args}"
            -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${tessa_layers_stamp}
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
            tessa_layers_baseline $<TARGET_OBJECTS:tessa_layers_baseline> tessa_platform
            ${tessa_layer_targets}
    COMMENT "Checking that only common/platform/ calls the operating system"
    VERBATIM)
add_custom_target(tessa_layers ALL DEPENDS ${tessa_layers_stamp})

# The check itself: a library that calls the system is named with its call
# (a check that no longer understood nm would pass everything).
if(TESSA_BUILD_TESTS)
    add_library(tessa_layers_offender STATIC ${PROJECT_SOURCE_DIR}/tests/layers_offender.cpp)
    target_link_libraries(tessa_layers_offender PRIVATE tessa_warnings)
    add_test(NAME layers_check_names_a_system_call
             COMMAND ${CMAKE_COMMAND} "-DNM=${TESSA_NM}"
                     "-DBASELINE=$<TARGET_OBJECTS:tessa_layers_baseline>"
                     "-DPROJECT_ARCHIVES=${tessa_project_archives}"
                     "-DLAYERS=tessa_layers_offender=$<TARGET_FILE:tessa_layers_offender>"
                     -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake)
    set_tests_properties(layers_check_names_a_system_call PROPERTIES
        TIMEOUT ${TESSA_TEST_TIMEOUT}
        PASS_REGULAR_EXPRESSION
        "tessa_layers_offender \\(layers_offender\\.cpp\\.o(bj)?\\) calls (__imp_)?(getpid|GetCurrentProcessId)\n")
endif()
