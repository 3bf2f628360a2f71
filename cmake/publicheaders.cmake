# SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
# SPDX-License-Identifier: MIT
# The tools and examples reach the database library only through its public
# headers, teskdb/teskdb.h, teskdb/teskquery.h and teskdb/teskresult.h. Every
# target shares the source tree as its include root, so the compiler would
# find the internal ones as well; this check refuses them when the build is
# configured.
# Beside those (in include/teskdb/), tools and examples may include the
# engine contract (engine/qexengine.h), the hosts' helpers (host/) and the
# public headers of the layers below (platform/platform.h and the concern
# headers it includes, base/).
# The public headers themselves stand on what lies beside them: each may
# include only the others of include/teskdb/ (tesk_check_public_folder).

# tesk_require_public_headers(TARGET): fails the configuration when a source
# of TARGET, or a header beside its sources, includes a header of the
# library that is not public.
function(tesk_require_public_headers target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  # The headers beside the sources, which the sources list does not name.
  file(GLOB headers ${folder}/*.h)
  set(library "(teskdb|engine|host|platform|base|commands|plugin)/")
  set(public "(teskdb/(teskdb|teskquery|teskresult)|engine/qexengine|host/[a-z0-9_]+|platform/(platform|clock|filetrust|flush|folderaccess|paths|utf16)|base/[a-z0-9_]+)\\.h")
  foreach(source IN LISTS sources headers)
    if(NOT IS_ABSOLUTE ${source})
      set(source ${folder}/${source})
    endif()
    if(NOT source MATCHES "\\.(c|cpp|h)$")
      continue()
    endif()
    file(STRINGS ${source} includes
         REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]${library}")
    foreach(line IN LISTS includes)
      if(NOT line MATCHES "[\"<]${public}[\">]")
        message(FATAL_ERROR
                "${source}: ${line}: outside the library only its public "
                "headers may be included (cmake/publicheaders.cmake)")
      endif()
    endforeach()
  endforeach()
endfunction()

# tesk_check_public_folder(FOLDER): fails the configuration when a header of
# FOLDER (the public include folder, include/teskdb) includes a header of
# the source tree that is not one of that folder's own.
function(tesk_check_public_folder folder)
  file(GLOB headers ${folder}/*.h)
  foreach(header IN LISTS headers)
    file(STRINGS ${header} includes
         REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
      # A system header, or one of the folder's own.
      if(line MATCHES "<[a-z0-9_]+(\\.h)?>")
        continue()
      endif()
      if(line MATCHES "[\"<]teskdb/([A-Za-z0-9_]+\\.h)[\">]" AND
         EXISTS ${folder}/${CMAKE_MATCH_1})
        continue()
      endif()
      message(FATAL_ERROR
              "${header}: ${line}: a public header includes only the public "
              "headers beside it and system headers (cmake/publicheaders.cmake)")
    endforeach()
  endforeach()
endfunction()

# Run as a script (cmake -DTESK_PUBLIC_FOLDER=... -P publicheaders.cmake), the
# folder check alone: the tests run it on the public folder and on a folder
# whose header includes an internal one.
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED TESK_PUBLIC_FOLDER)
  tesk_check_public_folder(${TESK_PUBLIC_FOLDER})
endif()
