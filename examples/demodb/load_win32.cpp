// demodb's entry point and plug-in loader on Windows: the wide command line
// (wmain, linked with -municode), LoadLibraryW and GetProcAddress.
#include <windows.h>
// After windows.h, which the other Windows headers need.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "examples/demodb/demodb.h"
#include "platform/platform.h"

GetCommandObjectFunction DemoLoadFactory(const std::string& path) {
  std::wstring library = ToUtf16(path);
  if (library.empty()) {
    wchar_t self[MAX_PATH] = {};
    DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) length = 0;
    std::wstring folder(self, length);
    library =
        folder.substr(0, folder.find_last_of(L"\\/") + 1) + L"QEXCmdTesk.dll";
  }
  HMODULE module = LoadLibraryW(library.c_str());
  if (module == nullptr) {
    std::fprintf(stderr, "demodb: cannot load %s: error %lu\n",
                 ToUtf8(library).c_str(),
                 static_cast<unsigned long>(GetLastError()));
    return nullptr;
  }
  FARPROC symbol = GetProcAddress(module, "GetCommandObject");
  if (symbol == nullptr) {
    std::fprintf(stderr, "demodb: %s has no GetCommandObject\n",
                 ToUtf8(library).c_str());
    return nullptr;
  }
  // The library stays loaded until the process ends. FARPROC is a generic
  // function pointer; the export has the factory's signature (cdecl).
  return reinterpret_cast<GetCommandObjectFunction>(
      reinterpret_cast<void*>(symbol));
}

int wmain(int argc, wchar_t** argv) {
  // Lines end in "\n" alone, as on every other platform.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(ToUtf8(argv[i]));
  return DemoMain(arguments);
}
