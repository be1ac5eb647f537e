# Read by cpack before it installs the project into its staging directory.

# The package's file times are the release's date in debian/changelog, as
# dpkg-buildpackage gives them, so that two builds of one release give the same
# bytes; a SOURCE_DATE_EPOCH already set is kept.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_ROST_CHANGELOG}" -STimestamp
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed
                  ERROR_QUIET)
  if(failed STREQUAL "0")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  endif()
endif()

# The staging install writes the build directory's install_manifest.txt anew, with
# the package's /usr paths: a "cmake --install" of this build directory would then
# be removed (xargs rm < install_manifest.txt) by deleting the package's files. The
# manifest is kept aside here and put back once staged (cpack-staged.cmake).
file(REMOVE "${CPACK_ROST_MANIFEST}.kept")
if(EXISTS "${CPACK_ROST_MANIFEST}")
  file(RENAME "${CPACK_ROST_MANIFEST}" "${CPACK_ROST_MANIFEST}.kept")
endif()
