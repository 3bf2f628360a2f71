# SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
# SPDX-License-Identifier: MIT
# Header-only libraries from the build machine's packages: nlohmann-json3-dev
# installs nlohmann/ directly in /usr/include. Each such folder is copied into
# the build tree at configure time and only the copy goes on the include
# path, so that the MinGW cross build never sees the rest of the host's
# /usr/include.
set(TESK_HEADER_PACKAGES_DIR /usr/include CACHE PATH
    "The folder that holds the header-only packages' folders")

# tesk_header_library(TARGET FOLDER): an INTERFACE target whose one include
# folder holds a copy of FOLDER of TESK_HEADER_PACKAGES_DIR.
function(tesk_header_library target folder)
  set(source ${TESK_HEADER_PACKAGES_DIR}/${folder})
  if(NOT IS_DIRECTORY ${source})
    message(FATAL_ERROR "${source} is missing: install the package that "
                        "provides it (see the README)")
  endif()
  set(root ${CMAKE_BINARY_DIR}/third_party/${target}/include)
  file(COPY ${source} DESTINATION ${root})
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${root})
endfunction()
