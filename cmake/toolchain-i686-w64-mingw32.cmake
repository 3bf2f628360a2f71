# SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
# SPDX-License-Identifier: MIT
# Cross build for 32-bit Windows with Debian's MinGW-w64 (i686). The posix
# thread-model compilers are used: GoogleTest needs std::mutex and std::thread,
# which the win32 model lacks. Tests run through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TESK_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TESK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TESK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TESK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the test executables through Wine.
find_program(TESK_WINE wine)
if(TESK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TESK_WINE})
endif()
