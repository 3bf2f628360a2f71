// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// The factory of both DLL flavours: builds a command by its number from the
// engine's argument strings and hands it to the flavour's boundary, which
// keeps it in the engine's list. Every failure is logged once and returned;
// nothing is thrown.
#pragma once

#include <vector>

#include "engine/qexengine.h"

// Appends a command the factory built to the engine's vector, in the
// flavour's own layout; false when that needs memory that is not to be had,
// and the factory then destroys the command.
typedef bool (*TeskAppendToEngine)(QEXCommand* command, void* context);

// Builds command number index from exactly its number of strings and hands
// it to appendToEngine. Returns 0, or logs the failure and returns 3 (unknown
// index), 4 (wrong number of strings) or 6 (no memory, or the append failed).
int TeskBuildCommand(unsigned int index, const std::vector<QEXString>& arguments,
                     LogAppender& logger, TeskAppendToEngine appendToEngine,
                     void* context);

// Logs the no-memory failure of command number index (the unknown-index
// failure for a number that names no command) and returns its result: for a
// boundary that runs out of memory before it can call TeskBuildCommand.
int TeskReportNoMemory(unsigned int index, LogAppender& logger);
