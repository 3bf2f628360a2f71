// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// What every platform layer must show: path joining and splitting within the
// 260-unit limit, folder creation, the predicates, flushing, the common
// folder, the clock and the text conversions. Paths are written with '/' and
// turned into the platform's form.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/teskassert.h"
#include "tests/support/testenv.h"

namespace {

#ifdef _WIN32
const char kSeparator = '\\';
#else
const char kSeparator = '/';
#endif

// The path in the platform's form: every '/' becomes the separator.
std::string Native(std::string path) {
  // The parameter is a copy, so the caller's text stays as it was. Comparing single bytes is
  // enough for UTF-8 text, because every byte of a multi-byte character is 0x80 or above and
  // cannot equal '/'.
  for (char& c : path) {
    if (c == '/') c = kSeparator;
  }
  return path;
}

// The count is in copies of the unit, not in bytes: Repeat(kCjk, 61) is 183 bytes but 61 UTF-16
// units, and Repeat(kEmoji, 30) is 120 bytes but 60 units. The length tests depend on that
// difference.
std::string Repeat(const std::string& unit, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += unit;
  return text;
}

// A UTF-16 string from code units, whatever the platform's unit type.
TeskUtf16String Units(std::initializer_list<unsigned> units) {
  TeskUtf16String text;
  for (unsigned u : units) {
    // The cast keeps 16 bits on a 16-bit unit type, so a character above U+FFFF has to be passed
    // as its two surrogates.
    text.push_back(static_cast<TeskUtf16String::value_type>(u));
  }
  return text;
}

// U+4E2D, one UTF-16 unit in three UTF-8 bytes.
const char kCjk[] = "\xE4\xB8\xAD";
// U+1F600, two UTF-16 units in four UTF-8 bytes.
const char kEmoji[] = "\xF0\x9F\x98\x80";

// The result starts with a marker, so a JoinPath that returns true without writing its output
// still fails the caller's comparison.
std::string Join(const std::string& folder, const std::string& name) {
  std::string joined = "untouched";
  EXPECT_TRUE(JoinPath(folder, name, joined)) << folder << " + " << name;
  return joined;
}

// A failed join is recorded but does not stop the test: the ASSERT macros return without a value
// and cannot be used in a function that returns a string.
std::string Child(const std::string& folder, const std::string& name) {
  std::string path;
  EXPECT_TRUE(JoinPath(folder, name, path));
  return path;
}

}  // namespace

