# The part of the MinGW-w64 toolchain files that both targets share; the file
# that includes it sets OVA_MINGW_TRIPLE, CMAKE_SYSTEM_PROCESSOR and
# OVA_WINE_NAMES (the Wine loaders that run its binaries) first.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${OVA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OVA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OVA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${OVA_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${OVA_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
find_program(CMAKE_OBJDUMP ${OVA_MINGW_TRIPLE}-objdump)

# Headers and libraries of the target only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${OVA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The GCC runtime, the C++ library and winpthread are linked statically into
# every executable and DLL, so that nothing needs a MinGW DLL beside it: the
# module imports only system DLLs and the host platform's libraries.
# `-static` makes the linker take libwinpthread.a over its import library; the
# system DLLs are reached through import libraries all the same.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${CMAKE_EXE_LINKER_FLAGS_INIT}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${CMAKE_EXE_LINKER_FLAGS_INIT}")

# ctest and GoogleTest's test discovery run the Windows binaries through Wine.
find_program(OVA_WINE NAMES ${OVA_WINE_NAMES} PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
if(OVA_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${OVA_WINE})
endif()
