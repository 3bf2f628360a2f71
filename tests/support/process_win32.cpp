// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// RunProcess on Windows: CreateProcessW with a UTF-16 environment block of its
// own, the command line quoted the way the C runtime splits it, and both
// output pipes drained by threads of their own until they close.
#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <thread>

#include "platform/platform.h"
#include "tests/support/process.h"

namespace {

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE value) : value(value) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return value; }
  HANDLE* Receive() { return &value; }
  bool IsValid() const {
    return value != nullptr && value != INVALID_HANDLE_VALUE;
  }
  void Close() {
    if (IsValid()) CloseHandle(value);
    value = nullptr;
  }

 private:
  HANDLE value = nullptr;
};

// Appends one argument so that the C runtime's parser gives it back as it is:
// in quotes when needed, backslashes doubled before a quote and at the end.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() &&
      argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Variable names are compared without regard to case, as Windows does.
bool IsNamed(const std::wstring& entry, const std::wstring& name) {
  if (entry.size() <= name.size() || entry[name.size()] != L'=') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (std::towupper(entry[i]) != std::towupper(name[i])) return false;
  }
  return true;
}

// The current environment with the given variables set or replaced, as a
// block of NUL-terminated entries ended by an empty one.
std::wstring EnvironmentBlock(
    const std::vector<std::pair<std::string, std::string>>& environment) {
  std::vector<std::pair<std::wstring, std::wstring>> wide;
  for (const auto& variable : environment) {
    wide.emplace_back(ToUtf16(variable.first), ToUtf16(variable.second));
  }
  std::wstring block;
  if (wchar_t* current = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = current; *entry != L'\0';
         entry += std::wcslen(entry) + 1) {
      std::wstring text(entry);
      bool replaced = false;
      for (const auto& variable : wide) {
        if (IsNamed(text, variable.first)) replaced = true;
      }
      if (!replaced) block += text + L'\0';
    }
    FreeEnvironmentStringsW(current);
  }
  for (const auto& variable : wide) {
    block += variable.first + L'=' + variable.second + L'\0';
  }
  block += L'\0';
  return block;
}

void Drain(HANDLE pipe, std::string* target) {
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(pipe, buffer, sizeof(buffer), &count, nullptr) && count > 0) {
    target->append(buffer, count);
  }
}

// Exit codes in the NTSTATUS error range are the process ending on an
// exception (a crash), not a status that it chose.
int ExitStatus(DWORD code) {
  return (code & 0xC0000000u) == 0xC0000000u ? -1 : static_cast<int>(code);
}

}  // namespace

ProcessResult RunProcess(
    const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment) {
  ProcessResult result;
  if (arguments.empty()) return result;

  std::wstring commandLine;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) commandLine += L' ';
    AppendQuoted(commandLine, ToUtf16(arguments[i]));
  }
  std::wstring block = EnvironmentBlock(environment);

  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  Handle outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(outRead.Receive(), outWrite.Receive(), &inheritable, 0) ||
      !CreatePipe(errRead.Receive(), errWrite.Receive(), &inheritable, 0)) {
    return result;
  }
  // Only the child's ends are inherited.
  SetHandleInformation(outRead.Get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead.Get(), HANDLE_FLAG_INHERIT, 0);
  Handle input(CreateFileW(L"NUL", GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                           OPEN_EXISTING, 0, nullptr));

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.Get();
  startup.hStdOutput = outWrite.Get();
  startup.hStdError = errWrite.Get();
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT, &block[0], nullptr, &startup,
                      &process)) {
    return result;
  }
  Handle processHandle(process.hProcess);
  Handle threadHandle(process.hThread);
  // The pipes close when the child (and whatever inherited them) ends.
  outWrite.Close();
  errWrite.Close();
  input.Close();

  std::thread errors(Drain, errRead.Get(), &result.errors);
  Drain(outRead.Get(), &result.output);
  errors.join();

  WaitForSingleObject(processHandle.Get(), INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(processHandle.Get(), &code)) {
    result.exitStatus = ExitStatus(code);
  }
  return result;
}
