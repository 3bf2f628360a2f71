// SPDX-License-Identifier: MIT
// Both DLL flavours as shipped, runtime included, when memory runs out: this
// executable is the engine. It loads a fresh copy of the DLL for every case
// and points the DLL's imports of msvcrt's malloc, calloc, realloc and
// _strdup (and, for the Visual C++ flavour, the ucrtbase malloc that it looks
// up for the engine's heap) at allocators that fail by a plan: every call,
// every call from the Nth on, or only the Nth, counted from the factory call
// through Execute, Commit and destruction. Each engine call runs on a thread
// of its own, as the first call of a thread into the DLL. Whatever fails, the
// factory returns 0 or 6 (with DW070), Execute and Commit return true, a
// failure is logged as DB006 or DB007 and nothing of it is recorded, and a
// step without such a line is recorded.
//
// The Visual C++ flavour is driven through its C boundary in the forms of
// that ABI laid out here (strings, vectors, the logger's and the commands'
// vtables with thiscall slots) and the engine's heap of ucrtbase.dll, which
// this engine loads.
//
// The cases sweep N with a stride; TESK_DLL_MEMORY_STRIDE=1 in the
// environment sweeps every N (a long run, not for CI, in ranges of N:
// SweepPoints).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/qexengine.h"
#include "teskdb/teskdb.h"
#include "tests/support/testenv.h"

namespace {

// ---- The failing allocators -------------------------------------------------

enum class Plan { kNone, kEvery, kFromNth, kOnlyNth };

struct Allocations {
  Plan plan = Plan::kNone;
  long nth = 0;
  long calls = 0;  // allocation calls since the plan was set
};
Allocations allocations;

// Counts the call and says whether it fails under the plan.
bool NextFails() {
  const long call = ++allocations.calls;
  switch (allocations.plan) {
    case Plan::kNone:
      return false;
    case Plan::kEvery:
      return true;
    case Plan::kFromNth:
      return call >= allocations.nth;
    case Plan::kOnlyNth:
      return call == allocations.nth;
  }
  return false;
}

typedef void*(__cdecl* MallocFunction)(size_t);
typedef void*(__cdecl* CallocFunction)(size_t, size_t);
typedef void*(__cdecl* ReallocFunction)(void*, size_t);
typedef char*(__cdecl* StrdupFunction)(const char*);
typedef void(__cdecl* FreeFunction)(void*);

struct RealFunctions {
  MallocFunction malloc = nullptr;
  CallocFunction calloc = nullptr;
  ReallocFunction realloc = nullptr;
  StrdupFunction strdup = nullptr;
  MallocFunction ucrtMalloc = nullptr;
  FreeFunction ucrtFree = nullptr;
  FARPROC(WINAPI* getProcAddress)(HMODULE, LPCSTR) = nullptr;
};
RealFunctions real;

void* Refused() {
  errno = ENOMEM;
  return nullptr;
}

void* __cdecl PlannedMalloc(size_t size) {
  return NextFails() ? Refused() : real.malloc(size);
}
void* __cdecl PlannedCalloc(size_t count, size_t size) {
  return NextFails() ? Refused() : real.calloc(count, size);
}
// A reallocation to no bytes frees: it is passed on uncounted.
void* __cdecl PlannedRealloc(void* block, size_t size) {
  if (size != 0 && NextFails()) return Refused();
  return real.realloc(block, size);
}
char* __cdecl PlannedStrdup(const char* text) {
  return NextFails() ? static_cast<char*>(Refused()) : real.strdup(text);
}
void* __cdecl PlannedUcrtMalloc(size_t size) {
  return NextFails() ? Refused() : real.ucrtMalloc(size);
}

// The Visual C++ flavour finds the engine's heap by GetProcAddress: its
// malloc of ucrtbase.dll is answered with the planned one.
FARPROC WINAPI PlannedGetProcAddress(HMODULE module, LPCSTR name) {
  FARPROC found = real.getProcAddress(module, name);
  if (found != nullptr && reinterpret_cast<uintptr_t>(name) > 0xffff &&
      std::strcmp(name, "malloc") == 0 &&
      module == GetModuleHandleW(L"ucrtbase.dll")) {
    real.ucrtMalloc = reinterpret_cast<MallocFunction>(
        reinterpret_cast<void*>(found));
    return reinterpret_cast<FARPROC>(
        reinterpret_cast<void*>(PlannedUcrtMalloc));
  }
  return found;
}

// Points the module's import of function from dll at replacement; returns
// the import's former target, null when the module has no such import.
void* PatchImport(HMODULE module, const char* dll, const char* function,
                  void* replacement) {
  auto* base = reinterpret_cast<unsigned char*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return nullptr;
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(
           base + directory.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) {
      continue;
    }
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
        base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(
          base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) !=
          0) {
        continue;
      }
      void* former = reinterpret_cast<void*>(slots->u1.Function);
      DWORD protection = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function),
                          PAGE_READWRITE, &protection)) {
        return nullptr;
      }
      slots->u1.Function = reinterpret_cast<uintptr_t>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function),
                     protection, &protection);
      return former;
    }
  }
  return nullptr;
}

