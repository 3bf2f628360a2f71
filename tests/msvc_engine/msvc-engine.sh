#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
# SPDX-License-Identifier: MIT
# Builds the Visual C++-ABI test engine (clang-16 for i686-pc-windows-msvc,
# lld-link-16, import libraries from the .def files by llvm-dlltool-16) and
# runs its table of cases under Wine against the Visual C++ flavour of the
# DLL. Steps that change tesk.db are compared with the native qexrun doing
# the same steps (log lines, exit status, the database's rows); the other
# cases with what they must print. The negative controls load the MinGW
# flavour into this engine, and the Visual C++ flavour into qexrun.exe: both
# must fail. Exits 1 when a case fails.
#
#   msvc-engine.sh WINDOWS_BUILD NATIVE_QEXRUN
#
# WINDOWS_BUILD holds bin/msvc/QEXCmdTesk.dll, bin/QEXCmdTesk.dll and
# bin/qexrun.exe; the engine and its Wine prefix go to WINDOWS_BUILD/msvc-engine.
set -euo pipefail
windows_build=$(cd "${1:?usage: msvc-engine.sh WINDOWS_BUILD NATIVE_QEXRUN}" && pwd)
native_qexrun=${2:?usage: msvc-engine.sh WINDOWS_BUILD NATIVE_QEXRUN}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
out=$windows_build/msvc-engine
msvc_dll=$windows_build/bin/msvc/QEXCmdTesk.dll
mingw_dll=$windows_build/bin/QEXCmdTesk.dll
qexrun_exe=$windows_build/bin/qexrun.exe
for file in "$msvc_dll" "$mingw_dll" "$qexrun_exe" "$native_qexrun"; do
  [ -f "$file" ] || { echo "msvc-engine: $file is missing" >&2; exit 1; }
done
command -v sqlite3 >/dev/null || { echo "msvc-engine: the sqlite3 shell is needed" >&2; exit 1; }
mkdir -p "$out"

# The engine: the interface from engine/qexengine.h, the containers from
# include/ (first on the path, no other C++ or C library headers), /MD's
# macros, no exceptions or RTTI, no C run-time start-up.
build_started=$(date +%s%N)
for dll in kernel32 shell32 ucrtbase; do
  llvm-dlltool-16 -m i386 -k -d "$here/$dll.def" -l "$out/$dll.lib"
done
compile=(clang++-16 --target=i686-pc-windows-msvc -std=c++17 -O1
  -fomit-frame-pointer -fms-runtime-lib=dll -nostdinc++ -nostdlibinc
  -fno-exceptions -fno-rtti -fno-threadsafe-statics -Wall -Wextra -Werror
  -I"$here/include" -I"$root")
"${compile[@]}" -c "$here/engine.cpp" -o "$out/engine.obj"
lld-link-16 /nologo /subsystem:console /entry:EngineStart /nodefaultlib \
  /out:"$out/msvc_engine.exe" "$out/engine.obj" "$out/kernel32.lib" \
  "$out/shell32.lib" "$out/ucrtbase.lib"
build_finished=$(date +%s%N)

# The export's convention holds under every default an engine may choose:
# clang's forms of /Gd, /Gz, /Gv and /Gr (the file's static_asserts).
for convention in cdecl stdcall vectorcall fastcall; do
  "${compile[@]}" -Xclang -fdefault-calling-conv=$convention -c "$here/engine.cpp" -o /dev/null ||
    { echo "msvc-engine: the engine does not build with the default convention $convention" >&2; exit 1; }
done

# The vtable that clang lays out by the Visual C++ rules: one deleting
# destructor slot, the overloads grouped in reverse order, Commit at 11.
"${compile[@]}" -c -o /dev/null -Xclang -fdump-vtable-layouts "$here/engine.cpp" \
  >"$out/vtables.txt"
