// SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
// SPDX-License-Identifier: MIT
// A loadable library without GetCommandObject, for qexrun's refusal of it.
extern "C" __attribute__((visibility("default"))) int NotTheFactory() {
  return 0;
}