TEST(JoinPath, JoinsWithOneSeparator) {
  struct Case {
    const char* folder;
    const char* name;
    const char* joined;
  };
  // A separator at the end of the folder, or at either end of the name, must not show up twice or
  // trail the result. An empty name adds nothing, so "/a" gains no separator and "/a/" keeps its
  // own; an empty folder must not turn "b" into "/b".
  const Case cases[] = {
      {"/a", "b", "/a/b"},
      {"/a/", "b", "/a/b"},
      {"/a", "b/", "/a/b"},
      {"/a", "/b", "/a/b"},
      {"/a/b", "c.db", "/a/b/c.db"},
      {"/a/", "", "/a/"},
      {"/a", "", "/a"},
      {"", "b", "b"},
      {"", "", ""},
      {"x", "y", "x/y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Native(c.joined), Join(Native(c.folder), Native(c.name)))
        << "'" << c.folder << "' + '" << c.name << "'";
  }
  // Non-ASCII texts are joined as they are.
  const std::string folder = Native("/") + "\xC3\xA4";
  EXPECT_EQ(folder + kSeparator + kCjk, Join(folder, kCjk));
}

TEST(JoinPath, EmptyNameCopiesFolderByteForByte) {
  // The doubled and the trailing separator would both be lost if the folder were normalised on the
  // way.
  const std::string folder = Native("/a//b/");
  std::string joined;
  ASSERT_TRUE(JoinPath(folder, "", joined));
  EXPECT_EQ(folder, joined);
}

TEST(JoinPath, LengthsCountInUtf16Units) {
  // A folder of 200 units without a trailing separator, and one of 200 units
  // that ends in one.
  const std::string folder = Native("/") + std::string(199, 'f');
  const std::string slashed = Native("/") + std::string(198, 'f') + kSeparator;
  struct Case {
    const char* what;
    std::string folder;
    std::string name;
    bool fits;
  };
  // For a non-empty name, folder, any added separator, name and NUL must fit in 260 units: 200 + 1
  // + 58 + 1 = 260 passes and a name of 59 fails. The slashed folder needs no added separator, so
  // 59 passes there. With an empty name the folder itself may have 260 units, and 261 is refused.
  const Case cases[] = {
      {"200 + 61 ASCII", folder, std::string(61, 'n'), false},
      {"200 + 61 BMP", folder, Repeat(kCjk, 61), false},
      // The sum fits, but the separator and the NUL do not (259 units + 1 + 1).
      {"200 + 60 ASCII", folder, std::string(60, 'n'), false},
      {"200 + 59 ASCII", folder, std::string(59, 'n'), false},
      {"200 + 58 ASCII", folder, std::string(58, 'n'), true},
      {"200 + 58 BMP", folder, Repeat(kCjk, 58), true},
      {"200 + 29 pairs", folder, Repeat(kEmoji, 29), true},
      {"200 + 30 pairs", folder, Repeat(kEmoji, 30), false},
      {"200 slashed + 59", slashed, std::string(59, 'n'), true},
      {"200 slashed + 60", slashed, std::string(60, 'n'), false},
      {"261 + empty", Native("/") + std::string(260, 'f'), "", false},
      {"260 + empty", Native("/") + std::string(259, 'f'), "", true},
  };
  for (const Case& c : cases) {
    std::string joined = "untouched";
    EXPECT_EQ(c.fits, JoinPath(c.folder, c.name, joined)) << c.what;
    if (!c.fits) {
      // A refused join must leave the output alone, not hold a shortened path.
      EXPECT_EQ("untouched", joined) << c.what;
    } else if (c.name.empty()) {
      EXPECT_EQ(c.folder, joined) << c.what;
    } else {
      std::string expected = c.folder;
      if (expected.back() != kSeparator) expected += kSeparator;
      EXPECT_EQ(expected + c.name, joined) << c.what;
      // The length is taken in UTF-16, since 58 CJK characters alone are 174 bytes. The empty name
      // is left out of this check because its accepted case is 260 units long.
      EXPECT_LE(ToUtf16(joined).size(), 259u) << c.what;
    }
  }
}

TEST(GetParentFolder, SplitsOffTheLastComponent) {
  struct Case {
    const char* path;
    const char* parent;
  };
  // A trailing separator does not count as an empty last component, so "/a/b/" gives "/a". The
  // root keeps its separator, and a path without a folder, even an empty one, gives ".".
  const Case cases[] = {
      {"/a/b", "/a"},   {"/a/b/", "/a"}, {"/a", "/"}, {"a", "."},
      {"tesk.db", "."}, {"a/b", "a"},    {"", "."},   {"/a/b/c.db", "/a/b"},
  };
  for (const Case& c : cases) {
    std::string parent = "untouched";
    EXPECT_TRUE(GetParentFolder(Native(c.path), parent)) << c.path;
    EXPECT_EQ(Native(c.parent), parent) << "'" << c.path << "'";
  }
}

TEST(GetParentFolder, RefusesPathsBeyondItsBuffer) {
  struct Case {
    const char* what;
    std::string path;
    bool fits;
  };
  const std::string folder = Native("/x/");
  // The prefix has 3 units, so 3 + 256 = 259 leaves room for a NUL in 260 and one more does not.
  // The BMP rows have the same unit counts with about three times the bytes, which shows that
  // bytes are not what is counted.
  const Case cases[] = {
      {"259 ASCII", folder + std::string(256, 'a'), true},
      {"259 BMP", folder + Repeat(kCjk, 256), true},
      {"260 ASCII", folder + std::string(257, 'a'), false},
      {"260 BMP", folder + Repeat(kCjk, 257), false},
  };
  for (const Case& c : cases) {
    std::string parent = "untouched";
    EXPECT_EQ(c.fits, GetParentFolder(c.path, parent)) << c.what;
    EXPECT_EQ(c.fits ? Native("/x") : "untouched", parent) << c.what;
  }
}

TEST(Predicates, TellFilesFoldersAndMissingPaths) {
  TestScratchFolder scratch;
  const std::string file = Child(scratch.Path(), "file");
  ASSERT_TRUE(WriteFileBytes(file, "x"));
  struct Case {
    std::string path;
    bool exists;
    bool directory;
    bool file;
  };
  // A path below a missing folder must answer false to all three predicates, just like a missing
  // name in an existing folder.
  const Case cases[] = {
      {file, true, false, true},
      {scratch.Path(), true, true, false},
      {Child(scratch.Path(), "missing"), false, false, false},
      {Child(Child(scratch.Path(), "missing"), "deeper"), false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.exists, PathExists(c.path)) << c.path;
    EXPECT_EQ(c.directory, IsDirectory(c.path)) << c.path;
    EXPECT_EQ(c.file, IsExistingFile(c.path)) << c.path;
  }
}

TEST(CreateFolder, CreatesOneFolderOnly) {
  TestScratchFolder scratch;
  const std::string file = Child(scratch.Path(), "file");
  ASSERT_TRUE(WriteFileBytes(file, "x"));
  const std::string folder = Child(scratch.Path(), "new");

  EXPECT_TESK_OK(CreateFolder(folder));
  EXPECT_TRUE(IsDirectory(folder));
  // An existing folder is an error here, whereas CreateFolderTree accepts one.
  EXPECT_EQ(TESK_IO_ERROR, CreateFolder(folder));
  EXPECT_EQ(TESK_IO_ERROR, CreateFolder(scratch.Path()));
  EXPECT_EQ(TESK_IO_ERROR, CreateFolder(file));
  EXPECT_TRUE(IsExistingFile(file));
}

TEST(CreateFolderTree, CreatesMissingFoldersFromTheOutermost) {
  TestScratchFolder scratch;
  const std::string y = Child(scratch.Path(), "y");
  const std::string z = Child(y, "z");
  const std::string w = Child(z, "w");
  // Only the innermost path is passed, so y and z have to be created on the way to w.
  EXPECT_TESK_OK(CreateFolderTree(w));
  EXPECT_TRUE(IsDirectory(y));
  EXPECT_TRUE(IsDirectory(z));
  EXPECT_TRUE(IsDirectory(w));

  // An existing folder is accepted as it is.
  EXPECT_TESK_OK(CreateFolderTree(w));
  EXPECT_TESK_OK(CreateFolderTree(scratch.Path()));
}

TEST(CreateFolderTree, RefusesFilesInTheWay) {
  TestScratchFolder scratch;
  const std::string file = Child(scratch.Path(), "y");
  ASSERT_TRUE(WriteFileBytes(file, "x"));

  // The file stands in turn as the last component, as the direct parent and two levels up.
  EXPECT_EQ(TESK_IO_ERROR, CreateFolderTree(file));
  EXPECT_EQ(TESK_IO_ERROR, CreateFolderTree(Child(file, "z")));
  EXPECT_EQ(TESK_IO_ERROR, CreateFolderTree(Child(Child(file, "z"), "w")));
  EXPECT_TRUE(IsExistingFile(file));
  EXPECT_EQ("x", ReadFileBytes(file));
  EXPECT_FALSE(PathExists(Child(file, "z")));
}

TEST(FlushFile, CreatesMissingFileAndKeepsContent) {
  TestScratchFolder scratch;
  const std::string missing = Child(scratch.Path(), "missing");
  EXPECT_TESK_OK(FlushFile(missing));
  EXPECT_TRUE(IsExistingFile(missing));
  EXPECT_EQ("", ReadFileBytes(missing));

  const std::string full = Child(scratch.Path(), "full");
  ASSERT_TRUE(WriteFileBytes(full, "content"));
  // Opening the file for the flush must not truncate it.
  EXPECT_TESK_OK(FlushFile(full));
  EXPECT_EQ("content", ReadFileBytes(full));

  // No folder is created for a file whose folder is missing: a failure.
  const std::string nowhere = Child(Child(scratch.Path(), "none"), "file");
  EXPECT_EQ(TESK_NOT_FOUND, FlushFile(nowhere));
  EXPECT_FALSE(PathExists(Child(scratch.Path(), "none")));
}

TEST(SetFolderAccess, MissingFolderIsLeftAlone) {
  TestScratchFolder scratch;
  const std::string missing = Child(scratch.Path(), "missing");
  EXPECT_EQ(TESK_NOT_FOUND, TestSetFolderAccess(missing, false));
  EXPECT_EQ(TESK_NOT_FOUND, TestSetFolderAccess(missing, true));
  EXPECT_FALSE(PathExists(missing));
}

TEST(GetCommonTamrikFolder, IsCommonFolderWithTheWord) {
  TestCommonFolder common;
  std::string folder = "replaced";
  ASSERT_TRUE(GetCommonTamrikFolder(folder));
  EXPECT_EQ(common.TamrikFolder(), folder);
  const std::string word = std::string(1, kSeparator) + "Tamrik";
  // This has to stop the test, because the unsigned subtractions below would wrap around for a
  // shorter folder.
  ASSERT_GT(folder.size(), word.size());
  EXPECT_EQ(word, folder.substr(folder.size() - word.size()));
  // The character before the word's separator must not be another one, so the two parts are joined
  // by exactly one.
  EXPECT_NE(kSeparator, folder[folder.size() - word.size() - 1]);
}

TEST(TeskCurrentTime, IsSecondsSince1970) {
  // The clock is read on both sides of the call, so a second that ticks over in between does not
  // fail the test.
  const long long before = static_cast<long long>(std::time(nullptr));
  const long long now = TeskCurrentTime();
  const long long after = static_cast<long long>(std::time(nullptr));
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

TEST(TextConversion, RoundTrips) {
  struct Case {
    std::string utf8;
    TeskUtf16String utf16;
  };
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten,
  // 0x200, give 0xDE00. The strings with a NUL state their length, since a plain literal would end
  // at the NUL; they show that the conversions go by length.
  const Case cases[] = {
      {"", Units({})},
      {"plain", Units({'p', 'l', 'a', 'i', 'n'})},
      {"\xC3\xA4\xC3\xB6", Units({0xE4, 0xF6})},
      {kCjk, Units({0x4E2D})},
      {kEmoji, Units({0xD83D, 0xDE00})},
      {std::string("a\0b", 3), Units({'a', 0, 'b'})},
      {std::string("\0", 1), Units({0})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.utf16, ToUtf16(c.utf8)) << c.utf8;
    EXPECT_EQ(c.utf8, ToUtf8(c.utf16)) << c.utf8;
  }
}

TEST(TextConversion, IllFormedInputBecomesReplacementCharacter) {
  const std::string replacement = "\xEF\xBF\xBD";
  // A high surrogate without its low one, and below a low one on its own, each become one U+FFFD
  // while both neighbours survive.
  EXPECT_EQ("a" + replacement + "b", ToUtf8(Units({'a', 0xD800, 'b'})));
  EXPECT_EQ("a" + replacement + "b", ToUtf8(Units({'a', 0xDC00, 'b'})));
  // The literal is split because 'b' is a hex digit and would otherwise be read as part of the \x
  // escape. The byte 0xFF never occurs in valid UTF-8.
  EXPECT_EQ(Units({'a', 0xFFFD, 'b'}), ToUtf16("a\xFF"
                                               "b"));
}

TEST(SplitDatabasePath, SplitsIntoFolderAndName) {
  TestScratchFolder scratch;
  std::string path, folder, name;
  ASSERT_TRUE(JoinPath(scratch.Path(), "a.db", path));
  ASSERT_TRUE(TeskSplitDatabasePath(path, folder, name));
  EXPECT_EQ(scratch.Path(), folder);
  EXPECT_EQ("a.db", name);
  ASSERT_TRUE(TeskSplitDatabasePath("plain.db", folder, name));
  EXPECT_EQ(".", folder);
  EXPECT_EQ("plain.db", name);
  std::string trailing;
  ASSERT_TRUE(JoinPath(scratch.Path(), "", trailing));
  // A path that ends in a separator has no file name and is refused. The '/' is added without
  // Native, so this is expected of '/' on Windows too.
  EXPECT_FALSE(TeskSplitDatabasePath(trailing + "/", folder, name));
}
