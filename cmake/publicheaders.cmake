# SPDX-License-Identifier: MIT
# The tools and examples reach the database library only through its public
# headers, teskdb/teskdb.h and teskdb/teskquery.h. Every target shares the
# source tree as its include root, so the compiler would find the internal
# ones as well; this check refuses them when the build is configured.

# tesk_require_public_headers(TARGET): fails the configuration when a source
# of TARGET, or a header beside its sources, includes any other header of
# teskdb/.
function(tesk_require_public_headers target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  # The headers beside the sources, which the sources list does not name.
  file(GLOB headers ${folder}/*.h)
  foreach(source IN LISTS sources headers)
    if(NOT IS_ABSOLUTE ${source})
      set(source ${folder}/${source})
    endif()
    file(STRINGS ${source} includes
         REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]teskdb/")
    foreach(line IN LISTS includes)
      if(NOT line MATCHES "[\"<]teskdb/(teskdb|teskquery)\\.h[\">]")
        message(FATAL_ERROR
                "${source}: ${line}: outside the library only "
                "teskdb/teskdb.h and teskdb/teskquery.h may be included")
      endif()
    endforeach()
  endforeach()
endfunction()
