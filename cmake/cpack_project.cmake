# Read by CPack for each package it makes (CPACK_PROJECT_CONFIG_FILE), with
# CPACK_GENERATOR set to that package's generator: what the Debian package
# carries beyond the installed files.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_TESSA_DEB_EXTRA_DIR)
    set(CPACK_INSTALLED_DIRECTORIES "${CPACK_TESSA_DEB_EXTRA_DIR};.")
endif()
