# Run by cpack before it builds the package: a package whose dependencies are
# guessed would install where the programs cannot run.
find_program(ROST_SHLIBDEPS dpkg-shlibdeps)
if(NOT ROST_SHLIBDEPS)
  message(FATAL_ERROR "The Debian package needs dpkg-shlibdeps for its dependencies: "
                      "install dpkg-dev (apt-get install dpkg-dev)")
endif()
