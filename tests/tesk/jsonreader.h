// A small JSON reader for the tests of tesk's --json output: enough of JSON
// to read back what the tool writes, strictly (one value, nothing after it).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct JsonValue {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  int64_t number = 0;
  std::string text;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;
  // Member names in the order of the document.
  std::vector<std::string> order;

  bool IsNull() const { return type == Type::kNull; }
  // The member, or a null value when the object has none of that name.
  const JsonValue& operator[](const std::string& name) const;
  const JsonValue& operator[](size_t index) const;
  size_t size() const {
    return type == Type::kArray ? items.size() : members.size();
  }
  bool Has(const std::string& name) const { return members.count(name) != 0; }
};

// Parses the whole text as one JSON value; false (with the offset of the
// problem in *where) when it is not valid JSON of integers, strings, arrays,
// objects, booleans and null.
bool ParseJson(const std::string& text, JsonValue& value, size_t* where);