layout_failed=0
for slot in "0 | QEXCommand::~QEXCommand() [scalar deleting]" \
  "2 | bool QEXCommand::GetUnistallDBQueryString(std::string &, std::string &)" \
  "3 | bool QEXCommand::GetUnistallDBQueryString(std::vector<UninstallDBQuery> &)" \
  "11 | bool QEXCommand::Commit()" "0 | LogAppender::~LogAppender() [scalar deleting]" \
  "1 | void LogAppender::LogText(int, const std::string &)"; do
  grep -qF "$slot" "$out/vtables.txt" ||
    { echo "msvc-engine: the engine's vtables lack slot $slot" >&2; layout_failed=1; }
done
((layout_failed == 0)) || exit 1

export WINEPREFIX=$out/wineprefix
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
stop_wine() { wineserver -k >/dev/null 2>&1 || true; }
work=$(mktemp -d)
cleanup() {
  stop_wine
  rm -rf "$work"
}
trap cleanup EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >"$out/wineboot.log" 2>&1
  wineserver -w
fi
# A persistent, warmed-up server whose output goes nowhere (Wine's
# background processes would hold the pipes below open otherwise); a server
# of this prefix left from an earlier run is stopped first.
stop_wine
wineserver -w >/dev/null 2>&1 || true
wineserver -p >/dev/null 2>&1 || { echo "msvc-engine: wineserver -p failed" >&2; exit 1; }
wine cmd /c exit >/dev/null 2>&1
# The DLL finds tesk.db in the prefix's common program-files folder, which
# cannot be redirected per process: each case starts with its Tamrik folder
# removed (the native side gets a fresh CommonProgramFiles folder).
common_windows=$(wine cmd.exe /c "echo %CommonProgramFiles%" 2>/dev/null | tr -d '\r')
common_unix=$(winepath -u "$common_windows" 2>/dev/null | tr -d '\r')
case $common_unix in
  "$WINEPREFIX"/*) [ -d "$common_unix" ] ;;
  *) false ;;
esac || { echo "msvc-engine: no common folder in the prefix ($common_unix)" >&2; exit 1; }
wine_tamrik=$common_unix/Tamrik
engine=$out/msvc_engine.exe
msvc_dll_windows=$(winepath -w "$msvc_dll" 2>/dev/null | tr -d '\r')
mingw_dll_windows=$(winepath -w "$mingw_dll" 2>/dev/null | tr -d '\r')

# The database of one side as SQL, its timestamps masked.
dump() {
  if [ -f "$1/tesk/tesk.db" ]; then
    sqlite3 -readonly "$1/tesk/tesk.db" .dump | sed 's/\b1[0-9]\{9\}\b/TIME/g'
  else
    echo "(no database)"
  fi
}

# step THEN INDEX ARGUMENT...: one step on both sides, appended to each
# side's transcript: its log lines and its exit status.
step() {
  local then=$1 status
  shift
  printf '$ step %s %s\n' "$then" "$1" | tee -a "$work/native.log" >>"$work/wine.log"
  status=0
  CommonProgramFiles=$work/native-common "$native_qexrun" --then "$then" "$@" \
    >>"$work/native.log" 2>/dev/null || status=$?
  echo "exit $status" >>"$work/native.log"
  status=0
  wine "$engine" "$msvc_dll_windows" step "$then" "$@" >>"$work/wine.log" \
    2>>"$work/wine.err" || status=$?
  echo "exit $status" >>"$work/wine.log"
}

# native_step THEN INDEX ARGUMENT...: only the native side's log lines, for
# a case whose engine run does several steps in one process.
native_step() {
  local then=$1
  shift
  CommonProgramFiles=$work/native-common "$native_qexrun" --then "$then" "$@" \
    >>"$work/native-lines.log" 2>/dev/null || true
}

# engine CASE ARGUMENT...: one run of the engine against the Visual C++
# flavour, its output and exit status in the transcript.
engine() {
  local status=0
  wine "$engine" "$msvc_dll_windows" "$@" >>"$work/wine.log" 2>>"$work/wine.err" || status=$?
  echo "exit $status" >>"$work/wine.log"
}

# expect TEXT: what the engine's transcript must be.
expect() { printf '%s\n' "$@" >"$work/expected.log"; }

long=$(printf 'L%.0s' $(seq 5000))
write=(0 "Famïly" "Prödukt 名前" "{C0DE-0001}" "1.0.2" "sig-ü")
low="Your system may be running low on memory. Please close all applications, restart the system and then try again"

# The cases, one function each, run in this order on a fresh database on
# both sides. A case that only calls step is compared with the native side;
# one that calls expect with the text given.
refused() { echo "2	DW070	$low ($1 - error: 6)"; }
cases=(
  engine-self-check write-commit write-rollback write-destroyed remove-commit remove-rollback
  remove-destroyed remove-unknown refusal-3 refusal-4 arguments-0-7-8
  arguments-5000 arguments-non-ascii arguments-controls refusal-6-vector
  refusal-6-object refusal-6-sweep names base-virtuals conventions
  vector-1024 deleting-destructor global-delete logtext
)
# The engine's start-up, containers and heap checks alone (no DLL call):
# they tell a block of msvcrt's heap, the MinGW flavour's, from its own.
case_engine-self-check() {
  engine heap
  expect "heap: 2000 numbers, a string of more than seven" "exit 0"
}
case_write-commit() { step commit "${write[@]}"; }
case_write-rollback() { step rollback "${write[@]}"; }
case_write-destroyed() { step none "${write[@]}"; }
case_remove-commit() { step commit "${write[@]}"; step commit 1 "{C0DE-0001}"; }
case_remove-rollback() { step commit "${write[@]}"; step rollback 1 "{C0DE-0001}"; }
case_remove-destroyed() { step commit "${write[@]}"; step none 1 "{C0DE-0001}"; }
case_remove-unknown() { step commit 1 "{C0DE-0009}"; }
case_refusal-3() { step commit 2 "{C0DE-0001}"; step commit 4000000000; }
case_refusal-4() { step commit 0 F P "{C0DE-0001}" 1; step commit 1; step commit 1 a b; }
case_arguments-0-7-8() {
  step commit 0 "" "1234567" "12345678" "{C0DE-0007}" ""
  step commit 1 "12345678"
}
case_arguments-5000() { step commit 0 "$long" "P" "{$long}" "$long" "s"; step commit 1 "{$long}"; }
case_arguments-non-ascii() {
  step commit 0 "Fämïly €" "名前 𝄞 😀" "{ÇÖDÉ-𝄞}" "1.0" "ü"
  step commit 1 "{ÇÖDÉ-𝄞}"
}
case_arguments-controls() { step commit 0 $'F\tam\r' $'P\u0085 \u2028\u2029\x01' "{C0DE-0003}" 1 s; }
case_refusal-6-vector() {
  engine nomemory-vector "${write[@]}"
  engine nomemory-vector 1 "{C0DE-0001}"
  expect "$(refused CoexistenceProducts)" "exit 6" "$(refused RemoveCoexistenceProducts)" "exit 6"
}
case_refusal-6-object() {
  engine nomemory-object "${write[@]}"
  engine nomemory-object 1 "{C0DE-0001}"
  expect "$(refused CoexistenceProducts)" "exit 6" "$(refused RemoveCoexistenceProducts)" "exit 6"
}
case_refusal-6-sweep() {
  engine nomemory-sweep "${write[@]}"
  engine nomemory-sweep 1 "{C0DE-0001}"
  local line="allocation failures 1 to 12: each refused with 6 or built"
  expect "$line" "exit 0" "$line" "exit 0"
}
case_names() {
  engine names
  expect "GetName 0 QEXTESKWritePayloadDataCommand size 30 capacity 31 engine heap" \
    "GetName 1 QEXTESKRemovePayloadDataCommand size 31 capacity 31 engine heap" "exit 0"
}
case_base-virtuals() {
  engine base
  local rest="GetTargetFileName false, GetDBQueryString false, GetUnistallDBQueryString false false"
  expect "base 0: sequence 42435, logger engine's, $rest" \
    "base 1: sequence 42436, logger engine's, $rest" "exit 0"
}
case_conventions() { engine conventions; expect "conventions: 24 of 24 calls balanced" "exit 0"; }
case_vector-1024() {
  engine grow
  expect "grow: 1024 entries, 18 growths, 1 big blocks, capacity 1066, block 32-aligned" \
    "grow from a big block: 1025 entries, capacity 1536, the engine's block released" "exit 0"
}
case_deleting-destructor() { engine delete; expect "delete 0: block freed" "delete 1: block freed" "exit 0"; }
case_global-delete() {
  native_step none 0 F P "{C0DE-0001}" 1 s
  native_step commit 1 "{C0DE-0001}"
  engine global-delete
  expect "$(cat "$work/native-lines.log")" "::delete: 2 blocks freed" "exit 0"
}
case_logtext() {
  native_step commit 0 F P "{C0DE-0001}" 1 s
  native_step commit 1 "{C0DE-0001}"
  engine logtext
  expect "$(cat "$work/native-lines.log")" "LogText heap texts: 2" "exit 0"
}

failed=0
passed=0
run_started=$(date +%s%N)
for name in "${cases[@]}"; do
  rm -rf "$wine_tamrik" "$work/native-common" "$work"/*.log "$work"/*.err "$work/expected.log"
  mkdir -p "$work/native-common"
  : >"$work/native.log"
  : >"$work/wine.log"
  : >"$work/wine.err"
  "case_$name"
  problem=
  if [ -f "$work/expected.log" ]; then
    cmp -s "$work/expected.log" "$work/wine.log" || problem=$(diff -u "$work/expected.log" "$work/wine.log" || true)
    rm -f "$work/expected.log"
  else
    cmp -s "$work/native.log" "$work/wine.log" || problem=$(diff -u "$work/native.log" "$work/wine.log" || true)
    if [ -z "$problem" ] && ! diff -u <(dump "$work/native-common/Tamrik") <(dump "$wine_tamrik") >"$work/db.diff"; then
      problem=$(cat "$work/db.diff")
    fi
  fi
  if [ -s "$work/wine.err" ]; then problem+=$'\n'"$(cat "$work/wine.err")"; fi
  if [ -n "$problem" ]; then
    echo "FAIL $name"
    printf '%s\n' "$problem" | sed 's/^/    /' | head -40
    failed=$((failed + 1))
  else
    echo "pass $name"
    passed=$((passed + 1))
  fi
done

# Negative controls: the flavours really differ. The MinGW flavour in this
# engine, and the Visual C++ flavour in qexrun.exe, must not run a write as
# the right flavour does (a crash is the expected outcome).
control() {
  local name=$1 status=0
  shift
  rm -rf "$wine_tamrik"
  timeout 60 "$@" >"$work/control.log" 2>&1 || status=$?
  if ((status == 0)) && grep -q "Successfully" "$work/control.log"; then
    echo "FAIL $name: ran as if the flavours were the same"
    failed=$((failed + 1))
  else
    echo "pass $name (exit $status)"
    passed=$((passed + 1))
  fi
}
control "control-mingw-flavour-in-this-engine" \
  wine "$engine" "$mingw_dll_windows" step commit "${write[@]}"
control "control-msvc-flavour-in-qexrun.exe" \
  wine "$qexrun_exe" --library "$msvc_dll_windows" CoexistenceProducts "${write[@]:1}"
rm -rf "$wine_tamrik"
run_finished=$(date +%s%N)

tenths() { echo "$((($2 - $1) / 1000000000)).$(((($2 - $1) / 100000000) % 10))"; }
echo "msvc-engine: engine built in $(tenths "$build_started" "$build_finished") s;" \
  "$passed cases passed, $failed failed, in $(tenths "$run_started" "$run_finished") s"
((failed == 0))
