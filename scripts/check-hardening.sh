#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
# SPDX-License-Identifier: MIT
# Reads the hardening of built files from the files themselves, prints one
# table row per file and exits 1 when a required property is missing:
#
#   check-hardening.sh FILE[:DEBUG_FILE]...
#
# ELF (hardening-check, readelf): PIE (executables), stack protector,
# fortified libc calls, full RELRO, immediate binding, a stack that cannot be
# executed. CET marking is shown, not required.
# PE (llvm-readobj-16, i686-w64-mingw32-objdump): ASLR (DYNAMIC_BASE with a
# base relocation table), DEP (NX_COMPAT), NO_SEH with no structured
# exception handler registered anywhere in the code (no use of fs:[0]) or
# else a SafeSEH table, the stack protector (calls to __stack_chk_fail, found
# by the symbols of the file or of its DEBUG_FILE, since shipped files are
# stripped), and OS and subsystem versions equal to the minimum Windows
# version of CMakeLists.txt. Control Flow Guard is shown, not required.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
(($#)) || { echo "usage: check-hardening.sh FILE[:DEBUG_FILE]..." >&2; exit 2; }

windows_version=$(sed -n 's/^set(TESK_WINDOWS_MAJOR \([0-9]*\))$/\1/p' "$root/CMakeLists.txt").$(
  sed -n 's/^set(TESK_WINDOWS_MINOR \([0-9]*\))$/\1/p' "$root/CMakeLists.txt")
[[ $windows_version =~ ^[0-9]+\.[0-9]+$ ]] ||
  { echo "check-hardening: no minimum Windows version in CMakeLists.txt" >&2; exit 2; }

elf_rows=()
pe_rows=()

# cell TEXT OK: a cell of the table; a missing required property is marked
# FAILED, and such a mark fails the check.
cell() {
  if [ "$2" = 1 ]; then
    printf '%s' "$1"
  else
    printf 'FAILED: %s' "$1"
  fi
}

# hc_field REPORT NAME: the first word of hardening-check's answer for NAME.
hc_field() {
  sed -n "s/^ $2: \([a-z]*\).*/\1/p" <<<"$1"
}

check_elf() {
  local file=$1 name=$2 report pie ssp fortify relro now nx cet row
  report=$(hardening-check --nocfprotection "$file" 2>&1 || true)
  pie=$(hc_field "$report" "Position Independent Executable")
  if grep -q 'regular shared library' <<<"$report"; then
    pie=$(cell "n/a (library)" 1)
  else
    pie=$(cell "$pie" "$([ "$pie" = yes ] && echo 1 || echo 0)")
  fi
  ssp=$(hc_field "$report" "Stack protected")
  ssp=$(cell "$ssp" "$([ "$ssp" = yes ] && echo 1 || echo 0)")
  fortify=$(hc_field "$report" "Fortify Source functions")
  fortify=$(cell "$fortify" "$([ "$fortify" = yes ] && echo 1 || echo 0)")
  relro=$(hc_field "$report" "Read-only relocations")
  relro=$(cell "$relro" "$([ "$relro" = yes ] && echo 1 || echo 0)")
  now=$(hc_field "$report" "Immediate binding")
  now=$(cell "$now" "$([ "$now" = yes ] && echo 1 || echo 0)")
  if readelf -lW "$file" | grep -E '^ +GNU_STACK' | grep -qE ' RWE? +0x' &&
    ! readelf -lW "$file" | grep -E '^ +GNU_STACK' | grep -q ' RWE '; then
    nx=$(cell yes 1)
  else
    nx=$(cell no 0)
  fi
  cet=no
  readelf -nW "$file" | grep -q 'x86 feature: IBT, SHSTK' && cet=yes
  printf -v row '| `%s` | %s | %s | %s | %s | %s | %s | %s |' "$name" "$pie" "$nx" "$ssp" \
    "$fortify" "$relro" "$now" "$cet"
  elf_rows+=("$row")
}

check_pe() {
  local file=$1 debug=$2 name=$3 headers config aslr dep seh ssp os subsystem cfg row
  local symbols fail_address calls registrations handlers
  headers=$(llvm-readobj-16 --file-headers "$file")
  config=$(llvm-readobj-16 --coff-load-config "$file")
  if grep -q 'IMAGE_DLL_CHARACTERISTICS_DYNAMIC_BASE' <<<"$headers" &&
    ! grep -q 'IMAGE_FILE_RELOCS_STRIPPED' <<<"$headers" &&
    ! grep -q 'BaseRelocationTableSize: 0x0$' <<<"$headers"; then
    aslr=$(cell yes 1)
  else
    aslr=$(cell no 0)
  fi
  if grep -q 'IMAGE_DLL_CHARACTERISTICS_NX_COMPAT' <<<"$headers"; then
    dep=$(cell yes 1)
  else
    dep=$(cell no 0)
  fi
  # An x86 SEH frame is registered through fs:[0], the head of the thread's
  # handler list; a NO_SEH image must have no code that touches it.
  registrations=$(i686-w64-mingw32-objdump -d --no-show-raw-insn "$file" |
    grep -cE '%fs:0x0(,|$)' || true)
  handlers=$(sed -n 's/^ *SEHandlerCount: \([0-9]*\)$/\1/p' <<<"$config")
  if grep -q 'IMAGE_DLL_CHARACTERISTICS_NO_SEH' <<<"$headers"; then
    seh=$(cell "NO_SEH, $registrations registrations" "$([ "$registrations" = 0 ] && echo 1 || echo 0)")
  elif [ -n "$handlers" ]; then
    seh=$(cell "SafeSEH table, $handlers handlers" 1)
  else
    seh=$(cell "neither NO_SEH nor SafeSEH" 0)
  fi
  symbols=$(i686-w64-mingw32-nm "${debug:-$file}" 2>/dev/null || true)
  fail_address=$(sed -n 's/^\([0-9a-f]*\) T ___stack_chk_fail$/\1/p' <<<"$symbols")
  calls=0
  if [ -n "$fail_address" ] && grep -q ' ___stack_chk_guard$' <<<"$symbols"; then
    calls=$(i686-w64-mingw32-objdump -d --no-show-raw-insn "$file" |
      grep -cE "call +(0x)?0*${fail_address#"${fail_address%%[1-9a-f]*}"}( |$)" || true)
  fi
  ssp=$(cell "$calls checks" "$([ "$calls" -gt 0 ] && echo 1 || echo 0)")
  os=$(sed -n 's/^ *MajorOperatingSystemVersion: //p' <<<"$headers").$(
    sed -n 's/^ *MinorOperatingSystemVersion: //p' <<<"$headers")
  os=$(cell "$os" "$([ "$os" = "$windows_version" ] && echo 1 || echo 0)")
  subsystem=$(sed -n 's/^ *MajorSubsystemVersion: //p' <<<"$headers").$(
    sed -n 's/^ *MinorSubsystemVersion: //p' <<<"$headers")
  subsystem=$(cell "$subsystem" "$([ "$subsystem" = "$windows_version" ] && echo 1 || echo 0)")
  cfg=no
  grep -q 'CF_INSTRUMENTED' <<<"$config" && cfg=yes
  printf -v row '| `%s` | %s | %s | %s | %s | %s | %s | %s |' "$name" "$aslr" "$dep" "$seh" \
    "$ssp" "$os" "$subsystem" "$cfg"
  pe_rows+=("$row")
}

for argument in "$@"; do
  file=${argument%%:*}
  debug=""
  [ "$file" = "$argument" ] || debug=${argument#*:}
  [ -f "$file" ] || { echo "check-hardening: no file $file" >&2; exit 2; }
  [ -z "$debug" ] || [ -f "$debug" ] || { echo "check-hardening: no file $debug" >&2; exit 2; }
  name=${CHECK_HARDENING_NAME_PREFIX:+${file#"$CHECK_HARDENING_NAME_PREFIX"}}
  name=${name:-$file}
  case $(head -c 4 "$file" | od -An -tx1 | tr -d ' \n') in
    7f454c46) check_elf "$file" "$name" ;;
    4d5a*) check_pe "$file" "$debug" "$name" ;;
    *) echo "check-hardening: $file is neither ELF nor PE" >&2; exit 2 ;;
  esac
done

if ((${#elf_rows[@]})); then
  echo "| ELF file | PIE | NX stack | stack protector | fortified calls | RELRO | BIND_NOW | CET (not required) |"
  echo "|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${elf_rows[@]}"
fi
if ((${#pe_rows[@]})); then
  ((${#elf_rows[@]} == 0)) || echo
  echo "| PE file | ASLR | DEP | SEH | stack protector | OS version | subsystem version | CFG (not required) |"
  echo "|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${pe_rows[@]}"
fi
if printf '%s\n' "${elf_rows[@]}" "${pe_rows[@]}" | grep -q 'FAILED: '; then
  echo "check-hardening: a required property is missing (FAILED above)" >&2
  exit 1
fi
