# Cross build for 32-bit Windows (i686) with the MinGW-w64 toolchain: the
# target on which OvaDecodeInfo has the host's 32-bit offsets. Its tests run
# under a 32-bit Wine (wine32), where one is installed.
# Usage: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake ...
set(CMAKE_SYSTEM_PROCESSOR x86)
set(OVA_MINGW_TRIPLE i686-w64-mingw32)
set(OVA_WINE_NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/MinGWToolchain.cmake)
