// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The result codes that every layer shares. They live in the library's
// public include folder (teskdb/teskresult.h), so that its public headers
// stand on what lies beside them; the lower layers reach them through here.
#pragma once

#include "teskdb/teskresult.h"
