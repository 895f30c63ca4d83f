# Debian packages with CPack (`make deb`, or `cpack -G DEB` in the build
# tree): one package per install component of cmake/TarvixInstall.cmake.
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
set(TARV_PACKAGE_MAINTAINER "Tarvix maintainers <maintainers@tarvix.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvix)
set(CPACK_PACKAGE_VENDOR Tarvix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TARV_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "string-command interface to a relational database for hosts with named variables")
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

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libtarvcalt${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "Tarvix command interface library, and the client library tarvclnt beneath it")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtarvcalt-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Tarvix command interface: headers, pkg-config file, CMake package, tarvcalt(3)")
set(CPACK_DEBIAN_SHELL_PACKAGE_NAME tarvsh)
set(CPACK_DEBIAN_SHELL_PACKAGE_SECTION database)
set(CPACK_COMPONENT_SHELL_DESCRIPTION "tarvsh, a shell that passes its lines to the Tarvix command interface")

# Engines that load their library at run time instead of linking it.
# TARV_PACKAGE_POSTGRES and TARV_PACKAGE_ODBC tell the package test which
# engines are built, and so which dependencies to expect.
set(tarv_loaded_deps)
get_target_property(tarv_clnt_defs tarvclnt COMPILE_DEFINITIONS)
get_target_property(tarv_clnt_libs tarvclnt LINK_LIBRARIES)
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
