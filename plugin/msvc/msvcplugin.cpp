// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The Visual C++-ABI face of the commands: each command object the engine
// gets is a Visual C++ QEXCommand whose hand-laid vtable forwards to the
// plug-in's own command inside it, and that command logs through a
// LogAppender of the plug-in's that calls the engine's logger by its Visual
// C++ vtable.
#include <cstdarg>
#include <cstring>
#include <new>
#include <vector>

#include "base/logformat.h"
#include "engine/qexengine.h"
#include "plugin/factory.h"
#include "plugin/msvc/msvcabi.h"

// The engine's LogAppender: slots in Visual C++ order (the deleting
// destructor where the destructor is declared).
struct MsvcLogAppenderVtable {
  void* (TESK_MSVC_MEMBER* destroy)(MsvcLogAppender*, unsigned int flags);
  void (TESK_MSVC_MEMBER* logText)(MsvcLogAppender*, int level,
                                   const MsvcString* text);
  void (TESK_MSVC_MEMBER* flush)(MsvcLogAppender*);
  void (*log)(MsvcLogAppender*, int level, const char* format, ...);
  bool (TESK_MSVC_MEMBER* isLevelEnabled)(const MsvcLogAppender*, int level);
  void (*logWithCode)(MsvcLogAppender*, int level, const char* code,
                      const char* format, ...);
};

struct MsvcLogAppender {
  const MsvcLogAppenderVtable* vtable;
};

namespace {

// The most values a forwarded format may have; the commands' longest has six.
constexpr int kMaxValues = 8;

// Reads the values of format's conversions into words: %s and %d are one
// 4-byte word each on x86, and the engine's variadic call gets them word for
// word. False for any other conversion, or more than kMaxValues of them.
bool ReadFormatValues(const char* format, va_list values,
                      uintptr_t (&words)[kMaxValues]) {
  int count = 0;
  for (const char* p = format; (p = std::strchr(p, '%')) != nullptr; p += 2) {
    if (p[1] == '%') continue;
    if (count == kMaxValues) return false;
    if (p[1] == 's') {
      words[count++] = reinterpret_cast<uintptr_t>(va_arg(values, const char*));
    } else if (p[1] == 'd') {
      words[count++] = static_cast<uintptr_t>(va_arg(values, int));
    } else {
      return false;
    }
  }
  return true;
}

// What the engine's Log or LogWithCode is given for one call: the caller's
// format and its values word for word, or, for a format with other
// conversions, "%s" and the text formatted here.
struct ForwardedCall {
  ForwardedCall(const char* callerFormat, va_list values);

  const char* format;
  uintptr_t words[kMaxValues];
  std::string text;
};

ForwardedCall::ForwardedCall(const char* callerFormat, va_list values)
    : format(callerFormat), words() {
  va_list copy;
  va_copy(copy, values);
  bool plain = format == nullptr || ReadFormatValues(format, copy, words);
  va_end(copy);
  if (plain) return;
  try {
    text = FormatLogMessage(callerFormat, values);
  } catch (...) {
    text.clear();
  }
  format = "%s";
  for (uintptr_t& word : words) word = 0;
  words[0] = reinterpret_cast<uintptr_t>(text.c_str());
}

// The plug-in's LogAppender for a command: every call goes to the engine's.
class EngineLogAppender final : public LogAppender {
 public:
  explicit EngineLogAppender(MsvcLogAppender* engine) : engine(engine) {}

  void LogText(int level, const std::string& text) override {
    MsvcString engineText;
    if (!MsvcStringAssign(&engineText, text)) {
      // No memory for the engine's string: the text goes as a value.
      engine->vtable->log(engine, level, "%s", text.c_str());
      return;
    }
    engine->vtable->logText(engine, level, &engineText);
    MsvcStringFree(&engineText);
  }

  void Flush() override { engine->vtable->flush(engine); }

  void Log(int level, const char* format, ...) override {
    va_list values;
    va_start(values, format);
    ForwardedCall call(format, values);
    va_end(values);
    const uintptr_t* w = call.words;
    engine->vtable->log(engine, level, call.format, w[0], w[1], w[2], w[3],
                        w[4], w[5], w[6], w[7]);
  }

  bool IsLevelEnabled(int level) const override {
    return engine->vtable->isLevelEnabled(engine, level);
  }

