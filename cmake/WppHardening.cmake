# Release builds (and so the package) get the hardening flags Debian builds its own packages
# with: what dpkg-buildflags gives for hardening=+all (fortified functions, stack protector,
# format checks, read-only relocations bound at start). Optimisation and debug flags stay the
# build type's own. dpkg-buildflags knows no MinGW: the Windows build goes without.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT WIN32)
    set(wpp_harden_default ON)
else()
    set(wpp_harden_default OFF)
endif()
option(WPP_HARDEN "Build with Debian's hardening flags (dpkg-buildflags)" ${wpp_harden_default})

if(WPP_HARDEN AND WIN32)
    message(FATAL_ERROR "WPP_HARDEN uses Debian's flags for Linux; the Windows build has none")
endif()
if(WPP_HARDEN)
    find_program(DPKG_BUILDFLAGS dpkg-buildflags)
    if(NOT DPKG_BUILDFLAGS)
        message(FATAL_ERROR "WPP_HARDEN needs dpkg-buildflags (package dpkg-dev); "
            "configure with -DWPP_HARDEN=OFF to build without hardening")
    endif()
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${DPKG_BUILDFLAGS} --get ${kind}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(flags UNIX_COMMAND "${flags}")
        list(FILTER flags EXCLUDE REGEX "^(-g.*|-O.*|-ffile-prefix-map=.*)$")
        if(kind STREQUAL "LDFLAGS")
            add_link_options(${flags})
        else()
            add_compile_options(${flags})
        endif()
        message(STATUS "Hardening ${kind}: ${flags}")
    endforeach()
endif()
