# The zip for Windows developers (`make dist-win32`), made in the Windows
# tree with every build of it: build-win32/tarvix-VERSION-win32.zip holds
#
#   bin/tarvcalt.dll, bin/tarvclnt.dll   the two DLLs (runtime linked in,
#                                        debugging sections left out)
#   include/tarvcalt.h                   the host's header
#   lib/libtarvcalt.dll.a                import library for MinGW (ld)
#   lib/tarvcalt.lib                     import library for Microsoft's
#                                        linker, made by dlltool from the .def
#   lib/tarvcalt.def                     the export table
#   README.txt                           how a host links against them, and
#                                        reaches PostgreSQL and MariaDB
#                                        through ODBC
#   LICENSE.txt                          the licence (LICENSE)
#
# Both import libraries name every export under all four of its names, so
# a host's __stdcall references (__imp__tarvexec@4) resolve to the DLL's
# tarvexec@4.
find_program(TARV_MINGW_DLLTOOL NAMES ${TARV_MINGW}-dlltool REQUIRED)
find_program(TARV_MINGW_STRIP NAMES ${TARV_MINGW}-strip REQUIRED)

set(TARV_DIST_NAME tarvix-${PROJECT_VERSION}-win32)
set(TARV_DIST_DIR ${CMAKE_BINARY_DIR}/dist/${TARV_DIST_NAME})
set(TARV_DIST_ZIP ${CMAKE_BINARY_DIR}/${TARV_DIST_NAME}.zip)

add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/tarvcalt.lib
  COMMAND ${TARV_MINGW_DLLTOOL} --input-def ${CMAKE_SOURCE_DIR}/api/tarvcalt.def
          --dllname tarvcalt.dll --output-lib ${CMAKE_BINARY_DIR}/tarvcalt.lib
  DEPENDS ${CMAKE_SOURCE_DIR}/api/tarvcalt.def
  COMMENT "Import library tarvcalt.lib from api/tarvcalt.def")

configure_file(${CMAKE_CURRENT_LIST_DIR}/dist-win32-README.txt.in
               ${CMAKE_BINARY_DIR}/dist/README.txt @ONLY)

add_custom_command(OUTPUT ${TARV_DIST_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TARV_DIST_DIR} ${TARV_DIST_ZIP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TARV_DIST_DIR}/bin ${TARV_DIST_DIR}/include
          ${TARV_DIST_DIR}/lib
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tarvcalt> $<TARGET_FILE:tarvclnt>
          ${TARV_DIST_DIR}/bin/
  COMMAND ${TARV_MINGW_STRIP} --strip-debug ${TARV_DIST_DIR}/bin/tarvcalt.dll
          ${TARV_DIST_DIR}/bin/tarvclnt.dll
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/include/tarvcalt.h ${TARV_DIST_DIR}/include/
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_LINKER_FILE:tarvcalt> ${CMAKE_BINARY_DIR}/tarvcalt.lib
          ${CMAKE_SOURCE_DIR}/api/tarvcalt.def ${TARV_DIST_DIR}/lib/
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/dist/README.txt ${TARV_DIST_DIR}/
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/LICENSE ${TARV_DIST_DIR}/LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/dist
          ${CMAKE_COMMAND} -E tar cf ${TARV_DIST_ZIP} --format=zip ${TARV_DIST_NAME}
  DEPENDS tarvcalt tarvclnt ${CMAKE_BINARY_DIR}/tarvcalt.lib ${CMAKE_BINARY_DIR}/dist/README.txt
          ${CMAKE_SOURCE_DIR}/include/tarvcalt.h ${CMAKE_SOURCE_DIR}/api/tarvcalt.def
          ${CMAKE_SOURCE_DIR}/LICENSE
  COMMENT "Windows zip ${TARV_DIST_NAME}.zip")
add_custom_target(dist_win32 ALL DEPENDS ${TARV_DIST_ZIP})
