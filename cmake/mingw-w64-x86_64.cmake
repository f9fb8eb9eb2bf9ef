# Cross-compiling the Windows x64 executable with Debian's mingw-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Boost and nlohmann/json are header-only Debian packages installed for the
# host; expose just those two trees to the cross compiler (never all of
# /usr/include, which holds glibc's headers).
set(ORL_CROSS_INCLUDE "${CMAKE_BINARY_DIR}/cross-include")
file(MAKE_DIRECTORY "${ORL_CROSS_INCLUDE}")
foreach(dir boost nlohmann)
  if(NOT EXISTS "${ORL_CROSS_INCLUDE}/${dir}")
    file(CREATE_LINK "/usr/include/${dir}" "${ORL_CROSS_INCLUDE}/${dir}" SYMBOLIC)
  endif()
endforeach()
include_directories(SYSTEM "${ORL_CROSS_INCLUDE}")

# Tests built for Windows run under Wine.
find_program(ORL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(ORL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ORL_WINE}")
endif()
