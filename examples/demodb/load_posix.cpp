// demodb's entry point and plug-in loader on POSIX: dlopen and dlsym.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>

#include "examples/demodb/demodb.h"

// An empty path selects the library in the executable's own folder; a null return follows a
// message on stderr.
GetCommandObjectFunction DemoLoadFactory(const std::string& path) {
  std::string library = path;
  if (library.empty()) {
    char buffer[PATH_MAX];
    // readlink adds no terminating NUL, so the returned length bounds the string.
    ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    std::string self =
        length > 0 ? std::string(buffer, static_cast<size_t>(length)) : "";
    // For /opt/demo/demodb, rfind gives 9 and the first 10 characters, /opt/demo/, stay. After a
    // failed readlink, npos + 1 wraps to 0, leaving a bare name for dlopen's search path.
    library = self.substr(0, self.rfind('/') + 1) + "libQEXCmdTesk.so";
  }
  // RTLD_NOW makes unresolved functions fail here, not at a later call.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "demodb: cannot load %s: %s\n", library.c_str(),
                 ::dlerror());
    return nullptr;
  }
  void* symbol = ::dlsym(handle, "GetCommandObject");
  if (symbol == nullptr) {
    std::fprintf(stderr, "demodb: %s has no GetCommandObject\n",
                 library.c_str());
    return nullptr;
  }
  // The library stays loaded until the process ends.
  return reinterpret_cast<GetCommandObjectFunction>(symbol);
}

int main(int argc, char** argv) {
  return DemoMain(std::vector<std::string>(argv + 1, argv + argc));
}
