// tesk's JSON output: a small writer that indents by two blanks and escapes
// every string, so that any identifier comes out as valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TeskJsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The name of the next member of the current object.
  void Key(const std::string& name);
  void String(const std::string& value);
  void Int(int64_t value);
  void Bool(bool value);
  void Null();

  // The document, with a final newline once the outermost value is closed.
  const std::string& Text() const { return out; }

 private:
  void BeforeValue();
  void Close(char bracket);

  std::string out;
  // One entry per open object or array: whether it has members yet.
  std::vector<bool> hasMembers;
  bool afterKey = false;
};

// Appends value to out as a JSON string: quotes, backslashes and control
// characters are escaped, and bytes that are not well-formed UTF-8 become
// U+FFFD, so that the output is always valid UTF-8.
void TeskAppendJsonString(std::string& out, const std::string& value);
