# The Debian package of the three programs, their manual pages and the examples:
#   cmake --build build --target package      (or: cd build && cpack)
# gives build/rostrim-tools_<version>_<arch>.deb, with the programs stripped.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rostrim-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sort and tidy the member files of a mail server's mailing lists")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "rostrim tidies one list's member file: header block on top, addresses
sorted by lower-cased domain with an on-disk sort, lines without an address
dropped, optional removal of repeats, a .bak backup, and a replacement that
never loses the file. rostgen reads the server's control files and writes
ROSTJOBS.BAT, which runs rostrim over every list; runbat runs that batch file
on this host.")
set(ROST_PACKAGE_CONTACT "ORVA list server tools <root@localhost>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT ${ROST_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The libraries the programs link, read off the programs themselves when the
# Debian tool for it is there; otherwise the two every build needs.
find_program(ROST_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ROST_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()
include(CPack)
