// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// QEXCmdTesk.dll as an engine meets it: loaded by name from beside the
// executable, its one export found by GetProcAddress, its version resource
// read the way installers read it, and a factory call across the boundary.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/qexengine.h"
#include "platform/platform.h"

namespace {

std::wstring PluginPath() {
  wchar_t path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  size_t separator = folder.find_last_of(L"\\/");
  // Without a separator the folder becomes empty, leaving the bare DLL name for LoadLibraryW to
  // search for.
  folder.resize(separator == std::wstring::npos ? 0 : separator + 1);
  return folder + L"QEXCmdTesk.dll";
}

// Owns one reference to a loaded module. Copying is deleted because two owners would each call
// FreeLibrary for a single load.
class Library {
 public:
  explicit Library(const std::wstring& path)
      : module(LoadLibraryW(path.c_str())) {}
  ~Library() {
    // A failed load leaves a null handle, which the tests check through Get().
    if (module != nullptr) FreeLibrary(module);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  HMODULE Get() const { return module; }

 private:
  HMODULE module;
};

// Keeps every call as "level code message".
class RecordingLogger : public LogAppender {
 public:
  // A call without a code gets "-" in the code's place, so level 4 with text "done" is kept as "4
  // - done".
  void LogText(int level, const std::string& text) override {
    lines.push_back(std::to_string(level) + " - " + text);
  }
  void Log(int level, const char* format, ...) override {
    va_list arguments;
    va_start(arguments, format);
    lines.push_back(std::to_string(level) + " - " + Format(format, arguments));
    va_end(arguments);
  }
  void LogWithCode(int level, const char* code, const char* format,
                   ...) override {
    va_list arguments;
    va_start(arguments, format);
    lines.push_back(std::to_string(level) + " " + code + " " +
                    Format(format, arguments));
    va_end(arguments);
  }
  std::vector<std::string> lines;

 private:
  static std::string Format(const char* format, va_list arguments) {
    // vsnprintf cuts a longer message to 511 characters plus the terminator, so expected lines
    // must stay below that.
    char buffer[512];
    std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    return buffer;
  }
};

// Looks in one string table only, the one keyed 040904b0; a string stored under another key comes
// back empty, as a missing one does.
std::wstring VersionString(const std::vector<BYTE>& info, const wchar_t* name) {
  std::wstring key = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), key.c_str(), &value, &length) ||
      length == 0) {
    return std::wstring();
  }
  // The value points into info and is copied here up to its terminator, so the result may outlive
  // the buffer.
  return std::wstring(static_cast<const wchar_t*>(value));
}

}  // namespace

TEST(PluginDll, ExportsTheFactoryUnderItsPlainName) {
  Library library(PluginPath());
  ASSERT_NE(nullptr, library.Get()) << "error " << GetLastError();
  EXPECT_NE(nullptr, GetProcAddress(library.Get(), "GetCommandObject"));
  // Neither a decorated name nor the entry point is exported.
  EXPECT_EQ(nullptr, GetProcAddress(library.Get(), "_GetCommandObject"));
  EXPECT_EQ(nullptr, GetProcAddress(library.Get(), "DllMain"));
  EXPECT_EQ(nullptr, GetProcAddress(library.Get(), "DllMain@12"));
}

TEST(PluginDll, FactoryAnswersAcrossTheBoundary) {
  // Declared first and so destroyed last: the factory's code must stay loaded while the logger and
  // commands are in use.
  Library library(PluginPath());
  ASSERT_NE(nullptr, library.Get());
  FARPROC symbol = GetProcAddress(library.Get(), "GetCommandObject");
  ASSERT_NE(nullptr, symbol);
  // The step through void* avoids the warning some compilers give for a direct cast between
  // different function types.
  GetCommandObjectFunction factory = reinterpret_cast<GetCommandObjectFunction>(
      reinterpret_cast<void*>(symbol));

  RecordingLogger logger;
  std::vector<QEXCommand*> commands;
  // Two arguments are wrong for command 1, which takes one; index 2 is refused as an index,
  // whatever the count.
  std::vector<QEXString> arguments(2, L"x");
  EXPECT_EQ(3, factory(2, arguments, logger, nullptr, commands));
  EXPECT_EQ(4, factory(1, arguments, logger, nullptr, commands));
  EXPECT_TRUE(commands.empty());
  // Asserted, not just expected, because the lines are indexed next.
  ASSERT_EQ(2u, logger.lines.size());
  EXPECT_EQ(
      "2 DS014 Installer package might be corrupt. Re-download the "
      "installer and then try again (GetCommand - error: 3)",
      logger.lines[0]);
  EXPECT_EQ(
      "2 DS014 Installer package might be corrupt. Re-download the "
      "installer and then try again (RemoveCoexistenceProducts - "
      "error: 4)",
      logger.lines[1]);
}

TEST(PluginDll, CarriesAVersionResource) {
  std::wstring path = PluginPath();
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  ASSERT_NE(0u, size) << "error " << GetLastError();
  // Must outlive fixed, which VerQueryValueW points into this buffer.
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\",
                             reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), length);
  EXPECT_EQ(0xFEEF04BDu, fixed->dwSignature);
  // Each DWORD packs two 16-bit parts: 1.2.3 would give high 0x00010002 and low 0x00030000, the
  // fourth part being zero.
  const DWORD high = (TESK_VERSION_MAJOR << 16) | TESK_VERSION_MINOR;
  const DWORD low = TESK_VERSION_PATCH << 16;
  EXPECT_EQ(high, fixed->dwFileVersionMS);
  EXPECT_EQ(low, fixed->dwFileVersionLS);
  EXPECT_EQ(high, fixed->dwProductVersionMS);
  EXPECT_EQ(low, fixed->dwProductVersionLS);
  EXPECT_EQ(static_cast<DWORD>(VFT_DLL), fixed->dwFileType);

  std::wstring version = std::to_wstring(TESK_VERSION_MAJOR) + L"." +
                         std::to_wstring(TESK_VERSION_MINOR) + L"." +
                         std::to_wstring(TESK_VERSION_PATCH) + L".0";
  EXPECT_EQ(version, VersionString(info, L"FileVersion"));
  EXPECT_EQ(version, VersionString(info, L"ProductVersion"));
  EXPECT_EQ(L"QEXCmdTesk", VersionString(info, L"ProductName"));
  EXPECT_EQ(L"QEXCmdTesk.dll", VersionString(info, L"OriginalFilename"));
}
