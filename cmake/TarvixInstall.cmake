# Installing on Linux: what `cmake --install` (and `make install`) puts
# where, the libraries' sonames, the pkg-config file and the CMake package.
#
# Components, which the Debian packages follow (cmake/TarvixPackaging.cmake):
#   runtime      libtarvcalt.so.0 and libtarvclnt.so.0
#   development  the headers, the libraries' link names, tarvcalt.pc, the
#                CMake package, tarvcalt(3)
#   shell        tarvsh and tarvsh(1)
#
# A host finds an installed libtarvcalt.so the way it finds libsqlite3 (the
# system's library folders, ldconfig, or LD_LIBRARY_PATH).  The
# pkg-config file and the CMake package find their files relative to where
# they lie, so an install tree may be moved, and `--prefix` given at
# install time holds for them too.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Sonames: libtarvcalt.so.0 -> libtarvcalt.so.0.1.0, the same for tarvclnt.
set_target_properties(tarvcalt tarvclnt PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})

# Installed, libtarvcalt.so finds libtarvclnt.so.0 in its own folder and
# tarvsh finds it in the library folder beside its own, wherever the tree
# is installed: both run paths are relative ($ORIGIN), and CMake drops the
# build tree's when it installs.
set_target_properties(tarvcalt PROPERTIES INSTALL_RPATH "$ORIGIN")
if(TARGET tarvsh AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}"
   AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  file(RELATIVE_PATH tarv_bin_to_lib /p/${CMAKE_INSTALL_BINDIR} /p/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(tarvsh PROPERTIES INSTALL_RPATH "$ORIGIN/${tarv_bin_to_lib}")
endif()

install(TARGETS tarvcalt tarvclnt
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT runtime
          NAMELINK_COMPONENT development)
install(FILES ${CMAKE_SOURCE_DIR}/include/tarvcalt.h ${CMAKE_SOURCE_DIR}/client/tarvclnt.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)
install(FILES ${CMAKE_SOURCE_DIR}/doc/tarvcalt.3
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
  COMPONENT development)

if(TARGET tarvsh)
  install(TARGETS tarvsh RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT shell)
  # The shell's man page is written beside its sources.
  if(EXISTS ${CMAKE_SOURCE_DIR}/tools/tarvsh/tarvsh.1)
    install(FILES ${CMAKE_SOURCE_DIR}/tools/tarvsh/tarvsh.1
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
      COMPONENT shell)
  endif()
endif()

# tarvcalt.pc: the prefix is worked out from the file's own folder.
set(TARV_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  # Folders given as absolute paths stay where they are named.
  set(TARV_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(TARV_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
  set(TARV_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
else()
  file(RELATIVE_PATH pc_up /prefix/${TARV_PKGCONFIG_DIR} /prefix)
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(TARV_PC_PREFIX "\${pcfiledir}/${pc_up}")
  set(TARV_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(TARV_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarvcalt.pc.in
               ${CMAKE_BINARY_DIR}/install/tarvcalt.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/tarvcalt.pc
  DESTINATION ${TARV_PKGCONFIG_DIR}
  COMPONENT development)

# The CMake package: find_package(Tarvcalt) gives Tarvcalt::tarvcalt.
set(TARV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tarvcalt)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TarvcaltConfig.cmake.in
  ${CMAKE_BINARY_DIR}/install/TarvcaltConfig.cmake
  INSTALL_DESTINATION ${TARV_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/TarvcaltConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/TarvcaltConfig.cmake
              ${CMAKE_BINARY_DIR}/install/TarvcaltConfigVersion.cmake
  DESTINATION ${TARV_CMAKE_DIR}
  COMPONENT development)
