// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// Internal to the platform layer: what the test seams of platform_testing.h
// have set, as the backends read it (testing.cpp).
#pragma once

#include <cstdint>
#include <string>

// True when a test set a link-count hook.
bool TeskLinkCountStaged();

// Passes the link count read for fileName to the test's hook, if one is set.
void TeskStageLinkCount(const std::string& fileName, uint32_t* links);

// True when a test asked SetFolderAccess to let everyone write.
bool TeskFolderAccessWritableByEveryone();
