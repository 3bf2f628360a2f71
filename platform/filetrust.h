// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The checks of the database folder and its files before SQLite opens them,
// and the path under which SQLite opens the database. One implementation per
// platform (filetrust_posix.cpp, filetrust_win32.cpp).
#pragma once

#include <string>
#include <vector>

#include "base/teskresult.h"

// TeskFileProblem, what the checks found wrong, comes with the result codes.

// The database folder as the checks opened it, kept by a connection until it
// closes so that setting the access rights and the flushes after each commit
// use that one open instead of opening the folder again. POSIX: a descriptor
// of the folder, closed with this object; empty when the folder was missing
// or could be opened only to look at it. Windows: always empty, since the
// calls there take paths. With an empty one, each user opens the folder
// itself.
class TeskOpenFolder {
 public:
  TeskOpenFolder() = default;
  ~TeskOpenFolder();
  TeskOpenFolder(const TeskOpenFolder&) = delete;
  TeskOpenFolder& operator=(const TeskOpenFolder&) = delete;

  // Closes what is held and holds descriptor (-1: nothing); throughLink tells
  // that a link in the folder's place led to it.
  void Reset(int descriptor = -1, bool throughLink = false);
  // Gives up what is held without closing it and returns it.
  int Release() {
    int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
  }
  int Descriptor() const { return descriptor_; }
  bool ThroughLink() const { return throughLink_; }

 private:
  int descriptor_ = -1;
  bool throughLink_ = false;
};

// Checks the database folder and those files of fileNames that exist
// (tesk.db first, then its side files) before the first open, without
// following a link in a file's place. With takeOwnership (a session) the
// folder and the files that pass are first made safe where the process may
// do so, and then checked as without it: a folder that others may still
// write to is refused, whether making it safe failed or did not take.
// Without takeOwnership nothing is changed, and nothing outside the folder
// ever is. A folder that is a link is followed for the checks, never changed.
// Returns TESK_OK (a missing folder too: nothing is in it yet), or
// TESK_ACCESS_DENIED with *problem and *problemFile (the name from
// fileNames, empty for the folder) set for the first problem found. When
// opened is given, it holds the folder's open afterwards on TESK_OK, and
// nothing on failure.
TeskResult TeskPrepareDatabaseFiles(const std::string& folder,
                                    const std::vector<std::string>& fileNames,
                                    bool takeOwnership,
                                    TeskFileProblem* problem,
                                    std::string* problemFile,
                                    TeskOpenFolder* opened = nullptr);

// Stores in path the full path under which SQLite opens fileName in folder,
// so that SQLite never reads it as a URI ("file:..."). Returns false, leaving
// path unchanged, when the folder cannot be resolved or the file must not be
// opened through that name.
bool TeskGetDatabaseOpenPath(const std::string& folder,
                             const std::string& fileName, std::string& path);
