// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The test seams that both backends share: the link-count hook and the
// folder access that everyone may write.
#include "platform/platform_testing.h"
#include "platform/seams.h"

namespace {
TeskLinkCountHook linkCountHook = nullptr;
bool writableByEveryone = false;
}  // namespace

void TeskSetLinkCountHook(TeskLinkCountHook hook) { linkCountHook = hook; }

bool TeskLinkCountStaged() { return linkCountHook != nullptr; }

void TeskStageLinkCount(const std::string& fileName, uint32_t* links) {
  if (linkCountHook != nullptr) linkCountHook(fileName, links);
}

void TeskSetFolderAccessWritableByEveryone(bool writable) {
  writableByEveryone = writable;
}

bool TeskFolderAccessWritableByEveryone() { return writableByEveryone; }
