# Cross-compiles for 64-bit (x86_64) Windows with the MinGW-w64 toolchain. The release
# program is 32-bit (cmake/toolchain-mingw-i686.cmake); this build of the same sources serves
# the Wine run on machines whose kernel cannot execute 32-bit code.
# The compiler with the win32 thread model is preferred: it needs no threading DLL at run time.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(_mingw_prefix x86_64-w64-mingw32)
find_program(_mingw_cxx NAMES ${_mingw_prefix}-g++-win32 ${_mingw_prefix}-g++ REQUIRED)
find_program(_mingw_cc NAMES ${_mingw_prefix}-gcc-win32 ${_mingw_prefix}-gcc REQUIRED)
find_program(_mingw_rc NAMES ${_mingw_prefix}-windres REQUIRED)
set(CMAKE_CXX_COMPILER ${_mingw_cxx})
set(CMAKE_C_COMPILER ${_mingw_cc})
set(CMAKE_RC_COMPILER ${_mingw_rc})

# Headers and libraries come from the target's sysroot only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
