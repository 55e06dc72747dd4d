# Shared by the two MinGW-w64 toolchain files: cross-compiling from Debian
# for Windows with the -posix compilers (std::thread and friends through
# winpthreads), the program and every DLL linked statically against the
# compiler's runtime so that they import Windows system DLLs only.
#
# The including file sets KORVEX_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)

set(CMAKE_C_COMPILER ${KORVEX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVEX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KORVEX_MINGW_TRIPLE}-windres)

# Libraries and headers come from the cross sysroot only; programs (the
# build's own tools) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KORVEX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows 10 and later: the per-monitor DPI functions the window uses
# (GetDpiForWindow, AdjustWindowRectExForDpi, SystemParametersInfoForDpi)
# arrived with it. Wide (UTF-16) Windows functions throughout.
set(korvex_windows_defines
    "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DNTDDI_VERSION=0x0A000000 -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -DNOMINMAX")
set(CMAKE_C_FLAGS_INIT "${korvex_windows_defines}")
set(CMAKE_CXX_FLAGS_INIT "${korvex_windows_defines}")

# libgcc, libstdc++ and winpthreads linked in: nothing of the compiler's
# has to travel with the program or the device library.
set(korvex_static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${korvex_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${korvex_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${korvex_static_runtime}")
