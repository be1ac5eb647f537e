# The Debian package of the three programs, their manual pages and the examples:
#   cmake --build build --parallel --target package      (or: cd build && cpack)
# gives build/rostrim-tools_<version>_<arch>.deb, with the programs stripped, and
# the copyright file and changelog that Debian's policy asks of every package.
set(ROST_PACKAGE_CONTACT "rostrim-tools maintainers <rostrim-tools@example.org>" CACHE STRING
    "Maintainer field of the Debian package and its changelog")

# The copyright file in Debian's machine-readable form, with the licence text of
# LICENSE (less its title and copyright line) as its licence paragraph; the
# changelog with the release of project(). Both are written at configure time.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_lines)
set(ROST_LICENCE_TEXT " Permission is hereby granted")
set(in_text OFF)
foreach(line IN LISTS licence_lines)
  if(line MATCHES "^Permission is hereby granted")
    set(in_text ON)
    set(ROST_LICENCE_TEXT "")
  endif()
  if(NOT in_text)
    continue()
  endif()
  if(line STREQUAL "")
    string(APPEND ROST_LICENCE_TEXT " .\n")
  else()
    string(APPEND ROST_LICENCE_TEXT " ${line}\n")
  endif()
endforeach()
string(STRIP "${ROST_LICENCE_TEXT}" ROST_LICENCE_TEXT)
set(ROST_LICENCE_TEXT " ${ROST_LICENCE_TEXT}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${CMAKE_BINARY_DIR}/doc/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
                   COMMAND gzip -9n -f -k ${CMAKE_BINARY_DIR}/doc/changelog
                   DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog VERBATIM)
add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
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
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/needs-shlibdeps.cmake)
include(CPack)
