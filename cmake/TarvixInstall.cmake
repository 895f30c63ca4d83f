# Installing on Linux: what `cmake --install` (and `make install`) puts
# where, the libraries' sonames, the pkg-config file and the CMake package.
#
# Components, which the Debian packages follow (cmake/TarvixPackaging.cmake):
#   runtime      libtarvcalt.so.0 and libtarvclnt.so.0
#   development  the headers, the libraries' link names, tarvcalt.pc, the
#                CMake package, tarvcalt(3) and a page for each export
#   shell        tarvsh and tarvsh(1)
#   license      LICENSE in the documentation folder (not packaged: each
#                Debian package has its copyright file instead)
#
# The manual pages are installed compressed, and every export has a page
# of its own name, a link to tarvcalt(3), so that `man tarvexec` finds it.
# `cmake --install --strip` (make install) also takes out the sections that
# only name the compiler (.comment, .note), as Debian's packaging does.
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
              ${CMAKE_SOURCE_DIR}/include/tarvarea.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT license)

# Manual pages, compressed as Debian wants them (gzip -9, no name or time
# stamp in the file, so that a build gives the same bytes every time).
find_program(TARV_GZIP gzip REQUIRED)
set(TARV_MAN_DIR ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${TARV_MAN_DIR})
set(tarv_man_outputs)
# tarv_man_page(SOURCE): SOURCE compressed to build/man/NAME.gz.
function(tarv_man_page source)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${TARV_MAN_DIR}/${name}.gz
    COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${TARV_GZIP} ${source} ${TARV_MAN_DIR}/${name}.gz
    DEPENDS ${source}
    COMMENT "Manual page ${name}.gz"
    VERBATIM)
  set(tarv_man_outputs ${tarv_man_outputs} ${TARV_MAN_DIR}/${name}.gz PARENT_SCOPE)
endfunction()

# The exports' pages are links to tarvcalt(3), whose NAME section lists
# them all.
set(TARV_EXPORTS tarvexec tarvdbs tarvgetfield tarvgetcolumnname tarvquerytomem
    tarvquerytomemdelim tarvlasterror tarvregisterfuncs)
tarv_man_page(${CMAKE_SOURCE_DIR}/doc/tarvcalt.3)
set(tarv_man3_links)
foreach(export ${TARV_EXPORTS})
  add_custom_command(OUTPUT ${TARV_MAN_DIR}/${export}.3.gz
    COMMAND ${CMAKE_COMMAND} -E create_symlink tarvcalt.3.gz ${TARV_MAN_DIR}/${export}.3.gz
    VERBATIM)
  list(APPEND tarv_man3_links ${TARV_MAN_DIR}/${export}.3.gz)
endforeach()
install(FILES ${TARV_MAN_DIR}/tarvcalt.3.gz ${tarv_man3_links}
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
  COMPONENT development)

# install/strip: after CMake's strip, the compiler's .comment and .note
# sections out of each FILE (relative to the prefix), as Debian's own
# packaging strips.
find_program(TARV_OBJCOPY NAMES objcopy ${CMAKE_OBJCOPY} REQUIRED)
function(tarv_strip_sections component)
  set(files "${ARGN}")
  string(CONFIGURE [==[
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(f @files@)
        if(IS_ABSOLUTE "${f}")
          set(p "$ENV{DESTDIR}${f}")
        else()
          set(p "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${f}")
        endif()
        execute_process(COMMAND "@TARV_OBJCOPY@" --remove-section=.comment
                        --remove-section=.note "${p}" RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
          message(FATAL_ERROR "objcopy could not strip ${p}")
        endif()
      endforeach()
    endif()]==] code @ONLY)
  install(CODE "${code}" COMPONENT ${component})
endfunction()
tarv_strip_sections(runtime ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:tarvcalt>
                            ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:tarvclnt>)

if(TARGET tarvsh)
  install(TARGETS tarvsh RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT shell)
  tarv_strip_sections(shell ${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:tarvsh>)
  # The shell's man page is written beside its sources.
  if(EXISTS ${CMAKE_SOURCE_DIR}/tools/tarvsh/tarvsh.1)
    tarv_man_page(${CMAKE_SOURCE_DIR}/tools/tarvsh/tarvsh.1)
    install(FILES ${TARV_MAN_DIR}/tarvsh.1.gz
      DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
      COMPONENT shell)
  endif()
endif()
add_custom_target(man_pages ALL DEPENDS ${tarv_man_outputs} ${tarv_man3_links})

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
