# Installation of the programs, their man pages and documentation, and the
# Debian package that CPack makes of them (cmake --workflow --preset package).
# Included at the end of the root CMakeLists, once every program is defined.
include(GNUInstallDirs)

if(WIN32)
    # Windows: a zip that unpacks into one folder holding the four programs,
    # the README, the format document and the JSON schema, ready to run from
    # there.
    install(TARGETS tessaport tessamend tessadump tessapack RUNTIME DESTINATION .)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/format.md
            ${PROJECT_SOURCE_DIR}/docs/tessa.schema.json DESTINATION .)
    # The man pages are still made (and checked by the tests), not shipped.
    add_subdirectory(${PROJECT_SOURCE_DIR}/docs ${PROJECT_BINARY_DIR}/docs)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_NAME tessa)
    set(CPACK_PACKAGE_VENDOR "The tessa developers")
    set(CPACK_PACKAGE_FILE_NAME tessa-${PROJECT_VERSION}-windows-x86_64)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
    set(CPACK_STRIP_FILES ON)
    include(CPack)
    return()
endif()

install(TARGETS tessaport tessamend tessadump tessapack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

add_subdirectory(${PROJECT_SOURCE_DIR}/docs ${PROJECT_BINARY_DIR}/docs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessa)
set(CPACK_PACKAGE_VENDOR "The tessa developers")
set(CPACK_PACKAGE_CONTACT "The tessa developers <tessa@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "converts cheats files into codes files and fixes their checksums")
set(CPACK_PACKAGE_DESCRIPTION [[
tessaport converts a cheats file (named groups of named cheats, each a list
of code lines, with wide-character names) into a codes file with ASCII names
behind a checksummed header. tessamend verifies the checksum of a codes file
and corrects it in place. tessadump prints the tree of either file as text
or JSON, and tessapack builds either file back from that JSON.]])
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