std::wstring BinaryFolder() {
  wchar_t path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  folder.resize(folder.find_last_of(L"\\/") + 1);
  return folder;
}

// A fresh copy of the DLL with its allocation imports planned; unloaded
// with the object.
class PlannedDll {
 public:
  explicit PlannedDll(const std::wstring& path)
      : module(LoadLibraryW(path.c_str())) {
    if (module == nullptr) return;
    struct Import {
      const char* name;
      void* replacement;
      void** realTarget;
    };
    const Import imports[] = {
        {"malloc", reinterpret_cast<void*>(PlannedMalloc),
         reinterpret_cast<void**>(&real.malloc)},
        {"calloc", reinterpret_cast<void*>(PlannedCalloc),
         reinterpret_cast<void**>(&real.calloc)},
        {"realloc", reinterpret_cast<void*>(PlannedRealloc),
         reinterpret_cast<void**>(&real.realloc)},
        {"_strdup", reinterpret_cast<void*>(PlannedStrdup),
         reinterpret_cast<void**>(&real.strdup)},
    };
    patched = true;
    for (const Import& import : imports) {
      void* former =
          PatchImport(module, "msvcrt.dll", import.name, import.replacement);
      if (former == nullptr) {
        patched = false;
      } else {
        *import.realTarget = former;
      }
    }
    void* former = PatchImport(module, "kernel32.dll", "GetProcAddress",
                               reinterpret_cast<void*>(PlannedGetProcAddress));
    if (former != nullptr) {
      real.getProcAddress =
          reinterpret_cast<FARPROC(WINAPI*)(HMODULE, LPCSTR)>(former);
    }
  }
  ~PlannedDll() {
    if (module != nullptr) FreeLibrary(module);
  }
  PlannedDll(const PlannedDll&) = delete;
  PlannedDll& operator=(const PlannedDll&) = delete;

  bool Ready() const { return module != nullptr && patched; }
  FARPROC Factory() const { return GetProcAddress(module, "GetCommandObject"); }

 private:
  HMODULE module;
  bool patched = false;
};

// Runs the call on a thread made for it, the plan in force: the call is the
// thread's first into the DLL. False when the thread cannot be run or does
// not end within a minute.
bool RunPlanned(const std::function<void()>& call, Plan plan, long nth) {
  struct Start {
    static DWORD WINAPI Run(void* argument) {
      (*static_cast<const std::function<void()>*>(argument))();
      return 0;
    }
  };
  allocations.plan = plan;
  allocations.nth = nth;
  HANDLE thread = CreateThread(nullptr, 0, Start::Run,
                               const_cast<std::function<void()>*>(&call), 0,
                               nullptr);
  bool ended = thread != nullptr && WaitForSingleObject(thread, 60000) ==
                                        WAIT_OBJECT_0;
  if (thread != nullptr) CloseHandle(thread);
  allocations.plan = Plan::kNone;
  return ended;
}

// ---- The two flavours as an engine calls them ---------------------------------

std::string Line(int level, const char* code, const char* format,
                 va_list values) {
  char text[1024];
  std::vsnprintf(text, sizeof(text), format, values);
  return std::to_string(level) + " " + code + " " + text;
}

// One command's life as the engine drives it; lines gets every log call as
// "level code message" (an empty code for the calls without one).
class Flavour {
 public:
  virtual ~Flavour() = default;
  virtual int Build(unsigned int index,
                    const std::vector<std::wstring>& arguments) = 0;
  virtual bool Execute() = 0;
  virtual bool Commit() = 0;
  virtual void Destroy() = 0;
  virtual size_t CommandCount() const = 0;
  std::vector<std::string> lines;
};

