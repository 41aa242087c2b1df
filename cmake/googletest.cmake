# GoogleTest for the tests: the installed package on a native build; in a
# cross build, compiled for the target from the sources Debian ships in
# /usr/src/googletest (the package `googletest`), since the target has no
# packaged GoogleTest. Either way the targets are GTest::gtest and
# GTest::gtest_main.
if(CMAKE_CROSSCOMPILING)
    set(TESSA_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
        "GoogleTest sources to build for the target in a cross build")
    if(NOT EXISTS ${TESSA_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
        message(FATAL_ERROR "Cross build: no GoogleTest sources in ${TESSA_GOOGLETEST_SOURCE_DIR}"
                            " (install the googletest package)")
    endif()
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    add_subdirectory(${TESSA_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest
                     EXCLUDE_FROM_ALL SYSTEM)
    # Built like the test programs (tests/CMakeLists.txt: tessa_test_build).
    foreach(target gtest gtest_main)
        target_compile_options(${target} PRIVATE
                               $<TARGET_PROPERTY:tessa_test_build,INTERFACE_COMPILE_OPTIONS>)
    endforeach()
    if(NOT TARGET GTest::gtest)
        add_library(GTest::gtest ALIAS gtest)
        add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
else()
    find_package(GTest REQUIRED)
endif()
