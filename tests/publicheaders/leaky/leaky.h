// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// A public header that leans on an internal one: the folder check refuses it.
#pragma once

#include <cstdint>

#include "platform/platform.h"