class MingwLogger : public LogAppender {
 public:
  explicit MingwLogger(std::vector<std::string>& lines) : lines(lines) {}
  void LogText(int level, const std::string& text) override {
    lines.push_back(std::to_string(level) + "  " + text);
  }
  void Log(int level, const char* format, ...) override {
    va_list values;
    va_start(values, format);
    lines.push_back(Line(level, "", format, values));
    va_end(values);
  }
  void LogWithCode(int level, const char* code, const char* format,
                   ...) override {
    va_list values;
    va_start(values, format);
    lines.push_back(Line(level, code, format, values));
    va_end(values);
  }

 private:
  std::vector<std::string>& lines;
};

class MingwFlavour : public Flavour {
 public:
  explicit MingwFlavour(FARPROC factory)
      : factory(reinterpret_cast<GetCommandObjectFunction>(
            reinterpret_cast<void*>(factory))),
        logger(lines) {}
  int Build(unsigned int index,
            const std::vector<std::wstring>& arguments) override {
    return factory(index, arguments, logger, nullptr, commands);
  }
  bool Execute() override { return commands.at(0)->Execute(); }
  bool Commit() override { return commands.at(0)->Commit(); }
  void Destroy() override {
    delete commands.at(0);
    commands.clear();
  }
  size_t CommandCount() const override { return commands.size(); }

 private:
  GetCommandObjectFunction factory;
  MingwLogger logger;
  std::vector<QEXCommand*> commands;
};

// The Visual C++ forms (x86, release): a string's 16-byte buffer or heap
// pointer, its size and capacity; a vector's three pointers.
#define THISCALL __attribute__((thiscall))
template <typename Char>
struct VcString {
  union {
    Char buffer[16 / sizeof(Char)];
    Char* pointer;
  };
  uint32_t size;
  uint32_t capacity;
  const Char* Data() const {
    return capacity >= 16 / sizeof(Char) ? pointer : buffer;
  }
};
template <typename T>
struct VcVector {
  T* first;
  T* last;
  T* end;
};

struct VcLogger;
struct VcLoggerVtable {
  void*(THISCALL* destroy)(VcLogger*, unsigned int);
  void(THISCALL* logText)(VcLogger*, int, const VcString<char>*);
  void(THISCALL* flush)(VcLogger*);
  void (*log)(VcLogger*, int, const char*, ...);
  bool(THISCALL* isLevelEnabled)(const VcLogger*, int);
  void (*logWithCode)(VcLogger*, int, const char*, const char*, ...);
};
struct VcLogger {
  const VcLoggerVtable* vtable;
  std::vector<std::string>* lines;
};

void* THISCALL VcLoggerDestroy(VcLogger* self, unsigned int) { return self; }
void THISCALL VcLoggerLogText(VcLogger* self, int level,
                              const VcString<char>* text) {
  self->lines->push_back(std::to_string(level) + "  " +
                         std::string(text->Data(), text->size));
}
void THISCALL VcLoggerFlush(VcLogger*) {}
void VcLoggerLog(VcLogger* self, int level, const char* format, ...) {
  va_list values;
  va_start(values, format);
  self->lines->push_back(Line(level, "", format, values));
  va_end(values);
}
bool THISCALL VcLoggerIsLevelEnabled(const VcLogger*, int) { return true; }
void VcLoggerLogWithCode(VcLogger* self, int level, const char* code,
                         const char* format, ...) {
  va_list values;
  va_start(values, format);
  self->lines->push_back(Line(level, code, format, values));
  va_end(values);
}
const VcLoggerVtable kVcLoggerVtable = {
    VcLoggerDestroy, VcLoggerLogText,        VcLoggerFlush,
    VcLoggerLog,     VcLoggerIsLevelEnabled, VcLoggerLogWithCode};

// A command's vtable: the deleting destructor first, Execute, Rollback and
// Commit in slots 9 to 11.
struct VcCommand;
typedef void*(THISCALL* VcDestroy)(VcCommand*, unsigned int);
typedef bool(THISCALL* VcOperation)(VcCommand*);
struct VcCommand {
  void* const* vtable;
};

