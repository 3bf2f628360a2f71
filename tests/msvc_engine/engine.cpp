// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// A test engine built by clang for i686-pc-windows-msvc: the interface
// classes come from engine/qexengine.h unchanged, so clang lays out the
// vtables, the destructor slot, thiscall, GetName's hidden return pointer and
// the variadic logger calls by the Visual C++ rules. Only the containers are
// hand-laid (include/msvccontainers.h). It has its own entry point and no C
// run-time beyond ucrtbase's malloc and free, which operator new and delete
// use as a /MD engine's do.
//
//   msvc_engine.exe DLL CASE ARGUMENT...
//
// CASE is one of the cases below. A step prints its log lines exactly as
// qexrun does (level, tab, code, tab, message) and exits with qexrun's
// status; the other cases print what they checked. A failed check prints
// "msvc_engine: FAILED: ..." on standard error and exits 70; an exception
// that reaches the top exits 99.
#include "engine/qexengine.h"
#include "tests/msvc_engine/winapi.h"

namespace {

constexpr unsigned kExitCheckFailed = 70;
constexpr unsigned kExitCrashed = 99;

// Output: whole lines written with WriteFile.
void WriteBytes(DWORD which, const char* text, size_t size) {
  DWORD written = 0;
  WriteFile(GetStdHandle(which), text, static_cast<DWORD>(size), &written,
            nullptr);
}

size_t Length(const char* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// A growing byte buffer for one line.
class Line {
 public:
  Line() = default;
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  ~Line() { free(bytes_); }
  Line& Add(const char* text, size_t size) {
    if (size_ + size + 1 > capacity_) {
      size_t capacity = (size_ + size + 1) * 2;
      char* bytes = static_cast<char*>(malloc(capacity));
      if (bytes == nullptr) ExitProcess(kExitCrashed);
      for (size_t i = 0; i < size_; ++i) bytes[i] = bytes_[i];
      free(bytes_);
      bytes_ = bytes;
      capacity_ = capacity;
    }
    for (size_t i = 0; i < size; ++i) bytes_[size_++] = text[i];
    bytes_[size_] = 0;
    return *this;
  }
  Line& Add(const char* text) { return Add(text, Length(text)); }
  Line& Add(char c) { return Add(&c, 1); }
  Line& Number(long long value) {
    char digits[24];
    size_t n = 0;
    unsigned long long magnitude =
        value < 0 ? 0ull - static_cast<unsigned long long>(value)
                  : static_cast<unsigned long long>(value);
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) Add('-');
    while (n > 0) Add(digits[--n]);
    return *this;
  }
  Line& Hex(uintptr_t value) {
    static const char kHex[] = "0123456789abcdef";
    Add("0x");
    for (int shift = 28; shift >= 0; shift -= 4)
      Add(kHex[(value >> shift) & 15]);
    return *this;
  }
  // text as qexrun shows it: control characters, C1 controls and the line
  // and paragraph separators escaped, so that one call is one line.
  Line& Visible(const char* text, size_t size) {
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < size; ++i) {
      unsigned char b = static_cast<unsigned char>(text[i]);
      if (b == '\n') {
        Add("\\n");
      } else if (b == '\t') {
        Add("\\t");
      } else if (b == '\r') {
        Add("\\r");
      } else if (b < 0x20 || b == 0x7F) {
        Add("\\x").Add(kHex[b >> 4]).Add(kHex[b & 15]);
      } else if (b == 0xC2 && i + 1 < size &&
                 static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
        unsigned char c = static_cast<unsigned char>(text[++i]);
        Add("\\u00").Add(kHex[c >> 4]).Add(kHex[c & 15]);
      } else if (b == 0xE2 && i + 2 < size && text[i + 1] == '\x80' &&
                 (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
        Add(text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
        i += 2;
      } else {
        Add(static_cast<char>(b));
      }
    }
    return *this;
  }
  void Print(DWORD which = kStdOutput) {
    Add('\n');
    WriteBytes(which, bytes_, size_);
    size_ = 0;
  }
  const char* Text() const { return bytes_ == nullptr ? "" : bytes_; }

 private:
  char* bytes_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

int failedChecks = 0;

void Check(bool passed, const char* what) {
  if (passed) return;
  ++failedChecks;
  Line().Add("msvc_engine: FAILED: ").Add(what).Print(kStdError);
}

[[noreturn]] void Stop(const char* what) {
  Line().Add("msvc_engine: ").Add(what).Print(kStdError);
  ExitProcess(kExitCheckFailed);
}

// The heap that ucrtbase's malloc takes from: the engine's heap.
HANDLE EngineHeap() { return reinterpret_cast<HANDLE>(_get_heap_handle()); }

// The busy heap block of any of the process's heaps that holds address,
// or null; the heap is returned in owner.
void* BusyBlockHolding(const void* address, HANDLE* owner) {
  HANDLE heaps[64];
  DWORD count = GetProcessHeaps(64, heaps);
  if (count > 64) count = 64;
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  for (DWORD h = 0; h < count; ++h) {
    void* found = nullptr;
    HeapLock(heaps[h]);
    HeapEntry entry;
    entry.data = nullptr;
    while (found == nullptr && HeapWalk(heaps[h], &entry)) {
      uintptr_t start = reinterpret_cast<uintptr_t>(entry.data);
      if ((entry.flags & kHeapEntryBusy) != 0 && a >= start &&
          a < start + entry.size) {
        found = entry.data;
      }
    }
    HeapUnlock(heaps[h]);
    if (found != nullptr) {
      if (owner != nullptr) *owner = heaps[h];
      return found;
    }
  }
  return nullptr;
}

// Whether block is the start of a busy block of the engine's heap.
bool IsEngineBlock(const void* block) {
  HANDLE owner = nullptr;
  return BusyBlockHolding(block, &owner) == block && owner == EngineHeap();
}

}  // namespace

void MsvcEngineHeapFault(const char* what, const void* block) {
  Line()
      .Add("msvc_engine: FAILED: ")
      .Add(what)
      .Add(" at ")
      .Hex(reinterpret_cast<uintptr_t>(block))
      .Print(kStdError);
  ExitProcess(kExitCheckFailed);
}

void* operator new(size_t bytes) {
  void* block = malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) Stop("out of memory");
  return block;
}

// Every block the engine frees must be one of its heap's own: a block that
// the DLL took from another heap stops the run here (and a big block
// without its raw pointer in msvccontainers.h).
void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  if (HeapValidate(EngineHeap(), 0, block) == 0) {
    MsvcEngineHeapFault("a block not from the engine's heap", block);
  }
  free(block);
}

