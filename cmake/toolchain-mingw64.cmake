# Cross build for 64-bit Windows with the MinGW-w64 toolchain (posix threads
# model, so that std::thread and std::mutex work), tests run under Wine.
# Usage: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake ...
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(OVA_MINGW_TRIPLE x86_64-w64-mingw32)
set(OVA_WINE_NAMES wine64 wine)
include(${CMAKE_CURRENT_LIST_DIR}/MinGWToolchain.cmake)