class VcFlavour : public Flavour {
 public:
  explicit VcFlavour(FARPROC factory)
      : factory(reinterpret_cast<Factory>(reinterpret_cast<void*>(factory))),
        logger{&kVcLoggerVtable, &lines},
        commands{nullptr, nullptr, nullptr} {}
  ~VcFlavour() override {
    // The DLL grew the vector in the engine's heap.
    if (commands.first != nullptr) real.ucrtFree(commands.first);
  }
  int Build(unsigned int index,
            const std::vector<std::wstring>& arguments) override {
    std::vector<VcString<wchar_t>> strings(arguments.size());
    for (size_t i = 0; i < arguments.size(); ++i) {
      const std::wstring& text = arguments[i];
      VcString<wchar_t>& s = strings[i];
      s.size = static_cast<uint32_t>(text.size());
      if (text.size() < 8) {
        std::memcpy(s.buffer, text.c_str(), (text.size() + 1) * 2);
        s.capacity = 7;
      } else {
        s.pointer = const_cast<wchar_t*>(text.c_str());
        s.capacity = static_cast<uint32_t>(text.size());
      }
    }
    VcVector<VcString<wchar_t>> vector = {strings.data(),
                                          strings.data() + strings.size(),
                                          strings.data() + strings.size()};
    return factory(index, vector, logger, nullptr, commands);
  }
  bool Execute() override { return Operation(9); }
  bool Commit() override { return Operation(11); }
  void Destroy() override {
    VcCommand* command = Command();
    reinterpret_cast<VcDestroy>(command->vtable[0])(command, 1);
    commands.last = commands.first;
  }
  size_t CommandCount() const override {
    return static_cast<size_t>(commands.last - commands.first);
  }

 private:
  typedef int (*Factory)(unsigned int, const VcVector<VcString<wchar_t>>&,
                         VcLogger&, void*, VcVector<void*>&);
  VcCommand* Command() { return static_cast<VcCommand*>(commands.first[0]); }
  bool Operation(int slot) {
    VcCommand* command = Command();
    return reinterpret_cast<VcOperation>(command->vtable[slot])(command);
  }

  Factory factory;
  VcLogger logger;
  VcVector<void*> commands;
};

// ---- The cases --------------------------------------------------------------

enum class FlavourKind { kMingw, kVisualCpp };

std::wstring DllPath(FlavourKind kind) {
  return BinaryFolder() + (kind == FlavourKind::kMingw
                               ? L"QEXCmdTesk.dll"
                               : L"msvc\\QEXCmdTesk.dll");
}

std::unique_ptr<Flavour> MakeFlavour(FlavourKind kind, FARPROC factory) {
  if (kind == FlavourKind::kMingw) {
    return std::unique_ptr<Flavour>(new MingwFlavour(factory));
  }
  return std::unique_ptr<Flavour>(new VcFlavour(factory));
}

constexpr char kPayload[] = "{0A1B2C3D-0000-4000-8000-00000000C0DE}";
constexpr wchar_t kPayloadWide[] = L"{0A1B2C3D-0000-4000-8000-00000000C0DE}";
constexpr char kMarker[] = "ecfdecfdecfdecfdecfdecfdecfdecf";

// Whether the payload is recorded as installed, as the next installer finds
// it: read by this engine's own copy of the library once the DLL's command is
// gone, in a session that may write, so that a step that a failed commit
// left in a hot journal is rolled back first (a read-only session cannot).
bool Recorded() {
  TeskSession* session = nullptr;
  TeskResult opened = TeskOpenSession(&session, false);
  EXPECT_EQ(TESK_OK, opened);
  if (opened != TESK_OK) return false;
  int32_t state = -1;
  TeskResult r =
      TeskGetPayloadInstallState(session, kMarker, kPayload, &state);
  TeskCloseSession(session);
  EXPECT_TRUE(r == TESK_OK || r == TESK_NOT_FOUND) << r;
  return r == TESK_OK && state == 2;
}

const std::vector<std::wstring> kWriteArguments = {
    L"Family", L"Product", kPayloadWide, L"1.0.0", L"Signature"};
const std::vector<std::wstring> kRemoveArguments = {kPayloadWide};

struct Command {
  unsigned int index;
  const char* name;  // in the factory's DW070 line
  const std::vector<std::wstring>* arguments;
  // The step's line of success: written, or removed.
  const char* successPrefix;
};
const Command kWrite = {0, "CoexistenceProducts", &kWriteArguments,
                        "4  Successfully set payload installState for payload "};
const Command kRemove = {1, "RemoveCoexistenceProducts", &kRemoveArguments,
                         nullptr};