void operator delete(void* block, size_t) noexcept { ::operator delete(block); }

// clang puts it in the vtables of abstract classes.
extern "C" int __cdecl _purecall() { Stop("pure virtual call"); }

namespace {

// The engine's logger: each call as one line, as qexrun prints it. LogText's
// string is checked to have the Visual C++ layout.
class EngineLogger : public LogAppender {
 public:
  bool failed = false;
  int heapTexts = 0;
  // print false: the lines are only counted, the last one's level and code
  // kept.
  bool print = true;
  int lines = 0;
  int lastLevel = 0;
  std::string lastCode;

  void LogText(int level, const std::string& text) override {
    Check(text.size() <= text.capacity(), "LogText: size within capacity");
    Check(text.size() <= 15 || !text.is_inline(),
          "LogText: a text over 15 characters is on the heap");
    Check(text.data()[text.size()] == 0, "LogText: the text ends in a NUL");
    if (!text.is_inline()) {
      ++heapTexts;
      Check(BusyBlockHolding(text.data(), nullptr) != nullptr,
            "LogText: a heap text lies in a heap block");
    }
    Write(level, "", text.data(), text.size());
  }

  void Log(int level, const char* format, ...) override {
    __builtin_va_list values;
    __builtin_va_start(values, format);
    Line message;
    Format(message, format, values);
    __builtin_va_end(values);
    Write(level, "", message.Text(), Length(message.Text()));
  }

  void LogWithCode(int level, const char* code, const char* format,
                   ...) override {
    __builtin_va_list values;
    __builtin_va_start(values, format);
    Line message;
    Format(message, format, values);
    __builtin_va_end(values);
    Write(level, code == nullptr ? "" : code, message.Text(),
          Length(message.Text()));
  }

 private:
  // printf's %s and %d, the only conversions the commands use.
  static void Format(Line& out, const char* format, __builtin_va_list values) {
    if (format == nullptr) {
      out.Add("(null format)");
      return;
    }
    for (const char* p = format; *p != 0; ++p) {
      if (*p != '%') {
        out.Add(*p);
      } else if (p[1] == 's') {
        const char* value = __builtin_va_arg(values, const char*);
        out.Add(value == nullptr ? "(null)" : value);
        ++p;
      } else if (p[1] == 'd') {
        out.Number(__builtin_va_arg(values, int));
        ++p;
      } else if (p[1] == '%') {
        out.Add('%');
        ++p;
      } else {
        Stop("a format with a conversion other than %s and %d");
      }
    }
  }

