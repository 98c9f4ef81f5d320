# Cross-compiling for 64-bit Windows with Debian's mingw-w64 against the toolchain that
# scripts/setup-windows builds. Pass -DVENDREL_WINDOWS_TOOLCHAIN=<folder it printed>.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VENDREL_MINGW x86_64-w64-mingw32)
# The posix thread model: std::thread and std::async need it.
set(CMAKE_C_COMPILER ${VENDREL_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VENDREL_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VENDREL_MINGW}-windres)

if(NOT VENDREL_WINDOWS_TOOLCHAIN)
  set(VENDREL_WINDOWS_TOOLCHAIN $ENV{VENDREL_WINDOWS_TOOLCHAIN})
endif()
if(NOT VENDREL_WINDOWS_TOOLCHAIN OR NOT EXISTS ${VENDREL_WINDOWS_TOOLCHAIN}/ready)
  message(FATAL_ERROR "VENDREL_WINDOWS_TOOLCHAIN must name a folder made by scripts/setup-windows")
endif()
# Try-compiles see the same toolchain folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VENDREL_WINDOWS_TOOLCHAIN)

set(CMAKE_FIND_ROOT_PATH
  ${VENDREL_WINDOWS_TOOLCHAIN}/qt ${VENDREL_WINDOWS_TOOLCHAIN}/openssl ${VENDREL_WINDOWS_TOOLCHAIN}/sqlite
  ${VENDREL_WINDOWS_TOOLCHAIN}/httplib /usr/${VENDREL_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(Qt5_DIR ${VENDREL_WINDOWS_TOOLCHAIN}/qt/lib/cmake/Qt5)
# lrelease and lupdate run on the build machine; their output is the same for every platform.
set(Qt5LinguistTools_DIR /usr/lib/x86_64-linux-gnu/cmake/Qt5LinguistTools)
set(OPENSSL_ROOT_DIR ${VENDREL_WINDOWS_TOOLCHAIN}/openssl)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ENV{PKG_CONFIG_LIBDIR} ${VENDREL_WINDOWS_TOOLCHAIN}/httplib)
set(ENV{PKG_CONFIG_PATH} "")

# One self-contained .exe each: no mingw runtime DLL beside it, zlib linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)

# ctest runs the .exe files through Wine; scripts/test-windows provides the prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-exec ${CMAKE_BINARY_DIR}/wineprefix)
