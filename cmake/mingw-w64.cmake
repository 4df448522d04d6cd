# Cross-build for 64-bit Windows with the Debian mingw-w64 posix-thread
# compilers (the win32-thread variant has no std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QR_MINGW_TRIPLE}-windres)
# For the Fortran host kit's example (gfortran-mingw-w64).
set(CMAKE_Fortran_COMPILER ${QR_MINGW_TRIPLE}-gfortran-posix)
set(CMAKE_OBJDUMP ${QR_MINGW_TRIPLE}-objdump CACHE FILEPATH "")
set(CMAKE_NM ${QR_MINGW_TRIPLE}-nm CACHE FILEPATH "")

# Appended, so a project built against an installed prefix can add it with
# -DCMAKE_FIND_ROOT_PATH=<prefix>.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${QR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine. The prefix lives in the build tree so a
# build never touches ~/.wine and a clean build starts from a clean prefix.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${CMAKE_CURRENT_LIST_DIR}/wine_run.sh;${CMAKE_BINARY_DIR}/wineprefix")
endif()