  void Write(int level, const char* code, const char* message, size_t size) {
    if (level <= 3) failed = true;
    ++lines;
    lastLevel = level;
    lastCode = std::string(code);
    if (!print) return;
    Line line;
    line.Number(level).Add('\t').Visible(code, Length(code)).Add('\t');
    line.Visible(message, size).Print();
  }
};

// UTF-8 of a UTF-16 string, for the printed checks.
void AddUtf8(Line& line, const wchar_t* text, size_t size) {
  if (size == 0) return;
  int bytes = WideCharToMultiByte(65001, 0, text, static_cast<int>(size),
                                  nullptr, 0, nullptr, nullptr);
  char* out = static_cast<char*>(malloc(bytes + 1));
  WideCharToMultiByte(65001, 0, text, static_cast<int>(size), out, bytes,
                      nullptr, nullptr);
  line.Add(out, bytes);
  free(out);
}

typedef std::vector<QEXString> Arguments;
typedef std::vector<QEXCommand*> Commands;

// The export is cdecl whatever the engine's default convention:
// msvc-engine.sh compiles this file under /Gd, /Gz, /Gv and /Gr as well.
template <typename A, typename B>
struct SameType {
  static constexpr bool value = false;
};
template <typename A>
struct SameType<A, A> {
  static constexpr bool value = true;
};
typedef int(__cdecl* CdeclFactory)(unsigned int, const Arguments&,
                                   LogAppender&, void*, Commands&);
static_assert(SameType<GetCommandObjectFunction, CdeclFactory>::value,
              "GetCommandObjectFunction is cdecl");
static_assert(SameType<decltype(&GetCommandObject), CdeclFactory>::value,
              "GetCommandObject is cdecl");

GetCommandObjectFunction factory = nullptr;
void* library = nullptr;

// Copies of the arguments, compared after each factory call: the DLL only
// reads them.
bool SameArguments(const Arguments& a, const Arguments& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i].equals(b[i].data(), b[i].size()) ||
        a[i].capacity() != b[i].capacity()) {
      return false;
    }
  }
  return true;
}

int CallFactory(unsigned index, const Arguments& arguments, LogAppender& logger,
                Commands& commands) {
  Arguments before;
  for (size_t i = 0; i < arguments.size(); ++i) before.push_back(arguments[i]);
  const QEXString* storage = arguments.data();
  int result = factory(index, arguments, logger, nullptr, commands);
  Check(SameArguments(before, arguments) && storage == arguments.data(),
        "the factory leaves the engine's arguments as they were");
  return result;
}

const wchar_t* kWriteArguments[] = {L"F", L"P", L"{C0DE-0001}", L"1", L"s"};
const wchar_t* kRemoveArguments[] = {L"{C0DE-0001}"};

void AddArguments(Arguments& arguments, const wchar_t* const* texts,
                  size_t count) {
  for (size_t i = 0; i < count; ++i) arguments.push_back(QEXString(texts[i]));
}

// Both commands built with short arguments, in the order 0, 1.
bool BuildBoth(EngineLogger& logger, Commands& commands) {
  Arguments write, remove;
  AddArguments(write, kWriteArguments, 5);
  AddArguments(remove, kRemoveArguments, 1);
  return CallFactory(0, write, logger, commands) == 0 &&
         CallFactory(1, remove, logger, commands) == 0 && commands.size() == 2;
}

void DeleteAll(Commands& commands) {
  for (size_t i = 0; i < commands.size(); ++i) delete commands[i];
  commands.clear();
}