  void LogWithCode(int level, const char* code, const char* format,
                   ...) override {
    va_list values;
    va_start(values, format);
    ForwardedCall call(format, values);
    va_end(values);
    const uintptr_t* w = call.words;
    engine->vtable->logWithCode(engine, level, code, call.format, w[0], w[1],
                                w[2], w[3], w[4], w[5], w[6], w[7]);
  }

 private:
  MsvcLogAppender* const engine;
};

// The QEXCommand base as the engine lays it out: its vtable and the base's
// members at the offsets of engine/qexengine.h. All the engine ever sees.
struct MsvcCommandVtable;
struct MsvcCommandBase {
  const MsvcCommandVtable* vtable;
  MsvcLogAppender* logger;
  unsigned int installSequenceNumber;
  unsigned int engineReserved;
};
static_assert(sizeof(MsvcCommandBase) == 16 &&
                  offsetof(MsvcCommandBase, logger) == 4 &&
                  offsetof(MsvcCommandBase, installSequenceNumber) == 8 &&
                  offsetof(MsvcCommandBase, engineReserved) == 12,
              "QEXCommand's members as Visual C++ lays them out on x86");

// The slots in Visual C++ order: the deleting destructor where the
// destructor is declared, then each name's overloads together and in reverse
// order of declaration. The containers of the base's queries are never
// touched, so they stay untyped.
struct MsvcCommandVtable {
  void* (TESK_MSVC_MEMBER* destroy)(MsvcCommandBase*, unsigned int flags);
  MsvcString* (TESK_MSVC_MEMBER* getName)(MsvcCommandBase*, MsvcString* result);
  bool (TESK_MSVC_MEMBER* getUninstallQuery)(MsvcCommandBase*, MsvcString*,
                                             MsvcString*);
  bool (TESK_MSVC_MEMBER* getUninstallQueries)(MsvcCommandBase*, void*);
  void (TESK_MSVC_MEMBER* setInstallSequenceNumber)(MsvcCommandBase*,
                                                    unsigned int);
  unsigned int (TESK_MSVC_MEMBER* getInstallSequenceNumber)(
      const MsvcCommandBase*);
  bool (TESK_MSVC_MEMBER* getTargetFileName)(const MsvcCommandBase*, void*);
  bool (TESK_MSVC_MEMBER* getDBQueryString)(MsvcCommandBase*, void*);
  MsvcLogAppender* (TESK_MSVC_MEMBER* getLogger)(const MsvcCommandBase*);
  bool (TESK_MSVC_MEMBER* execute)(MsvcCommandBase*);
  bool (TESK_MSVC_MEMBER* rollback)(MsvcCommandBase*);
  bool (TESK_MSVC_MEMBER* commit)(MsvcCommandBase*);
};

// The object the engine gets: the engine's base first, then the plug-in's
// command it forwards to and the logger that command was built with, which
// the engine never sees. Its memory is the engine's heap (MsvcAllocate), so
// that the engine's own global operator delete frees it rightly after a
// ::delete, which runs the destructor slot without freeing; and running out
// of it is a null pointer, not an exception, whose throw needs memory too.
struct MsvcCommandAdapter : MsvcCommandBase {
  explicit MsvcCommandAdapter(MsvcLogAppender* engineLogger);
  ~MsvcCommandAdapter() { delete command; }

