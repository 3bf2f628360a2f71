# SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
# SPDX-License-Identifier: MIT
# SQLite for the installer database library, as the target TeskSQLite3.
# By default the system's libsqlite3; for a build that names an amalgamation
# folder (TESK_SQLITE_AMALGAMATION_DIR, holding sqlite3.c and sqlite3.h), the
# amalgamation compiled into the library in its default thread-safe form,
# with the same options on every platform (the native build of it tests the
# SQLite that the DLL ships).
set(TESK_SQLITE_AMALGAMATION_DIR "" CACHE PATH
    "Folder holding sqlite3.c and sqlite3.h to compile in (empty: system SQLite)")

if(TESK_SQLITE_AMALGAMATION_DIR)
  if(NOT EXISTS ${TESK_SQLITE_AMALGAMATION_DIR}/sqlite3.c)
    message(FATAL_ERROR "No sqlite3.c in ${TESK_SQLITE_AMALGAMATION_DIR}; "
      "fetch it with scripts/fetch-sqlite.sh ${TESK_SQLITE_AMALGAMATION_DIR}")
  endif()
  add_library(TeskSQLite3 STATIC ${TESK_SQLITE_AMALGAMATION_DIR}/sqlite3.c)
  target_include_directories(TeskSQLite3 SYSTEM PUBLIC
    ${TESK_SQLITE_AMALGAMATION_DIR})
  # The amalgamation dominates the build time; -O2 regardless of build type.
  set_source_files_properties(${TESK_SQLITE_AMALGAMATION_DIR}/sqlite3.c
    PROPERTIES COMPILE_OPTIONS "-O2;-w")
  if(NOT WIN32)
    # The POSIX build of the amalgamation uses threads, dlopen and libm.
    find_package(Threads REQUIRED)
    target_link_libraries(TeskSQLite3 PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)
  endif()
else()
  find_package(SQLite3 REQUIRED)
  add_library(TeskSQLite3 INTERFACE)
  target_link_libraries(TeskSQLite3 INTERFACE SQLite::SQLite3)
endif()
