// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The QEXCmdTesk authors. Released under the MIT licence;
// the LICENSE file that comes with this header holds its terms.
// What the plug-in needs of the host installer engine: the command base class,
// the logger, and the types that cross the boundary in GetCommandObject.
//
// std::vector and std::basic_string objects are passed across the boundary by
// reference, and commands are destroyed by the engine through their virtual
// destructor, so an engine hosts the DLL flavour of its own ABI: the MinGW
// flavour for an engine of the plug-in's MinGW-w64 GCC and libstdc++, the
// Visual C++ flavour for a Visual C++ engine (x86, release run-time /MD,
// _ITERATOR_DEBUG_LEVEL 0), whose build the checks below stop otherwise. The
// order of the virtual operations below is the layout of the vtables and must
// not change.
#pragma once

// The QEXCmdTesk release this header belongs to (the build checks that it is
// the project's version).
#define QEXCMDTESK_VERSION_MAJOR 1
#define QEXCMDTESK_VERSION_MINOR 0
#define QEXCMDTESK_VERSION_PATCH 0
#define QEXCMDTESK_VERSION "1.0.0"

#include <cstdint>
#include <string>
#include <vector>

#if defined(_MSC_VER)
#if !defined(_M_IX86)
#error "QEXCmdTesk.dll is an x86 DLL: build the engine for x86 (32-bit)"
#endif
#if !defined(_DLL) || defined(_DEBUG)
#error "the Visual C++ flavour of QEXCmdTesk.dll shares the release DLL run-time's heap: build the engine with /MD"
#endif
#if !defined(_ITERATOR_DEBUG_LEVEL) || _ITERATOR_DEBUG_LEVEL != 0
#error "the Visual C++ flavour of QEXCmdTesk.dll takes the STL's release layouts: build the engine with _ITERATOR_DEBUG_LEVEL 0"
#endif
#endif

// The engine's UTF-16 string: wchar_t is 16 bits on Windows only.
#ifdef _WIN32
typedef std::wstring QEXString;
#else
typedef std::u16string QEXString;
#endif

// One uninstall-database query that an engine may ask a command for.
struct UninstallDBQuery {
  std::string database;
  std::string query;
};

// A file-system path as the engine names target files.
struct FileSystemPath {
  QEXString path;
};

// The engine's logger. The plug-in calls LogText, Log and LogWithCode, the
// second, fourth and sixth operations. Levels: 2 factory errors, 3 failed
// database steps, 4 outcomes, 5 the line that opens an operation.
class LogAppender {
 public:
  virtual ~LogAppender() {}
  virtual void LogText(int level, const std::string& text) = 0;
  // Flushes buffered output; an engine's logger may do nothing.
  virtual void Flush() {}
  virtual void Log(int level, const char* format, ...) = 0;
  // Whether messages of the level are written at all.
  virtual bool IsLevelEnabled(int /*level*/) const { return true; }
  virtual void LogWithCode(int level, const char* code, const char* format,
                           ...) = 0;
};

// The engine's base class of commands. The engine runs Execute, then Commit
// or Rollback, then destroys the command. Operations 3 to 9 belong to the
// engine; commands inherit them unchanged.
class QEXCommand {
 public:
  explicit QEXCommand(LogAppender& logAppender)
      : logger(logAppender), installSequenceNumber(0), engineReserved(0) {}
  virtual ~QEXCommand() {}
  virtual std::string GetName() = 0;
  virtual bool GetUnistallDBQueryString(
      std::vector<UninstallDBQuery>& /*queries*/) {
    return false;
  }
  virtual bool GetUnistallDBQueryString(std::string& /*database*/,
                                        std::string& /*query*/) {
    return false;
  }
  virtual void SetInstallSequenceNumber(unsigned int number) {
    installSequenceNumber = number;
  }
  virtual unsigned int GetInstallSequenceNumber() const {
    return installSequenceNumber;
  }
  virtual bool GetTargetFileName(FileSystemPath& /*path*/) const {
    return false;
  }
  virtual bool GetDBQueryString(std::vector<UninstallDBQuery>& /*queries*/) {
    return false;
  }
  virtual LogAppender& GetLogger() const { return logger; }
  virtual bool Execute() = 0;
  virtual bool Rollback() = 0;
  virtual bool Commit() = 0;

 protected:
  LogAppender& logger;

 private:
  // The two words that only the engine uses.
  unsigned int installSequenceNumber;
  // Never read by the plug-in; clang would flag it as unused.
  [[maybe_unused]] unsigned int engineReserved;
};

// The plug-in's build defines QEX_BUILDING_PLUGIN to export it; engines look
// it up by name at run time (GetProcAddress, dlsym).
#if !defined(QEX_BUILDING_PLUGIN)
#define QEX_EXPORT
#elif defined(_WIN32)
#define QEX_EXPORT __declspec(dllexport)
#else
#define QEX_EXPORT __attribute__((visibility("default")))
#endif

// The export's calling convention is cdecl, stated where the compiler knows
// the keyword (every Windows compiler), so that an engine built with another
// default (/Gz, /Gv, /Gr) still calls it rightly.
#if defined(_WIN32)
#define QEX_CDECL __cdecl
#else
#define QEX_CDECL
#endif

// The plug-in's one export. Builds command number index from the engine's
// arguments, appends it to commands and returns 0; otherwise logs the failure
// and returns 3 (unknown index), 4 (wrong number of arguments) or 6 (no
// memory). opaque is ignored.
extern "C" QEX_EXPORT int QEX_CDECL GetCommandObject(
    unsigned int index, const std::vector<QEXString>& arguments,
    LogAppender& logger, void* opaque, std::vector<QEXCommand*>& commands);

// The type of GetCommandObject, for engines that look it up at run time.
typedef int(QEX_CDECL* GetCommandObjectFunction)(unsigned int,
                                                 const std::vector<QEXString>&,
                                                 LogAppender&, void*,
                                                 std::vector<QEXCommand*>&);
