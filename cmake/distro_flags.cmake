# The hardening the distribution builds its own packages with: what dpkg-buildflags gives
# with every hardening feature on (fortify, stack protector, format checks, relro with
# bindnow, PIE), for every binary of the tree, so the packaged program and its web-process
# module are built as Debian builds a package. Optimisation and debug information stay the
# build type's, and source paths stay whole (the build's own tree, for the debugger). Left
# out under the sanitizers and the fuzzer, which bring instrumentation of their own, and on
# a machine without dpkg-buildflags.
option(VELMOR_DISTRO_FLAGS "build with the distribution's hardening flags (dpkg-buildflags)" ON)
if(NOT VELMOR_DISTRO_FLAGS OR VELMOR_SANITIZE OR VELMOR_FUZZ)
  return()
endif()
find_program(VELMOR_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT VELMOR_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found: built without the distribution's hardening flags")
  return()
endif()

function(velmor_distro_flags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${VELMOR_DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-O|^-g|^-ffile-prefix-map=|^-fdebug-prefix-map=")
  # Fortified functions need the optimiser; an unoptimised build would only be warned.
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    list(FILTER flags EXCLUDE REGEX "^-D_FORTIFY_SOURCE=")
  endif()
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

velmor_distro_flags(CPPFLAGS cppflags)
velmor_distro_flags(CFLAGS cflags)
velmor_distro_flags(CXXFLAGS cxxflags)
velmor_distro_flags(LDFLAGS ldflags)
foreach(flag IN LISTS cppflags)
  add_compile_options(${flag})
endforeach()
foreach(flag IN LISTS cflags)
  add_compile_options($<$<COMPILE_LANGUAGE:C>:${flag}>)
endforeach()
foreach(flag IN LISTS cxxflags)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
endforeach()
add_link_options(${ldflags})

# PIE, which dpkg-buildflags leaves to the compiler's default on most architectures: asked
# for here whatever the default.
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
message(STATUS "distribution hardening: ${cppflags} ${cxxflags} ${ldflags} PIE")
