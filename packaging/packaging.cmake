# The Debian package of the three programs, their manual pages and the examples:
#   cmake --build build --parallel --target package      (or: cd build && cpack)
# gives build/rostrim-tools_<version>_<arch>.deb, with the programs stripped, and
# the copyright file and changelog that Debian's policy asks of every package.
set(ROST_PACKAGE_CONTACT "rostrim-tools maintainers <rostrim-tools@example.org>" CACHE STRING
    "Maintainer field of the Debian package (debian/control's by default)")

# The copyright file and the changelog are the source package's (debian/), so that
# both packages carry the same; the changelog's release must be project()'s.
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog begins with \"${changelog_head}\", not release "
                      "${PROJECT_VERSION} of project(): add an entry for it (dch -v ${PROJECT_VERSION})")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/doc)
rost_compressed(${PROJECT_SOURCE_DIR}/debian/changelog ${CMAKE_BINARY_DIR}/doc/changelog.gz changelog)
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sort and tidy the member files of a mail server's mailing lists")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "rostrim tidies one list's member file: header block on top, addresses
sorted by lower-cased domain with an on-disk sort, lines without an address
dropped, optional removal of repeats, a .bak backup, and a replacement that
never loses the file. rostgen reads the server's control files and writes
ROSTJOBS.BAT, which runs rostrim over every list; runbat runs that batch file
on this host; rostnight runs both as the nightly job, tries every list and
ends with a dated summary of the lists that failed.")
set(CPACK_PACKAGE_CONTACT ${ROST_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The libraries the programs need, with the least versions, read off the programs
# by dpkg-shlibdeps (package dpkg-dev); without it the package cannot be built.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack-staged.cmake
                            ${CMAKE_CURRENT_LIST_DIR}/needs-shlibdeps.cmake)
# Reproducible file times, and the build directory's install manifest left alone.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-start.cmake)
set(CPACK_ROST_CHANGELOG ${PROJECT_SOURCE_DIR}/debian/changelog)
set(CPACK_ROST_MANIFEST ${CMAKE_BINARY_DIR}/install_manifest.txt)
include(CPack)
