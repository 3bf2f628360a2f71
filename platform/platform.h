// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The platform services of the installer database library, one header per
// concern, each with its POSIX and Windows implementation chosen by CMake.
// Callers that use several of them include this one.
#pragma once

#include "platform/clock.h"
#include "platform/filetrust.h"
#include "platform/flush.h"
#include "platform/folderaccess.h"
#include "platform/paths.h"
#include "platform/utf16.h"