bool Equal(const wchar_t* a, const wchar_t* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

// step THEN INDEX ARGUMENT...: what qexrun --then THEN does, with its exit
// status (the factory's refusal, 2 after a line of level 3 or lower, else 0).
unsigned StepCase(wchar_t** words, int count) {
  if (count < 2) Stop("step THEN INDEX ARGUMENT...");
  const wchar_t* then = words[0];
  unsigned index = 0;
  for (const wchar_t* d = words[1]; *d != 0; ++d)
    index = index * 10 + (*d - L'0');
  Arguments arguments;
  AddArguments(arguments, words + 2, count - 2);
  EngineLogger logger;
  Commands commands;
  int result = CallFactory(index, arguments, logger, commands);
  Check(commands.size() == (result == 0 ? 1u : 0u),
        "one command appended on 0, none on a refusal");
  if (result != 0) return static_cast<unsigned>(result);
  QEXCommand* command = commands.back();
  command->Execute();
  if (Equal(then, L"commit")) {
    command->Commit();
  } else if (Equal(then, L"rollback")) {
    command->Rollback();
  }
  delete command;
  commands.clear();
  return logger.failed ? 2 : 0;
}

// names: GetName of both commands, heap strings that the engine frees.
unsigned NamesCase() {
  EngineLogger logger;
  Commands commands;
  if (!BuildBoth(logger, commands)) Stop("building both commands");
  const char* expected[] = {"QEXTESKWritePayloadDataCommand",
                            "QEXTESKRemovePayloadDataCommand"};
  for (size_t i = 0; i < 2; ++i) {
    std::string name = commands[i]->GetName();
    size_t length = Length(expected[i]);
    Check(name.equals(expected[i], length), "GetName's text");
    Check(!name.is_inline() && name.capacity() >= name.size() &&
              name.data()[name.size()] == 0,
          "GetName: a heap string, NUL-terminated");
    Check(IsEngineBlock(name.data()),
          "GetName's text is a block of the engine's heap");
    Line()
        .Add("GetName ")
        .Number(i)
        .Add(' ')
        .Add(name.data(), name.size())
        .Add(" size ")
        .Number(name.size())
        .Add(" capacity ")
        .Number(name.capacity())
        .Add(IsEngineBlock(name.data()) ? " engine heap" : " other heap")
        .Print();
    // name is freed here by the engine, with its own free.
  }
  DeleteAll(commands);
  return 0;
}

// base: every virtual of the base class, on both commands.
unsigned BaseCase() {
  EngineLogger logger;
  Commands commands;
  if (!BuildBoth(logger, commands)) Stop("building both commands");
  for (size_t i = 0; i < 2; ++i) {
    QEXCommand* command = commands[i];
    const uint32_t* words = reinterpret_cast<const uint32_t*>(command);
    Check(words[1] == reinterpret_cast<uintptr_t>(&logger),
          "the logger reference at offset 4");
    Check(words[2] == 0 && words[3] == 0,
          "installSequenceNumber and engineReserved start at 0");
    Check(command->GetInstallSequenceNumber() == 0,
          "GetInstallSequenceNumber 0");
    command->SetInstallSequenceNumber(0xA5C3u + static_cast<unsigned>(i));
    Check(command->GetInstallSequenceNumber() == 0xA5C3u + i,
          "GetInstallSequenceNumber gives what was set");
    Check(words[2] == 0xA5C3u + i, "SetInstallSequenceNumber writes offset 8");
    Check(words[3] == 0, "engineReserved untouched");
    Check(&command->GetLogger() == &logger, "GetLogger");

    FileSystemPath path;
    path.path = QEXString(L"C:\\kept");
    Check(!command->GetTargetFileName(path) && path.path.equals(L"C:\\kept", 7),
          "GetTargetFileName: false, the path kept");
    std::vector<UninstallDBQuery> queries;
    Check(!command->GetDBQueryString(queries) && queries.empty(),
          "GetDBQueryString: false, nothing added");
    Check(!command->GetUnistallDBQueryString(queries) && queries.empty(),
          "GetUnistallDBQueryString(vector): false, nothing added");
    std::string database("a database name of more than 15");
    std::string query("q");
    Check(!command->GetUnistallDBQueryString(database, query) &&
              database.equals("a database name of more than 15", 31) &&
              query.equals("q", 1),
          "GetUnistallDBQueryString(string, string): false, both kept");
    Line()
        .Add("base ")
        .Number(i)
        .Add(": sequence ")
        .Number(command->GetInstallSequenceNumber())
        .Add(", logger ")
        .Add(&command->GetLogger() == &logger ? "engine's" : "other")
        .Add(
            ", GetTargetFileName false, GetDBQueryString false, "
            "GetUnistallDBQueryString false false")
        .Print();
  }
  DeleteAll(commands);
  return 0;
}

// Calls virtual slot of object as the Visual C++ ABI does (this in ECX,
// words pushed, words[0] last) and returns the bytes that the callee left
// on the stack: 0 when it popped its arguments, as thiscall's callee must.
// The callee's EAX goes to *returned.
int CallSlot(void* object, unsigned slot, const uint32_t* words, uint32_t count,
             uint32_t* returned) {
  uint32_t function =
      reinterpret_cast<const uint32_t*>(*static_cast<uint32_t**>(object))[slot];
  uint32_t eax = function, edx = count;
  void* ecx = object;
  const uint32_t* esi = words;
  __asm__ volatile(
      "movl %%esp, %%edi\n\t"
      "1:\n\t"
      "testl %%edx, %%edx\n\t"
      "jz 2f\n\t"
      "decl %%edx\n\t"
      "pushl (%%esi,%%edx,4)\n\t"
      "jmp 1b\n"
      "2:\n\t"
      "call *%%eax\n\t"
      "movl %%edi, %%edx\n\t"
      "subl %%esp, %%edx\n\t"
      "movl %%edi, %%esp\n\t"
      : "+a"(eax), "+d"(edx), "+c"(ecx), "+S"(esi)
      :
      : "edi", "memory", "cc");
  *returned = eax;
  return static_cast<int>(edx);
}

// conventions: every slot of both commands called by hand, as a Visual C++
// engine's code calls it: each pops exactly its arguments, GetName returns
// its hidden pointer, the values are the ones the base gives.
unsigned ConventionsCase() {
  EngineLogger logger;
  logger.print = false;
  Commands commands;
  if (!BuildBoth(logger, commands)) Stop("building both commands");
  int unbalanced = 0;
  for (size_t i = 0; i < 2; ++i) {
    void* command = commands[i];
    uint32_t eax = 0;
    alignas(4) unsigned char nameStorage[sizeof(std::string)];
    uint32_t words[2] = {reinterpret_cast<uintptr_t>(nameStorage), 0};
    unbalanced += CallSlot(command, 1, words, 1, &eax) != 0;
    std::string* name = reinterpret_cast<std::string*>(nameStorage);
    Check(eax == words[0], "GetName returns its hidden pointer in EAX");
    Check(name->size() == 30 + i, "GetName through the hidden pointer");
    name->~basic_string();

    std::string database, query;
    words[0] = reinterpret_cast<uintptr_t>(&database);
    words[1] = reinterpret_cast<uintptr_t>(&query);
    unbalanced += CallSlot(command, 2, words, 2, &eax) != 0;
    Check((eax & 0xFF) == 0, "slot 2 returns false");
    std::vector<UninstallDBQuery> queries;
    words[0] = reinterpret_cast<uintptr_t>(&queries);
    unbalanced += CallSlot(command, 3, words, 1, &eax) != 0;
    Check((eax & 0xFF) == 0, "slot 3 returns false");
    words[0] = 777 + static_cast<uint32_t>(i);
    unbalanced += CallSlot(command, 4, words, 1, &eax) != 0;
    unbalanced += CallSlot(command, 5, words, 0, &eax) != 0;
    Check(eax == 777 + i, "slot 5 gives what slot 4 set");
    FileSystemPath path;
    words[0] = reinterpret_cast<uintptr_t>(&path);
    unbalanced += CallSlot(command, 6, words, 1, &eax) != 0;
    Check((eax & 0xFF) == 0, "slot 6 returns false");
    words[0] = reinterpret_cast<uintptr_t>(&queries);
    unbalanced += CallSlot(command, 7, words, 1, &eax) != 0;
    Check((eax & 0xFF) == 0, "slot 7 returns false");
    unbalanced += CallSlot(command, 8, words, 0, &eax) != 0;
    Check(eax == reinterpret_cast<uintptr_t>(&logger),
          "slot 8 gives the logger");
    // Execute, then Rollback; then the deleting destructor with flags 1.
    unbalanced += CallSlot(command, 9, words, 0, &eax) != 0;
    unbalanced += CallSlot(command, 10, words, 0, &eax) != 0;
    words[0] = 1;
    unbalanced += CallSlot(command, 0, words, 1, &eax) != 0;
  }
  commands.clear();
  Check(unbalanced == 0, "every slot pops exactly its arguments");
  Line()
      .Add("conventions: ")
      .Number(2 * 12 - unbalanced)
      .Add(" of 24 calls balanced")
      .Print();
  return 0;
}

// A block of std::allocator's of 4,096 bytes or more: 32-byte aligned, the
// raw block of the engine's heap 4 to 35 bytes before, its address in the
// word before.
void CheckBigBlock(const void* block) {
  uintptr_t user = reinterpret_cast<uintptr_t>(block);
  uintptr_t raw = reinterpret_cast<const uintptr_t*>(block)[-1];
  Check(user % 32 == 0, "a big block is 32-byte aligned");
  Check(user - raw >= 4 && user - raw <= 35,
        "the raw pointer lies 4 to 35 bytes before");
  Check(IsEngineBlock(reinterpret_cast<void*>(raw)),
        "the raw block is the engine heap's");
}

// grow: 1,024 remove commands appended one by one; the DLL grows the
// vector as std::allocator does (1.5 times), through the engine's heap,
// with the big-block rule once a block reaches 4,096 bytes.
unsigned GrowCase() {
  EngineLogger logger;
  Commands commands;
  Arguments arguments;
  AddArguments(arguments, kRemoveArguments, 1);
  size_t expectedCapacity = 0;
  int growths = 0, bigBlocks = 0;
  for (size_t n = 1; n <= 1024; ++n) {
    size_t capacityBefore = commands.capacity();
    // The heap block of the storage that a growth must release.
    void* old = commands.size() == capacityBefore && capacityBefore != 0
                    ? BusyBlockHolding(commands.data(), nullptr)
                    : nullptr;
    if (CallFactory(1, arguments, logger, commands) != 0)
      Stop("factory refused");
    if (commands.size() != n) Stop("the vector did not grow by one");
    if (commands.capacity() != capacityBefore) {
      ++growths;
      size_t grown = capacityBefore + capacityBefore / 2;
      expectedCapacity = grown < n ? n : grown;
      Check(commands.capacity() == expectedCapacity, "growth to 1.5 times");
      if (commands.capacity() * sizeof(QEXCommand*) >= 4096) {
        ++bigBlocks;
        CheckBigBlock(commands.data());
      } else {
        Check(IsEngineBlock(commands.data()),
              "a small block is the engine heap's");
      }
      if (old != nullptr) {
        Check(BusyBlockHolding(old, nullptr) != old,
              "the old block is released");
      }
      for (size_t i = 0; i + 1 < n; ++i) {
        if (commands[i] == nullptr) Stop("entries lost in the growth");
      }
    }
  }
  Line()
      .Add("grow: 1024 entries, ")
      .Number(growths)
      .Add(" growths, ")
      .Number(bigBlocks)
      .Add(" big blocks, capacity ")
      .Number(commands.capacity())
      .Add(", block ")
      .Add(reinterpret_cast<uintptr_t>(commands.data()) % 32 == 0 ? "32-aligned"
                                                                  : "unaligned")
      .Print();
  DeleteAll(commands);
  // The vector's destructor frees the big block with the raw pointer.

  // The DLL grows a big block of the engine's: 1,024 entries of the
  // engine's own (never dereferenced) fill 4,096 bytes; the DLL's growth
  // keeps them, and releases the engine's block by its raw pointer.
  Commands full;
  full.reserve(1024);
  for (uintptr_t i = 0; i < 1024; ++i) {
    full.push_back(reinterpret_cast<QEXCommand*>(0x10000 + 16 * i));
  }
  CheckBigBlock(full.data());
  void* raw =
      reinterpret_cast<void*>(reinterpret_cast<uintptr_t*>(full.data())[-1]);
  if (CallFactory(1, arguments, logger, full) != 0) Stop("factory refused");
  size_t grownSize = full.size(), grownCapacity = full.capacity();
  Check(grownSize == 1025 && grownCapacity == 1536,
        "grown from 1,024 to 1,536");
  bool kept = true;
  for (uintptr_t i = 0; i < 1024; ++i) {
    if (full[i] != reinterpret_cast<QEXCommand*>(0x10000 + 16 * i))
      kept = false;
  }
  Check(kept, "the engine's entries kept in order");
  CheckBigBlock(full.data());
  bool released = BusyBlockHolding(raw, nullptr) != raw;
  Check(released, "the engine's big block released by its raw pointer");
  delete full.back();
  full.pop_back();
  while (!full.empty()) full.pop_back();
  Line()
      .Add("grow from a big block: ")
      .Number(grownSize)
      .Add(" entries, capacity ")
      .Number(grownCapacity)
      .Add(released ? ", the engine's block released"
                    : ", the engine's block kept")
      .Print();
  return 0;
}

// delete: the scalar deleting destructor through delete frees the object's
// block, a block of the engine's heap; each command once.
unsigned DeleteCase() {
  EngineLogger logger;
  Commands commands;
  if (!BuildBoth(logger, commands)) Stop("building both commands");
  for (size_t i = 0; i < 2; ++i) {
    QEXCommand* command = commands[i];
    HANDLE heap = nullptr;
    void* block = BusyBlockHolding(command, &heap);
    Check(block != nullptr, "the command lies in a heap block");
    Check(IsEngineBlock(command), "the command is a block of the engine's heap");
    delete command;
    Check(BusyBlockHolding(command, nullptr) != block,
          "delete frees the command's block");
    Line()
        .Add("delete ")
        .Number(i)
        .Add(": block ")
        .Add(block != nullptr && BusyBlockHolding(command, nullptr) != block
                 ? "freed"
                 : "kept")
        .Print();
  }
  commands.clear();
  return 0;
}

// global-delete: ::delete runs the destructor slot with flags 0 (destroy
// only) and then the engine's own operator delete, which stops the run on a
// block that is not its heap's. A write executed and destroyed so (the
// destructor commits it), then its removal committed and destroyed so: the
// log lines show that both destructors ran.
unsigned GlobalDeleteCase() {
  EngineLogger logger;
  Commands commands;
  Arguments write, remove;
  AddArguments(write, kWriteArguments, 5);
  AddArguments(remove, kRemoveArguments, 1);
  int freed = 0;
  for (int i = 0; i < 2; ++i) {
    if (CallFactory(i == 0 ? 0 : 1, i == 0 ? write : remove, logger, commands) != 0)
      Stop("factory refused");
    QEXCommand* command = commands.back();
    commands.pop_back();
    command->Execute();
    if (i == 1) command->Commit();
    void* block = BusyBlockHolding(command, nullptr);
    Check(block == command && IsEngineBlock(command),
          "the command is a block of the engine's heap");
    ::delete command;
    bool released = BusyBlockHolding(block, nullptr) != block;
    Check(released, "::delete frees the command's block");
    freed += released;
  }
  Line().Add("::delete: ").Number(freed).Add(" blocks freed").Print();
  return logger.failed ? 2 : 0;
}

// logtext: a write, then its removal, which ends in the remove command's
// fixed texts; those over 15 characters reach LogText on the heap.
unsigned LogTextCase() {
  EngineLogger logger;
  Commands commands;
  if (!BuildBoth(logger, commands)) Stop("building both commands");
  for (size_t i = 0; i < 2; ++i) {
    commands[i]->Execute();
    commands[i]->Commit();
  }
  DeleteAll(commands);
  Check(logger.heapTexts >= 2, "LogText called with texts over 15 characters");
  Line().Add("LogText heap texts: ").Number(logger.heapTexts).Print();
  return logger.failed ? 2 : 0;
}

// nomemory-vector INDEX ARGUMENT...: the engine's vector is full and so
// large that growing it cannot be allocated (3 GB); the factory refuses
// with 6 and leaves the vector as it was.
unsigned NoMemoryVectorCase(wchar_t** words, int count) {
  unsigned index = static_cast<unsigned>(words[0][0] - L'0');
  Arguments arguments;
  AddArguments(arguments, words + 1, count - 1);
  EngineLogger logger;
  Commands commands;
  commands.reserve(1);
  QEXCommand** first = commands.first_;
  commands.last_ = commands.end_ = first + 0x20000000;
  int result = CallFactory(index, arguments, logger, commands);
  Check(commands.first_ == first && commands.last_ == first + 0x20000000 &&
            commands.end_ == commands.last_,
        "a refused vector is left as it was");
  commands.last_ = commands.first_;
  commands.end_ = commands.first_ + 1;
  return static_cast<unsigned>(result);
}

// The DLL's memory comes from two heaps: its own, msvcrt.dll's malloc by its
// import table, and the engine's, ucrtbase.dll's malloc, which it looks up
// with GetProcAddress (the command objects, the vector, the names). While
// the engine's functions stand in both import slots, every allocation of
// either heap is counted in one sequence, and the failAt-th fails.
typedef void*(__cdecl* MallocFunction)(size_t);
typedef void*(__stdcall* GetProcAddressFunction)(void*, const char*);
MallocFunction dllMalloc = nullptr;
MallocFunction ucrtMalloc = nullptr;
GetProcAddressFunction dllGetProcAddress = nullptr;
int dllMallocCalls = 0;
int ucrtMallocCalls = 0;
int failAt = 0;
void* __cdecl FailingMalloc(size_t bytes) {
  return ++dllMallocCalls + ucrtMallocCalls == failAt ? nullptr
                                                      : dllMalloc(bytes);
}
void* __cdecl FailingUcrtMalloc(size_t bytes) {
  return dllMallocCalls + ++ucrtMallocCalls == failAt ? nullptr
                                                      : ucrtMalloc(bytes);
}

bool IsName(const char* name, const char* lower) {
  for (size_t i = 0;; ++i) {
    char c = name[i] >= 'A' && name[i] <= 'Z' ? name[i] + 32 : name[i];
    if (c != lower[i]) return false;
    if (c == 0) return true;
  }
}

// The DLL's lookups: ucrtbase.dll's malloc is answered with the failing one.
void* __stdcall CountingGetProcAddress(void* module, const char* name) {
  void* found = dllGetProcAddress(module, name);
  if (found != nullptr && reinterpret_cast<uintptr_t>(name) > 0xFFFF &&
      IsName(name, "malloc") && found == reinterpret_cast<void*>(&malloc)) {
    return reinterpret_cast<void*>(&FailingUcrtMalloc);
  }
  return found;
}

// The import table's slot of dll's function in the loaded DLL.
void** ImportSlot(const char* dll, const char* function) {
  const uint8_t* image = static_cast<const uint8_t*>(library);
  uint32_t header = *reinterpret_cast<const uint32_t*>(image + 0x3C);
  uint32_t imports = *reinterpret_cast<const uint32_t*>(image + header + 0x80);
  for (const uint32_t* d = reinterpret_cast<const uint32_t*>(image + imports);
       d[3] != 0; d += 5) {
    if (!IsName(reinterpret_cast<const char*>(image + d[3]), dll)) continue;
    const uint32_t* names =
        reinterpret_cast<const uint32_t*>(image + (d[0] != 0 ? d[0] : d[4]));
    void** addresses =
        reinterpret_cast<void**>(const_cast<uint8_t*>(image) + d[4]);
    for (size_t i = 0; names[i] != 0; ++i) {
      if ((names[i] & 0x80000000u) == 0 &&
          IsName(reinterpret_cast<const char*>(image + names[i] + 2),
                 function)) {
        return &addresses[i];
      }
    }
  }
  Line().Add("msvc_engine: the DLL does not import ").Add(function).Add(" from ")
      .Add(dll).Print(kStdError);
  ExitProcess(kExitCheckFailed);
}

// Puts replacement into slot and returns what stood there.
void* Replace(void** slot, void* replacement) {
  DWORD protection = 0;
  VirtualProtect(slot, sizeof(void*), kPageReadWrite, &protection);
  void* original = *slot;
  *slot = replacement;
  VirtualProtect(slot, sizeof(void*), protection, &protection);
  return original;
}

// The factory called with the DLL's failAt-th allocation failing.
int FactoryFailingAt(int failing, unsigned index, const Arguments& arguments,
                     LogAppender& logger, Commands& commands) {
  void** mallocSlot = ImportSlot("msvcrt.dll", "malloc");
  void** lookupSlot = ImportSlot("kernel32.dll", "getprocaddress");
  dllMallocCalls = 0;
  ucrtMallocCalls = 0;
  failAt = failing;
  ucrtMalloc = &malloc;
  dllMalloc = reinterpret_cast<MallocFunction>(
      Replace(mallocSlot, reinterpret_cast<void*>(&FailingMalloc)));
  dllGetProcAddress = reinterpret_cast<GetProcAddressFunction>(
      Replace(lookupSlot, reinterpret_cast<void*>(&CountingGetProcAddress)));
  int result = factory(index, arguments, logger, nullptr, commands);
  Replace(mallocSlot, reinterpret_cast<void*>(dllMalloc));
  Replace(lookupSlot, reinterpret_cast<void*>(dllGetProcAddress));
  return result;
}

// nomemory-object INDEX ARGUMENT...: the DLL's first allocation of the call
// fails, the command object's from the engine's heap; the factory refuses
// with 6 and appends nothing.
unsigned NoMemoryObjectCase(wchar_t** words, int count) {
  unsigned index = static_cast<unsigned>(words[0][0] - L'0');
  Arguments arguments;
  AddArguments(arguments, words + 1, count - 1);
  EngineLogger logger;
  Commands commands;
  int result = FactoryFailingAt(1, index, arguments, logger, commands);
  Check(ucrtMallocCalls == 1 && dllMallocCalls == 0,
        "the command object is the call's first allocation, the engine heap's");
  Check(commands.empty(), "nothing appended when memory runs out");
  return static_cast<unsigned>(result);
}

// nomemory-sweep INDEX ARGUMENT...: the DLL's first, second, ... allocation
// fails in turn, up to the 12th. Each call refuses with 6 and one line
// (DW070), appending nothing, or builds the command (a session that cannot
// be opened is reported by Execute) and appends it.
unsigned NoMemorySweepCase(wchar_t** words, int count) {
  unsigned index = static_cast<unsigned>(words[0][0] - L'0');
  Arguments arguments;
  AddArguments(arguments, words + 1, count - 1);
  int refused = 0;
  for (int failing = 1; failing <= 12; ++failing) {
    EngineLogger logger;
    logger.print = false;
    Commands commands;
    int result = FactoryFailingAt(failing, index, arguments, logger, commands);
    if (result == 6) {
      ++refused;
      Check(commands.empty() && logger.lines == 1 && logger.lastLevel == 2 &&
                logger.lastCode.equals("DW070", 5),
            "a refusal for memory: nothing appended, one DW070 line");
    } else {
      Check(result == 0 && commands.size() == 1 && logger.lines == 0,
            "a command built despite a failed allocation: appended, no line");
    }
    DeleteAll(commands);
  }
  Check(refused >= 1, "the first allocation's failure is refused");
  Line()
      .Add("allocation failures 1 to 12: each refused with 6 or built")
      .Print();
  return 0;
}

long __stdcall Crashed(ExceptionPointers* exception) {
  Line()
      .Add("msvc_engine: exception ")
      .Hex(exception->record->code)
      .Add(" at ")
      .Hex(reinterpret_cast<uintptr_t>(exception->record->address))
      .Print(kStdError);
  ExitProcess(kExitCrashed);
}

unsigned Run() {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr || count < 3)
    Stop("usage: msvc_engine.exe DLL CASE ARGUMENT...");
  const wchar_t* name = words[2];
  if (Equal(name, L"heap")) {
    // The engine's own start-up and heap, without the DLL's help.
    std::vector<int> numbers;
    for (int i = 0; i < 2000; ++i) numbers.push_back(i);
    Check(reinterpret_cast<uintptr_t>(numbers.data()) % 32 == 0,
          "big block aligned");
    std::wstring text(L"a string of more than seven");
    Check(IsEngineBlock(text.data()),
          "a heap string lies in the engine's heap");
    // The heap checks tell msvcrt's heap (the MinGW flavour's) from the
    // engine's.
    typedef void*(__cdecl * Malloc)(size_t);
    typedef void(__cdecl * Free)(void*);
    void* msvcrt = LoadLibraryW(L"msvcrt.dll");
    Malloc otherMalloc =
        reinterpret_cast<Malloc>(GetProcAddress(msvcrt, "malloc"));
    Free otherFree = reinterpret_cast<Free>(GetProcAddress(msvcrt, "free"));
    void* other = otherMalloc(64);
    Check(other != nullptr && !IsEngineBlock(other) &&
              HeapValidate(EngineHeap(), 0, other) == 0,
          "an msvcrt block is not taken for one of the engine's heap");
    otherFree(other);
    Line line;
    line.Add("heap: ").Number(numbers.size()).Add(" numbers, ");
    AddUtf8(line, text.data(), text.size());
    line.Print();
    return 0;
  }
  library = LoadLibraryW(words[1]);
  if (library == nullptr) {
    Line()
        .Add("msvc_engine: cannot load ")
        .Number(GetLastError())
        .Print(kStdError);
    return 1;
  }
  factory = reinterpret_cast<GetCommandObjectFunction>(
      GetProcAddress(library, "GetCommandObject"));
  if (factory == nullptr) Stop("the DLL has no GetCommandObject");
  wchar_t** rest = words + 3;
  int restCount = count - 3;
  if (Equal(name, L"step")) return StepCase(rest, restCount);
  if (Equal(name, L"names")) return NamesCase();
  if (Equal(name, L"base")) return BaseCase();
  if (Equal(name, L"grow")) return GrowCase();
  if (Equal(name, L"delete")) return DeleteCase();
  if (Equal(name, L"global-delete")) return GlobalDeleteCase();
  if (Equal(name, L"conventions")) return ConventionsCase();
  if (Equal(name, L"logtext")) return LogTextCase();
  if (Equal(name, L"nomemory-vector") && restCount >= 1)
    return NoMemoryVectorCase(rest, restCount);
  if (Equal(name, L"nomemory-object") && restCount >= 1)
    return NoMemoryObjectCase(rest, restCount);
  if (Equal(name, L"nomemory-sweep") && restCount >= 1)
    return NoMemorySweepCase(rest, restCount);
  Stop("unknown case");
}

}  // namespace

extern "C" void __cdecl EngineStart() {
  SetUnhandledExceptionFilter(&Crashed);
  unsigned status = Run();
  ExitProcess(failedChecks != 0 ? kExitCheckFailed : status);
}