  EngineLogAppender commandLogger;
  QEXCommand* command;
};

MsvcCommandAdapter* AdapterOf(MsvcCommandBase* self) {
  return static_cast<MsvcCommandAdapter*>(self);
}

// Destroys the adapter, and frees its memory when release is set. The
// commands' destructors are noexcept (they catch what their commit could
// throw), and so is this: nothing thrown here can reach the engine's frames,
// which cannot unwind this DLL's exceptions.
void DestroyAdapter(MsvcCommandAdapter* adapter, bool release) noexcept {
  adapter->~MsvcCommandAdapter();
  if (release) MsvcDeallocate(adapter, sizeof(MsvcCommandAdapter));
}

// Flags bit 0: free the object, as delete does; without it only destroyed,
// as ::delete does before it calls the engine's operator delete on the
// pointer returned.
void* TESK_MSVC_MEMBER Destroy(MsvcCommandBase* self,
                               unsigned int flags) noexcept {
  DestroyAdapter(AdapterOf(self), (flags & 1) != 0);
  return self;
}

// The engine frees the name: it is built in the engine's heap. Empty when
// there is no memory for it.
MsvcString* TESK_MSVC_MEMBER GetName(MsvcCommandBase* self,
                                     MsvcString* result) {
  std::string name;
  try {
    name = AdapterOf(self)->command->GetName();
  } catch (...) {
    name.clear();
  }
  MsvcStringAssign(result, name);
  return result;
}

// The base's operations, as engine/qexengine.h defines them; the commands
// do not override them.
bool TESK_MSVC_MEMBER NoUninstallQuery(MsvcCommandBase*, MsvcString*,
                                       MsvcString*) {
  return false;
}
bool TESK_MSVC_MEMBER NoQueries(MsvcCommandBase*, void*) { return false; }
bool TESK_MSVC_MEMBER NoTargetFileName(const MsvcCommandBase*, void*) {
  return false;
}
void TESK_MSVC_MEMBER SetInstallSequenceNumber(MsvcCommandBase* self,
                                               unsigned int number) {
  self->installSequenceNumber = number;
}
unsigned int TESK_MSVC_MEMBER GetInstallSequenceNumber(
    const MsvcCommandBase* self) {
  return self->installSequenceNumber;
}
MsvcLogAppender* TESK_MSVC_MEMBER GetLogger(const MsvcCommandBase* self) {
  return self->logger;
}

// The engine's frames cannot unwind an exception of this DLL's run-time, so
// none may leave: what a command lets through ends here, and false tells
// the engine that the operation did not finish.
bool TESK_MSVC_MEMBER Execute(MsvcCommandBase* self) {
  try {
    return AdapterOf(self)->command->Execute();
  } catch (...) {
    return false;
  }
}
bool TESK_MSVC_MEMBER Rollback(MsvcCommandBase* self) {
  try {
    return AdapterOf(self)->command->Rollback();
  } catch (...) {
    return false;
  }
}
bool TESK_MSVC_MEMBER Commit(MsvcCommandBase* self) {
  try {
    return AdapterOf(self)->command->Commit();
  } catch (...) {
    return false;
  }
}

// The word before a Visual C++ vtable points at the complete-object locator
// of run-time type information; these objects have none, so it is null.
struct MsvcCommandVtableWithLocator {
  const void* locator;
  MsvcCommandVtable slots;
};

const MsvcCommandVtableWithLocator kCommandVtable = {
    nullptr,
    {Destroy, GetName, NoUninstallQuery, NoQueries, SetInstallSequenceNumber,
     GetInstallSequenceNumber, NoTargetFileName, NoQueries, GetLogger, Execute,
     Rollback, Commit}};

MsvcCommandAdapter::MsvcCommandAdapter(MsvcLogAppender* engineLogger)
    : MsvcCommandBase{&kCommandVtable.slots, engineLogger, 0, 0},
      commandLogger(engineLogger),
      command(nullptr) {}

// The engine's strings, as the strings that the commands take.
std::vector<QEXString> ReadArguments(const MsvcVector<MsvcWString>& arguments) {
  std::vector<QEXString> strings;
  strings.reserve(static_cast<size_t>(arguments.last - arguments.first));
  for (const MsvcWString* s = arguments.first; s != arguments.last; ++s) {
    strings.emplace_back(s->Data(), s->size);
  }
  return strings;
}

struct Destination {
  MsvcCommandAdapter* adapter;
  MsvcVector<void*>* commands;
};

// Puts the built command into its adapter and that into the engine's vector.
bool KeepInEngineVector(QEXCommand* command, void* context) {
  Destination* destination = static_cast<Destination*>(context);
  MsvcCommandBase* engineCommand = destination->adapter;
  if (!MsvcVectorAppend(destination->commands, engineCommand)) return false;
  destination->adapter->command = command;
  return true;
}

}  // namespace

int TeskMsvcGetCommandObject(unsigned int index,
                             const MsvcVector<MsvcWString>& arguments,
                             MsvcLogAppender& logger,
                             MsvcVector<void*>& commands) {
  void* memory = MsvcAllocate(sizeof(MsvcCommandAdapter));
  if (memory == nullptr) {
    EngineLogAppender factoryLogger(&logger);
    return TeskReportNoMemory(index, factoryLogger);
  }
  MsvcCommandAdapter* adapter = new (memory) MsvcCommandAdapter(&logger);
  int result;
  try {
    std::vector<QEXString> strings = ReadArguments(arguments);
    Destination destination = {adapter, &commands};
    result = TeskBuildCommand(index, strings, adapter->commandLogger,
                              KeepInEngineVector, &destination);
  } catch (...) {
    result = TeskReportNoMemory(index, adapter->commandLogger);
  }
  if (result != 0) DestroyAdapter(adapter, true);
  return result;
}
