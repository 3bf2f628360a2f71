#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
# SPDX-License-Identifier: MIT
# Checks the built plug-in with objdump: a PE32 i386 DLL whose export table
# holds GetCommandObject alone, undecorated, and which imports nothing but
# Windows system DLLs (the C and C++ runtimes are linked in).
#
#   check_dll.sh OBJDUMP DLL
set -euo pipefail
objdump=${1:?usage: check_dll.sh OBJDUMP DLL}
dll=${2:?usage: check_dll.sh OBJDUMP DLL}
status=0
fail() { echo "check_dll: $*" >&2; status=1; }

headers=$("$objdump" -f "$dll")
grep -q 'file format pei-i386' <<<"$headers" || fail "not a PE32 i386 image"
private=$("$objdump" -p "$dll")
# The DLL bit (0x2000) of the COFF characteristics.
characteristics=$(sed -n 's/^Characteristics[[:space:]]*0x\([0-9a-fA-F]*\).*/\1/p' <<<"$private" | head -n1)
[ -n "$characteristics" ] && (( 0x$characteristics & 0x2000 )) || fail "not a DLL"

# The names of the export name table, one per line.
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$private" |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p')
[ "$exports" = "GetCommandObject" ] ||
  fail "exports are not exactly GetCommandObject: $(tr '\n' ' ' <<<"$exports")"
count=$(sed -n 's/^[[:space:]]*Export Address Table[[:space:]]*\([0-9a-fA-F]*\)$/\1/p' <<<"$private" | head -n1)
[ "$count" = "00000001" ] || fail "the export address table has $count entries"

system_dlls=" advapi32.dll kernel32.dll msvcrt.dll ole32.dll shell32.dll shlwapi.dll user32.dll "
imports=$(sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' <<<"$private" | tr 'A-Z' 'a-z')
[ -n "$imports" ] || fail "no import table found"
for name in $imports; do
  [[ $system_dlls == *" $name "* ]] || fail "imports $name, which is not a Windows system DLL"
done

if ((status == 0)); then
  echo "check_dll: $(basename "$dll"): PE32 i386 DLL, exports GetCommandObject, imports $(tr '\n' ' ' <<<"$imports")"
fi
exit $status
