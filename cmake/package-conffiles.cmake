# Run by CPack after the install into its staging directory, before the package is made: adds
# the files that live under /etc, which an install under a prefix never writes.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
# With one package per component, each package's root is its component's own directory there:
# the conffile belongs to boardmon's.
set(boardmon_package_root ${CPACK_TEMPORARY_INSTALL_DIRECTORY})
if(CPACK_DEB_COMPONENT_INSTALL)
  string(APPEND boardmon_package_root /boardmon)
endif()
# file(COPY), not file(INSTALL): the staging directory is already the package's root, and
# CPack's DESTDIR would be put in front of it a second time.
file(COPY ${CPACK_BOARDMON_CONFFILE}
     DESTINATION ${boardmon_package_root}/etc/boardmon
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                           WORLD_READ WORLD_EXECUTE)
