# Installation of the programs, their man pages and documentation, and the
# packages CPack makes of them: on Linux a Debian package and a .tar.gz of
# the same tree, on Windows a zip (scripts/dist builds and checks them all).
# Included at the end of the root CMakeLists, once every program is defined.
# Every name and version below comes from project() in the root CMakeLists.
include(GNUInstallDirs)

# The programs this configuration has (tessapack is left out without its
# JSON library).
set(tessa_programs "")
foreach(program IN LISTS TESSA_PROGRAMS)
    if(TARGET ${program})
        list(APPEND tessa_programs ${program})
    endif()
endforeach()
set(TESSA_MAINTAINER "The tessa developers <tessa@example.org>")
# The browser page, when cmake --workflow --preset web has built it: shipped
# beside the programs (scripts/dist builds it first).
set(TESSA_WEB_PAGE "${PROJECT_SOURCE_DIR}/build/web/tessa.html" CACHE FILEPATH
    "The built browser page, installed with the documentation when it exists")

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The tessa developers")
set(CPACK_STRIP_FILES ON)

if(WIN32)
    # Windows: a zip that unpacks into one folder holding the programs,
    # the page, the README, the changes, the format document and the JSON
    # schema, ready to run from there.
    install(TARGETS ${tessa_programs} RUNTIME DESTINATION .)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
            ${PROJECT_SOURCE_DIR}/docs/format.md ${PROJECT_SOURCE_DIR}/docs/tessa.schema.json
            DESTINATION .)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/copyright DESTINATION . RENAME COPYRIGHT.txt)
    install(FILES "${TESSA_WEB_PAGE}" DESTINATION . OPTIONAL)
    # The man pages are still made (and checked by the tests), not shipped.
    add_subdirectory(${PROJECT_SOURCE_DIR}/docs ${PROJECT_BINARY_DIR}/docs)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-windows-x86_64)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
    include(CPack)
    return()
endif()

install(TARGETS ${tessa_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${TESSA_WEB_PAGE}" DESTINATION ${CMAKE_INSTALL_DOCDIR} OPTIONAL)
add_subdirectory(${PROJECT_SOURCE_DIR}/docs ${PROJECT_BINARY_DIR}/docs)

# The Debian architecture and the processor in the archive's name, from the
# target's processor (a cross build's, not the host's).
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" tessa_processor)
if(tessa_processor MATCHES "^(x86_64|amd64)$")
    set(tessa_processor x86_64)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
elseif(tessa_processor MATCHES "^(aarch64|arm64)$")
    set(tessa_processor aarch64)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(tessa_processor STREQUAL "s390x")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE s390x)
endif()

# cmake --workflow --preset package: the Debian package of this build;
# scripts/dist adds the .tar.gz (TGZ) of the same files.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-linux-${tessa_processor})
set(CPACK_PACKAGE_CONTACT "${TESSA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "converts cheats files into codes files and fixes their checksums")
set(CPACK_PACKAGE_DESCRIPTION [[
tessaport converts a cheats file (named groups of named cheats, each a list
of code lines, with wide-character names) into a codes file with ASCII names
behind a checksummed header. tessamend verifies the checksum of a codes file
and corrects it in place. tessadump prints the tree of either file as text
or JSON, and tessapack builds either file back from that JSON.]])
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESSA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Static programs depend on nothing. Dynamic ones get their dependencies from
# dpkg-shlibdeps, which knows the host's libraries only.
if(TESSA_STATIC_PROGRAM_OPTIONS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    # lintian takes a static position-independent program for a shared
    # library without the C library among its needs: the package says so.
    set(CPACK_TESSA_DEB_EXTRA_DIR ${PROJECT_BINARY_DIR}/deb-extra)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/tessa.lintian-overrides
                   ${CPACK_TESSA_DEB_EXTRA_DIR}/usr/share/lintian/overrides/tessa COPYONLY)
    set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_project.cmake)
elseif(CMAKE_CROSSCOMPILING)
    message(WARNING "The Debian package of this cross build has dynamic programs "
                    "and no dependencies: dpkg-shlibdeps cannot see the target's libraries")
else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
