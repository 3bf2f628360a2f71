// qexrun's entry point and plug-in loader on Windows: the wide command line
// (wmain, linked with -municode), LoadLibraryW and GetProcAddress.
#include <windows.h>
// After windows.h, which the other Windows headers need.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/platform.h"
#include "tools/qexrun/qexrun.h"

namespace {

// The folder of the running executable, with a trailing backslash.
std::wstring ExecutableFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length =
        GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return L".\\";
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);  // truncated: try a larger buffer
  }
  size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? L".\\"
                                         : path.substr(0, separator + 1);
}

}  // namespace

GetCommandObjectFunction QexrunLoadFactory(const std::string& path) {
  std::wstring library =
      path.empty() ? ExecutableFolder() + L"QEXCmdTesk.dll" : ToUtf16(path);
  HMODULE module = LoadLibraryW(library.c_str());
  if (module == nullptr) {
    std::fprintf(stderr, "qexrun: cannot load %s: error %lu\n",
                 ToUtf8(library).c_str(),
                 static_cast<unsigned long>(GetLastError()));
    return nullptr;
  }
  FARPROC symbol = GetProcAddress(module, "GetCommandObject");
  if (symbol == nullptr) {
    std::fprintf(stderr, "qexrun: %s has no GetCommandObject\n",
                 ToUtf8(library).c_str());
    return nullptr;
  }
  // The library stays loaded until the process ends. FARPROC is a generic
  // function pointer; the export has the factory's signature.
  return reinterpret_cast<GetCommandObjectFunction>(
      reinterpret_cast<void*>(symbol));
}

int wmain(int argc, wchar_t** argv) {
  // Lines end in "\n" alone, as on every other platform.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(ToUtf8(argv[i]));
  return QexrunMain(arguments);
}
