# make uninstall: removes what the last `make install` of a tree installed,
# as its installed-files.txt lists it (CMake's install manifest with the
# install's DESTDIR in front), and nothing else:
# a file or link that is no longer there is passed over, and of the
# folders only the project's own (the CMake package's, the documentation's)
# are removed, once empty.  Folders an install shares with the system
# (lib/, share/man/man3 ...) stay.
#
#   cmake -DMANIFEST=build-release/installed-files.txt -P cmake/TarvixUninstall.cmake
if(NOT DEFINED MANIFEST)
  message(FATAL_ERROR "TarvixUninstall: give -DMANIFEST=<tree>/install_manifest.txt")
endif()
if(NOT EXISTS "${MANIFEST}")
  message(STATUS "Nothing to uninstall: no ${MANIFEST} (make install writes it)")
  return()
endif()
file(STRINGS "${MANIFEST}" installed)
set(removed 0)
set(folders)
foreach(f IN LISTS installed)
  if(EXISTS "${f}" OR IS_SYMLINK "${f}")
    if(IS_DIRECTORY "${f}" AND NOT IS_SYMLINK "${f}")
      message(FATAL_ERROR "TarvixUninstall: ${f} is a folder now; not removing it")
    endif()
    file(REMOVE "${f}")
    message(STATUS "Removed: ${f}")
    math(EXPR removed "${removed} + 1")
  endif()
  get_filename_component(dir "${f}" DIRECTORY)
  if(dir MATCHES "/cmake/Tarvcalt$|/doc/tarvix$")
    list(APPEND folders "${dir}")
  endif()
endforeach()
list(REMOVE_DUPLICATES folders)
foreach(dir IN LISTS folders)
  file(GLOB left "${dir}/*")
  if(IS_DIRECTORY "${dir}" AND NOT left)
    file(REMOVE_RECURSE "${dir}")
    message(STATUS "Removed: ${dir}/")
  endif()
endforeach()
file(REMOVE "${MANIFEST}")
message(STATUS "Uninstalled ${removed} files and links")
