# SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
# SPDX-License-Identifier: MIT
# The tools and examples reach the database library only through its public
# headers, teskdb/teskdb.h and teskdb/teskquery.h. Every target shares the
# source tree as its include root, so the compiler would find the internal
# ones as well; this check refuses them when the build is configured.
# Beside those two (in include/teskdb/), tools and examples may include the
# engine contract (engine/qexengine.h), the hosts' helpers (host/) and the
# public headers of the layers below (platform/platform.h, base/).

# tesk_require_public_headers(TARGET): fails the configuration when a source
# of TARGET, or a header beside its sources, includes a header of the
# library that is not public.
function(tesk_require_public_headers target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  # The headers beside the sources, which the sources list does not name.
  file(GLOB headers ${folder}/*.h)
  set(library "(teskdb|engine|host|platform|base|commands|plugin)/")
  set(public "(teskdb/(teskdb|teskquery)|engine/qexengine|host/[a-z0-9_]+|platform/platform|base/[a-z0-9_]+)\\.h")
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