// What one case came to; calls counts the allocation calls of each engine
// call (factory, Execute, Commit, destruction).
struct Outcome {
  bool ran = false;  // every call returned on its thread
  int factory = -1;
  size_t built = 0;
  bool executed = false;
  bool committed = false;
  long calls[4] = {0, 0, 0, 0};
  std::vector<std::string> lines;
};

// Drives the command through the flavour with the plan in force for every
// call, each on a thread of its own.
Outcome Drive(FlavourKind kind, const Command& command, Plan plan, long nth) {
  Outcome outcome;
  PlannedDll dll(DllPath(kind));
  if (!dll.Ready()) {
    ADD_FAILURE() << "the DLL cannot be loaded and its imports planned";
    return outcome;
  }
  std::unique_ptr<Flavour> flavour = MakeFlavour(kind, dll.Factory());
  // The plan counts on across the calls: set it once, keep its count.
  allocations.calls = 0;
  auto run = [&](const std::function<void()>& call, int phase) {
    long before = allocations.calls;
    bool ended = RunPlanned(call, plan, nth);
    outcome.calls[phase] = allocations.calls - before;
    return ended;
  };
  outcome.ran = run(
      [&] { outcome.factory = flavour->Build(command.index, *command.arguments); },
      0);
  outcome.built = flavour->CommandCount();
  if (outcome.ran && outcome.built == 1) {
    outcome.ran = run([&] { outcome.executed = flavour->Execute(); }, 1) &&
                  run([&] { outcome.committed = flavour->Commit(); }, 2) &&
                  run([&] { flavour->Destroy(); }, 3);
  }
  outcome.lines = flavour->lines;
  return outcome;
}

// Records the payload with nothing failing: the starting point of a removal.
void RecordPayload(FlavourKind kind) {
  Outcome written = Drive(kind, kWrite, Plan::kNone, 0);
  ASSERT_TRUE(written.ran && written.factory == 0 && Recorded());
}

bool HasFailureLine(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line.rfind("3 DB006 ", 0) == 0 || line.rfind("3 DB007 ", 0) == 0) {
      return true;
    }
  }
  return false;
}

