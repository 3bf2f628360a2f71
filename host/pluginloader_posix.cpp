// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The plug-in loader on POSIX: dlopen and dlsym.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>

#include "host/pluginloader.h"

namespace {

// The folder of the running executable, with a trailing '/'.
std::string ExecutableFolder() {
  char buffer[PATH_MAX];
  // readlink adds no terminator, so the string below is built from the returned length. Where the
  // link cannot be read, "./" is used; its slash makes dlopen take that file instead of searching
  // the library path.
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) return "./";
  std::string path(buffer, static_cast<size_t>(length));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

}  // namespace

GetCommandObjectFunction LoadPluginFactory(const std::string& path,
                                           const char* program) {
  std::string library =
      path.empty() ? ExecutableFolder() + "libQEXCmdTesk.so" : path;
  // RTLD_NOW reports unresolved functions here, not in the middle of a command. RTLD_LOCAL keeps
  // the plug-in's symbols from resolving references in libraries loaded later.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "%s: cannot load %s: %s\n", program, library.c_str(),
                 ::dlerror());
    return nullptr;
  }
  void* symbol = ::dlsym(handle, "GetCommandObject");
  if (symbol == nullptr) {
    std::fprintf(stderr, "%s: %s has no GetCommandObject\n", program,
                 library.c_str());
    return nullptr;
  }
  return reinterpret_cast<GetCommandObjectFunction>(symbol);
}
