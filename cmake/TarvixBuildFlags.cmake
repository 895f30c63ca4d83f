# Compiler and linker flags that are about the shipped binaries rather
# than the code: no path of the build machine inside a binary, and the
# hardening that Debian asks of packaged programs and libraries (the
# flags of its dpkg-buildflags, with immediate binding).
#
# __FILE__, which every assert text holds, names a file from the top of
# the source tree (base/list.cpp), never by the checkout's absolute path.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)

# The sanitizer and fuzzing trees run their own instrumentation, which the
# fortified string functions would stand in front of; the Windows DLLs
# link their runtime statically and take none of this.
set(TARV_HARDEN OFF)
if(NOT WIN32 AND NOT TARV_SANITIZE AND NOT TARV_TSAN AND NOT TARV_FUZZ)
  set(TARV_HARDEN ON)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()

# tarv_harden(TARGET ...): the compile flags for the code of the shipped
# libraries and programs, which the tests link as well, so that what is
# tested is what ships.  The fortified functions need the optimiser: a
# Debug tree gets the stack protector alone.
function(tarv_harden)
  if(NOT TARV_HARDEN)
    return()
  endif()
  foreach(t ${ARGN})
    if(TARGET ${t})
      set_property(TARGET ${t} APPEND PROPERTY COMPILE_OPTIONS
        -fstack-protector-strong -Wformat -Werror=format-security
        $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
        $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
    endif()
  endforeach()
endfunction()
