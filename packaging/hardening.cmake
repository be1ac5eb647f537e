# The hardening that Debian builds its packages with: fortified libc calls, a stack
# protector, and a relocation table made read-only and bound at start. The tools run
# unattended, often as root, over files that others can write. The flags are those
# of dpkg-buildflags (with every hardening feature) where it is installed, less the
# optimisation and debug flags, which stay the build type's; elsewhere the same set.
# The sanitizer and fuzz builds go without: they instrument the code themselves.
option(ROST_HARDENING "Build with the hardening flags of dpkg-buildflags" ON)
if(NOT ROST_HARDENING OR ROST_SANITIZE OR ROST_FUZZ)
  return()
endif()

find_program(ROST_DPKG_BUILDFLAGS dpkg-buildflags)
if(ROST_DPKG_BUILDFLAGS)
  set(rost_flags)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${ROST_DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(value UNIX_COMMAND "${value}")
    set(rost_flags_${kind} ${value})
  endforeach()
else()
  set(rost_flags_CPPFLAGS -D_FORTIFY_SOURCE=2)
  set(rost_flags_CXXFLAGS -fstack-protector-strong -Wformat -Werror=format-security)
  set(rost_flags_LDFLAGS -Wl,-z,relro -Wl,-z,now)
endif()

foreach(flag ${rost_flags_CPPFLAGS} ${rost_flags_CXXFLAGS})
  if(flag MATCHES "^-O|^-g|^-ffile-prefix-map=")
    continue()
  endif()
  if(flag MATCHES "^-D_FORTIFY_SOURCE")
    # Fortified calls need an optimised build; without one the compiler warns.
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
  else()
    add_compile_options(${flag})
  endif()
endforeach()
add_link_options(${rost_flags_LDFLAGS})
