// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The access rights of the database folder and its files. One implementation
// per platform (folderaccess_posix.cpp, folderaccess_win32.cpp).
#pragma once

#include <string>
#include <vector>

#include "base/teskresult.h"
#include "platform/filetrust.h"

// Replaces the folder's access rights: administrators full control, everyone
// read, inherited by what is inside, nothing inherited from above. A missing
// folder, or one that is a link, is left alone. The files named in fileNames
// (the database and its journal) get the same rights, never through a link.
// opened, when it holds the folder's open from TeskPrepareDatabaseFiles for
// the same folder, is used instead of opening the folder again. Returns
// TESK_OK once the folder's rights are written, TESK_NOT_FOUND for a missing
// folder, TESK_ACCESS_DENIED for a link or when the rights may not be
// changed, else the system's reason as a result; the files' rights are not
// reported.
TeskResult SetFolderAccess(const std::string& folder,
                           const std::vector<std::string>& fileNames = {},
                           const TeskOpenFolder* opened = nullptr);
