// SPDX-License-Identifier: MIT
// The access rights of the database folder and its files. One implementation
// per platform (folderaccess_posix.cpp, folderaccess_win32.cpp).
#pragma once

#include <string>
#include <vector>

#include "platform/filetrust.h"

// Replaces the folder's access rights: administrators full control, everyone
// read, inherited by what is inside, nothing inherited from above. A missing
// folder, or one that is a link, is left alone; nothing is reported. The
// files named in fileNames (the database and its journal) get the same
// rights, never through a link. opened, when it holds the folder's open from
// TeskPrepareDatabaseFiles for the same folder, is used instead of opening
// the folder again.
void SetFolderAccess(const std::string& folder,
                     const std::vector<std::string>& fileNames = {},
                     const TeskOpenFolder* opened = nullptr);
