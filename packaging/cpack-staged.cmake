# Run by cpack once the project is installed into its staging directory: the build
# directory's install_manifest.txt becomes again what it was before (cpack-start.cmake),
# or goes where there was none.
if(EXISTS "${CPACK_ROST_MANIFEST}.kept")
  file(RENAME "${CPACK_ROST_MANIFEST}.kept" "${CPACK_ROST_MANIFEST}")
else()
  file(REMOVE "${CPACK_ROST_MANIFEST}")
endif()
