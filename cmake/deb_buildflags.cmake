# KR_DEB_BUILDFLAGS: build with the flags a Debian package is built with, as
# dpkg-buildflags gives them for the target architecture with every hardening
# feature on (fortify, stack protector, format checks, PIE, relro and now), and
# with no source or build path in what is built, so a rebuild elsewhere gives
# the same bytes. The flags come after CMake's own and so win (-O2 over -O3).
option(KR_DEB_BUILDFLAGS "Build with dpkg-buildflags' flags (hardening=+all) and no build paths" OFF)
if(NOT KR_DEB_HOST_ARCH)
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE KR_DEB_HOST_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(KR_DEB_HOST_ARCH "${KR_DEB_HOST_ARCH}" CACHE STRING "Debian architecture of the built program")

# What DEB_BUILD_MAINT_OPTIONS asks dpkg-buildflags for; "hardening=+all
# optimize=+lto" adds the link-time optimisation flags some distributions give
# every package.
set(KR_DEB_MAINT_OPTIONS "hardening=+all" CACHE STRING "DEB_BUILD_MAINT_OPTIONS for dpkg-buildflags")

if(KR_DEB_BUILDFLAGS)
  find_program(KR_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    # Run in the source tree: its reproducible=+fixfilepath maps that path to ".".
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${KR_DEB_MAINT_OPTIONS}"
              DEB_HOST_ARCH=${KR_DEB_HOST_ARCH} ${KR_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(KR_DEB_${kind} UNIX_COMMAND "${flags}")
  endforeach()
  # GCC tries the last map first: the build tree before the source tree it may sit in.
  add_compile_options(${KR_DEB_CPPFLAGS} ${KR_DEB_CXXFLAGS} -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                      -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
  add_link_options(${KR_DEB_LDFLAGS})
  message(STATUS "dpkg-buildflags for ${KR_DEB_HOST_ARCH}: ${KR_DEB_CPPFLAGS} ${KR_DEB_CXXFLAGS} ${KR_DEB_LDFLAGS}")
endif()
