# Debian packages with CPack (`make deb`, which runs `cpack -G DEB` in its
# Release tree build-deb/): one package per install component of
# cmake/TarvixInstall.cmake.
#
#   libtarvcalt0     libtarvcalt.so.0 and libtarvclnt.so.0
#   libtarvcalt-dev  headers, link names, tarvcalt.pc, the CMake package,
#                    tarvcalt(3); depends on libtarvcalt0 of its version
#   tarvsh           the shell and tarvsh(1); depends on libtarvcalt0
#
# The dependencies on Debian's libraries (libsqlite3-0, libpq5, libodbc2,
# libedit2, libc6 ...) come from dpkg-shlibdeps, which reads what each
# program and library is linked with, so they follow the engines that the
# build has.  An engine that is built in but loads its library only when
# it runs would escape that; those are named here as well.
#
# `make deb` builds them from a Release tree configured for /usr, so the
# libraries and tarvcalt.pc lie in Debian's multiarch folder
# (/usr/lib/x86_64-linux-gnu).  What Debian's policy asks beyond CPack
# (copyright, changelog, symbols file, ldconfig trigger) scripts/deb-finish.sh
# adds once CPack is done, from LICENSE and cmake/debian/.
set(TARV_PACKAGE_MAINTAINER "Tarvix maintainers <maintainers@tarvix.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvix)
set(CPACK_PACKAGE_VENDOR Tarvix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TARV_PACKAGE_MAINTAINER}")
# No CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put that one synopsis
# in front of every package's own description below.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_COMPONENTS_ALL runtime development shell)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_SHELL_DEPENDS runtime)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The library package gets a shlibs file, so that packages built on it get
# their dependency on it from dpkg-shlibdeps (and CPack adds ldconfig to
# its maintainer scripts).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# tarvsh links libtarvclnt.so.0, which dpkg-shlibdeps looks for where the
# build writes it; being no other package's, it adds no dependency there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})

set(CPACK_DEBIAN_PACKAGE_SOURCE tarvix)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/TarvixDebFinish.cmake)
set(CPACK_TARV_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Descriptions: the first line is the synopsis, the others the extended
# description (CPack indents them as the control file wants).
set(tarv_what_it_is
"Tarvix gives a host program that keeps its own named variables a
string-command interface to a relational database: the host passes
commands such as START USING DATABASE, PREPARE, OPEN, FETCH ... INTO and
COMMIT to one function, and the library reads and writes the host's
variables through two callbacks.  It reaches SQLite files, PostgreSQL
servers and any database with an ODBC driver.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtarvcalt${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"string-command database interface library for hosts with named variables
${tarv_what_it_is}

This package holds the shared library libtarvcalt and the client library
libtarvclnt beneath it, which carries out the database work.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtarvcalt-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
"string-command database interface library - development files
${tarv_what_it_is}

This package holds what a host is built with: the headers tarvcalt.h,
tarvclnt.h and tarvarea.h, the link names of the libraries, the pkg-config file
tarvcalt.pc, the CMake package Tarvcalt, and the manual page tarvcalt(3)
with a page for each export.")
set(CPACK_DEBIAN_SHELL_PACKAGE_NAME tarvsh)
set(CPACK_DEBIAN_SHELL_PACKAGE_SECTION database)
set(CPACK_DEBIAN_SHELL_DESCRIPTION
"shell for the Tarvix string-command database interface
${tarv_what_it_is}

tarvsh is a host program to type at: it keeps named variables, passes the
commands of the language to the library and runs plain SQL itself, prints
query results as tables, CSV or tab-separated text, exports and imports
delimited files, and stops a running statement on Ctrl-C.")

# Engines that load their library at run time instead of linking it.
# TARV_PACKAGE_POSTGRES and TARV_PACKAGE_ODBC tell the package test which
# engines are built, and so which dependencies to expect.
set(tarv_loaded_deps)
# (The engines' definitions and libraries are those of tarvclnt's objects.)
get_target_property(tarv_clnt_defs tarvclnt_obj COMPILE_DEFINITIONS)
get_target_property(tarv_clnt_libs tarvclnt_obj LINK_LIBRARIES)
set(TARV_PACKAGE_POSTGRES OFF)
if("${tarv_clnt_defs}" MATCHES "POSTGRES")
  set(TARV_PACKAGE_POSTGRES ON)
endif()
set(TARV_PACKAGE_ODBC OFF)
if("${tarv_clnt_defs}" MATCHES "ODBC")
  set(TARV_PACKAGE_ODBC ON)
  if(NOT "${tarv_clnt_libs}" MATCHES "[Oo][Dd][Bb][Cc]")
    list(APPEND tarv_loaded_deps libodbc2)
  endif()
endif()
if(tarv_loaded_deps)
  string(REPLACE ";" ", " CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${tarv_loaded_deps}")
endif()

include(CPack)
