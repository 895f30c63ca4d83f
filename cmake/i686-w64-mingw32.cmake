# Cross-compiles for 32-bit Windows with Debian's mingw-w64 i686 compiler
# (the win32 thread variant when both are installed) and runs the
# resulting programs under Wine:
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TARV_MINGW i686-w64-mingw32)
find_program(TARV_MINGW_GCC NAMES ${TARV_MINGW}-gcc-win32 ${TARV_MINGW}-gcc REQUIRED)
find_program(TARV_MINGW_GXX NAMES ${TARV_MINGW}-g++-win32 ${TARV_MINGW}-g++ REQUIRED)
set(CMAKE_C_COMPILER ${TARV_MINGW_GCC})
set(CMAKE_CXX_COMPILER ${TARV_MINGW_GXX})
set(CMAKE_RC_COMPILER ${TARV_MINGW}-windres)
find_program(TARV_MINGW_OBJDUMP NAMES ${TARV_MINGW}-objdump REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${TARV_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config looks only at the target's libraries (none: no libpq here).
set(ENV{PKG_CONFIG_LIBDIR} /usr/${TARV_MINGW}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Programs built here (the test host) run under Wine, in a prefix of the
# build tree; CTest uses this for every test of a built executable.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
