// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The result codes that every layer of the installer database library shares,
// from the platform services up: a TeskResult is 0 for success, else one of
// the TESK_ codes below. Nothing else lives here, so that a layer can report
// results without seeing the layers above it.
#pragma once

#include <cstdint>

typedef int32_t TeskResult;

constexpr TeskResult TESK_OK = 0;
constexpr TeskResult TESK_FAILED = 1;
constexpr TeskResult TESK_NO_MEMORY = 3;
constexpr TeskResult TESK_IO_ERROR = 4;
constexpr TeskResult TESK_NO_SCHEMA_VERSION = 5;
constexpr TeskResult TESK_CONSTRAINT = 6;
constexpr TeskResult TESK_NOT_FOUND = 8;
constexpr TeskResult TESK_NO_CONNECTION = 9;
constexpr TeskResult TESK_INVALID_ARGUMENT = 10;
constexpr TeskResult TESK_ACCESS_DENIED = 11;
constexpr TeskResult TESK_DB_ERROR = 12;
constexpr TeskResult TESK_SCHEMA_TOO_NEW = 13;
constexpr TeskResult TESK_BUSY = 14;
constexpr TeskResult TESK_CONFLICT = 16;