bool HasLineStartingWith(const std::vector<std::string>& lines,
                         const std::string& prefix) {
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

std::string Describe(const Outcome& outcome) {
  std::string text = "factory " + std::to_string(outcome.factory) + ", lines:";
  for (const std::string& line : outcome.lines) text += "\n  " + line;
  return text;
}

// The checks of one case: the calls' results, the lines, and what the
// database holds afterwards (recordedBefore: the payload was there before).
void CheckOutcome(const Outcome& outcome, const Command& command,
                  bool recordedBefore) {
  ASSERT_TRUE(outcome.ran) << "a call did not return";
  const bool recorded = Recorded();
  if (outcome.factory == 6) {
    EXPECT_EQ(0u, outcome.built);
    ASSERT_EQ(1u, outcome.lines.size()) << Describe(outcome);
    EXPECT_EQ(std::string("2 DW070 Your system may be running low on memory. "
                          "Please close all applications, restart the system "
                          "and then try again (") +
                  command.name + " - error: 6)",
              outcome.lines[0]);
    EXPECT_EQ(recordedBefore, recorded);
    return;
  }
  ASSERT_EQ(0, outcome.factory) << Describe(outcome);
  ASSERT_EQ(1u, outcome.built);
  EXPECT_TRUE(outcome.executed);
  EXPECT_TRUE(outcome.committed);
  if (HasFailureLine(outcome.lines)) {
    // Nothing of the step is recorded.
    EXPECT_EQ(recordedBefore, recorded) << Describe(outcome);
  } else if (command.successPrefix != nullptr) {
    EXPECT_TRUE(recorded) << Describe(outcome);
    EXPECT_TRUE(HasLineStartingWith(
        outcome.lines, std::string(command.successPrefix) + kPayload))
        << Describe(outcome);
  } else {
    EXPECT_FALSE(recorded) << Describe(outcome);
  }
}

// Drives the command under the plan and checks what came of it.
Outcome CheckCase(FlavourKind kind, const Command& command, Plan plan,
                  long nth, bool recordedBefore) {
  SCOPED_TRACE("plan " + std::to_string(static_cast<int>(plan)) + ", N " +
               std::to_string(nth));
  Outcome outcome = Drive(kind, command, plan, nth);
  CheckOutcome(outcome, command, recordedBefore);
  return outcome;
}

// The allocation calls of each engine call when nothing fails.
Outcome Baseline(FlavourKind kind, const Command& command) {
  return Drive(kind, command, Plan::kNone, 0);
}

// The Ns of a sweep over total calls: the first 40, the first and last two of
// each engine call, and every stride-th in between.
std::vector<long> SweepPoints(const Outcome& baseline) {
  long stride = 60;
  if (const char* text = std::getenv("TESK_DLL_MEMORY_STRIDE")) {
    stride = std::max(1L, std::atol(text));
  }
  long total = 0;
  std::vector<long> points;
  for (long calls : baseline.calls) {
    for (long n : {total + 1, total + 2, total + calls - 1, total + calls}) {
      if (n > total && n <= total + calls) points.push_back(n);
    }
    total += calls;
  }
  for (long n = 1; n <= total; n += n <= 40 ? 1 : stride) points.push_back(n);
  points.push_back(total + 1);  // beyond the last: nothing fails
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  // TESK_DLL_MEMORY_FROM and _TO keep the Ns of a range: a process can load
  // and unload the DLL only about a thousand times, so a sweep of every N
  // is run in ranges, a process each.
  const char* from = std::getenv("TESK_DLL_MEMORY_FROM");
  const char* to = std::getenv("TESK_DLL_MEMORY_TO");
  const long first = from != nullptr ? std::atol(from) : 1;
  const long last = to != nullptr ? std::atol(to) : total + 1;
  points.erase(std::remove_if(points.begin(), points.end(),
                              [&](long n) { return n < first || n > last; }),
               points.end());
  return points;
}

class DllMemoryTest : public ::testing::TestWithParam<FlavourKind> {
 protected:
  void SetUp() override {
    // The Visual C++ flavour allocates from the engine's heap.
    if (GetParam() == FlavourKind::kVisualCpp) {
      HMODULE ucrt = LoadLibraryW(L"ucrtbase.dll");
      ASSERT_NE(nullptr, ucrt);
      real.ucrtFree = reinterpret_cast<FreeFunction>(
          reinterpret_cast<void*>(GetProcAddress(ucrt, "free")));
    }
  }

  // Every plan of the sweep for the command, each case in a fresh folder.
  void Sweep(const Command& command, bool recordedBefore) {
    Outcome baseline;
    {
      TestCommonFolder folder;
      if (recordedBefore) RecordPayload(GetParam());
      baseline = Baseline(GetParam(), command);
      ASSERT_TRUE(baseline.ran && baseline.factory == 0)
          << Describe(baseline);
      ASSERT_EQ(!recordedBefore, Recorded());
    }
    // Allocation calls happen in every engine call.
    for (long calls : baseline.calls) EXPECT_LT(0, calls);
    const std::vector<long> points = SweepPoints(baseline);
    std::printf(
        "allocation calls: factory %ld, Execute %ld, Commit %ld, "
        "destruction %ld; %zu values of N\n",
        baseline.calls[0], baseline.calls[1], baseline.calls[2],
        baseline.calls[3], points.size());
    for (Plan plan : {Plan::kFromNth, Plan::kOnlyNth}) {
      for (long n : points) {
        TestCommonFolder folder;
        if (recordedBefore) RecordPayload(GetParam());
        CheckCase(GetParam(), command, plan, n, recordedBefore);
        if (HasFatalFailure()) return;
      }
    }
  }
};

TEST_P(DllMemoryTest, EveryAllocationFailing) {
  for (const Command* command : {&kWrite, &kRemove}) {
    SCOPED_TRACE(command->name);
    TestCommonFolder folder;
    const bool recordedBefore = command == &kRemove;
    if (recordedBefore) RecordPayload(GetParam());
    Outcome outcome =
        CheckCase(GetParam(), *command, Plan::kEvery, 0, recordedBefore);
    // The command itself cannot be had.
    EXPECT_EQ(6, outcome.factory) << Describe(outcome);
  }
}

TEST_P(DllMemoryTest, WriteWithTheNthAllocationFailing) {
  Sweep(kWrite, false);
}

TEST_P(DllMemoryTest, RemoveWithTheNthAllocationFailing) {
  Sweep(kRemove, true);
}

INSTANTIATE_TEST_SUITE_P(
    Flavours, DllMemoryTest,
    ::testing::Values(FlavourKind::kMingw, FlavourKind::kVisualCpp),
    [](const ::testing::TestParamInfo<FlavourKind>& info) {
      return std::string(info.param == FlavourKind::kMingw ? "MinGW"
                                                           : "VisualCpp");
    });

}  // namespace
