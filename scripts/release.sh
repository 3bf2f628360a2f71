#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the release from a clean tree into dist/:
#
#   QEXCmdTesk-V-win32.zip               DLL, qexrun.exe, tesk.exe, header, docs
#   QEXCmdTesk-V-linux-x86_64.tar.gz     tesk, qexrun, libQEXCmdTesk.so, docs
#   QEXCmdTesk-V-win32-debug.zip         their debug information, one file each
#   QEXCmdTesk-V-linux-x86_64-debug.tar.gz
#   QEXCmdTesk-V.spdx.json               the SBOM (SPDX 2.3)
#   SHA256SUMS                           of every file above
#
# V is the CMake project version. The same commit built with the same
# packages gives the same bytes: SOURCE_DATE_EPOCH is the last commit's time,
# source paths are mapped to ".", the link writes no PE time stamp (objcopy,
# which splits the debug information, then writes SOURCE_DATE_EPOCH there),
# and the archives list their entries in a fixed order with fixed times and
# owners.
#
# Signing: with TESK_SIGN_CERT and TESK_SIGN_KEY (PEM files; the key's
# password, if any, in TESK_SIGN_KEY_PASSWORD), or TESK_SIGN_PKCS12 and
# TESK_SIGN_PKCS12_PASSWORD, the DLL and the .exe files get an Authenticode
# signature through osslsigncode (time-stamped by TESK_SIGN_TIMESTAMP_URL when
# set). Unsigned by default. TESK_SQLITE_SOURCE names a folder holding
# sqlite3.c and sqlite3.h to use instead of fetching the amalgamation.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${TESK_JOBS:-$(nproc 2>/dev/null || echo 2)}

fail() { echo "release: $*" >&2; exit 1; }

if [ -n "$(git status --porcelain)" ]; then
  git status --short >&2
  fail "the tree has changes that are not committed; a release is built from a commit"
fi
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
export TZ=UTC LC_ALL=C.UTF-8
umask 022

release_build=$root/build/release
sqlite_dir=$release_build/sqlite-amalgamation
# Fetched beside the build's copy, which changes only when the files do, so
# that a second run (signing a release just built) compiles nothing again.
"$root/scripts/fetch-sqlite.sh" "$release_build/sqlite-fetched" ${TESK_SQLITE_SOURCE:+"$TESK_SQLITE_SOURCE"}
mkdir -p "$sqlite_dir"
for file in sqlite3.c sqlite3.h; do
  cmp -s "$release_build/sqlite-fetched/$file" "$sqlite_dir/$file" ||
    cp "$release_build/sqlite-fetched/$file" "$sqlite_dir/$file"
done
# The SQLite that fetch-sqlite.sh names (its tarball and checksum) must be the
# one compiled in, whichever way it came.
sqlite_tarball=$(sed -n 's/^tarball=.*\///p' scripts/fetch-sqlite.sh)
sqlite_tarball_sha256=$(sed -n 's/^expected=//p' scripts/fetch-sqlite.sh)
sqlite_npm=$(sed -n 's/^package=//p' scripts/fetch-sqlite.sh)
sqlite_version=$(sed -n 's/^#define SQLITE_VERSION  *"\(.*\)"/\1/p' "$sqlite_dir/sqlite3.h")
# The tarball's name spells 3.52.0 as 3520000.
IFS=. read -r major minor patch <<<"$sqlite_version"
sqlite_number=$(printf '%d%02d%02d00' "$major" "$minor" "${patch:-0}")
[ "$sqlite_tarball" = "sqlite-autoconf-$sqlite_number.tar.gz" ] ||
  fail "sqlite3.h is SQLite $sqlite_version; fetch-sqlite.sh names $sqlite_tarball"

# The two builds run side by side, each with the whole job count: the
# amalgamation is one compiler process per build.
build_log=$release_build/build.log
mkdir -p "$release_build"
(cmake --preset release-windows-i686 && cmake --build --preset release-windows-i686 -j "$jobs") \
  >"$build_log.windows" 2>&1 &
windows_job=$!
linux_status=0
(cmake --preset release-linux-x86_64 && cmake --build --preset release-linux-x86_64 -j "$jobs") \
  >"$build_log.linux" 2>&1 || linux_status=$?
windows_status=0
wait "$windows_job" || windows_status=$?
for entry in "windows $windows_status" "linux $linux_status"; do
  read -r platform status <<<"$entry"
  if [ "$status" -ne 0 ]; then
    tail -40 "$build_log.$platform" >&2
    fail "the $platform build failed (the whole log: $build_log.$platform)"
  fi
done
windows_bin=$release_build/windows-i686/bin
linux_bin=$release_build/linux-x86_64/bin

version=$(cat "$release_build/linux-x86_64/tesk-version.txt")
[ "$version" = "$(cat "$release_build/windows-i686/tesk-version.txt")" ] ||
  fail "the two builds were configured with different versions"
changelog_version=$(sed -n 's/^## \([^ ]*\).*/\1/p' CHANGELOG.md | head -1)
[ "$changelog_version" = "$version" ] ||
  fail "CHANGELOG.md's top entry is $changelog_version, the project version $version"

name=QEXCmdTesk-$version
stage=$release_build/stage
dist=$root/dist
rm -rf "$stage" "$dist"
mkdir -p "$stage" "$dist"

# split_debug OBJCOPY FILE DEBUG_FOLDER: moves FILE's debug information into
# DEBUG_FOLDER/NAME.debug, strips FILE and links it to that file by name and
# CRC.
split_debug() {
  local objcopy=$1 file=$2 debug_folder=$3 base
  base=$(basename "$file")
  "$objcopy" --only-keep-debug "$file" "$debug_folder/$base.debug"
  "$objcopy" --strip-unneeded "$file"
  (cd "$debug_folder" && "$objcopy" --add-gnu-debuglink="$base.debug" "$file")
}

# sign FILE: adds the Authenticode signature that the TESK_SIGN_ variables ask
# for; nothing without them.
sign() {
  local file=$1 key=() password
  if [ -n "${TESK_SIGN_PKCS12:-}" ]; then
    key=(-pkcs12 "$TESK_SIGN_PKCS12")
    password=${TESK_SIGN_PKCS12_PASSWORD:-}
  elif [ -n "${TESK_SIGN_CERT:-}" ] || [ -n "${TESK_SIGN_KEY:-}" ]; then
    if [ -z "${TESK_SIGN_CERT:-}" ] || [ -z "${TESK_SIGN_KEY:-}" ]; then
      fail "TESK_SIGN_CERT and TESK_SIGN_KEY go together"
    fi
    key=(-certs "$TESK_SIGN_CERT" -key "$TESK_SIGN_KEY")
    password=${TESK_SIGN_KEY_PASSWORD:-}
  else
    return 0
  fi
  command -v osslsigncode >/dev/null || fail "signing needs osslsigncode"
  # The password goes through a file of the build's own, never the command line.
  if [ -n "$password" ]; then
    (umask 077 && printf '%s' "$password" >"$stage/sign-password")
    key+=(-readpass "$stage/sign-password")
  fi
  local status=0
  osslsigncode sign "${key[@]}" -h sha256 -n QEXCmdTesk \
    ${TESK_SIGN_TIMESTAMP_URL:+-ts "$TESK_SIGN_TIMESTAMP_URL"} \
    -in "$file" -out "$file.signed" >"$stage/sign.log" 2>&1 || status=$?
  rm -f "$stage/sign-password"
  if [ "$status" -ne 0 ]; then
    cat "$stage/sign.log" >&2
    fail "osslsigncode could not sign $(basename "$file")"
  fi
  mv "$file.signed" "$file"
}

# docs FOLDER NOTICES: the documents every archive carries.
docs() {
  local folder=$1
  mkdir -p "$folder/docs"
  cp docs/HOSTING.md "$folder/docs/HOSTING.md"
  cp docs/ENGINE-README.md "$folder/docs/README.md"
  cp CHANGELOG.md "$folder/CHANGELOG.md"
}

# notice TITLE TEXT...: one section of THIRD-PARTY-NOTICES.
notice() {
  printf '%s\n%s\n\n' "$1" "$(printf '%s' "$1" | tr -c '\n' '=')"
  shift
  printf '%s\n' "$@"
  printf '\n'
}

# package_version PACKAGE: the installed Debian package's version.
package_version() { dpkg-query -W -f='${Version}' "$1"; }

sqlite_notice() {
  notice "SQLite $sqlite_version" \
    "The SQLite amalgamation ($sqlite_tarball) is compiled in. Its authors" \
    "disclaim copyright to it: SQLite is in the public domain."
}

json_notice() {
  notice "nlohmann-json $(package_version nlohmann-json3-dev)" \
    "The JSON output of qexrun and tesk is written with nlohmann-json, a" \
    "header-only library under the MIT licence (Expat), as follows (from the" \
    "Debian package's copyright file):" ""
  # The package's Files: * stanza and its licence text.
  awk 'BEGIN { RS = "" } /^Files: \*\n/ || /^License: Expat\n/ {
         sub(/^Files: \*\n/, ""); print; print "" }' \
    /usr/share/doc/nlohmann-json3-dev/copyright
}

notices_windows() {
  printf '%s\n\n' "Third-party software in $name-win32"
  sqlite_notice
  json_notice
  notice "GCC runtime and C++ runtime ($(package_version g++-mingw-w64-i686-posix))" \
    "The DLL and the .exe files are linked statically with libgcc and" \
    "libstdc++ of MinGW-w64 GCC. These are covered by the GNU General Public" \
    "License version 3 with the GCC Runtime Library Exception version 3.1," \
    "which allows distributing the linked files under terms of one's choice." \
    "The terms follow as Debian's gcc-mingw-w64 packages state them:" ""
  cat /usr/share/doc/gcc-mingw-w64-base/copyright
  printf '\n'
  notice "MinGW-w64 runtime ($(package_version mingw-w64-i686-dev))" \
    "The start-up code, the C runtime glue (msvcrt) and winpthreads of" \
    "MinGW-w64 are linked in statically. Their terms follow as Debian's" \
    "mingw-w64 packages state them:" ""
  cat /usr/share/doc/mingw-w64-i686-dev/copyright
}

notices_linux() {
  printf '%s\n\n' "Third-party software in $name-linux-x86_64"
  sqlite_notice
  json_notice
  notice "System libraries" \
    "The files use the C and C++ runtime of the system they run on" \
    "(glibc, libstdc++, libgcc_s); none of them is included."
}

# The Windows archive and its debug archive.
windows=$stage/$name-win32
windows_debug=$stage/$name-win32-debug
mkdir -p "$windows/include" "$windows_debug"
for file in QEXCmdTesk.dll qexrun.exe tesk.exe; do
  cp "$windows_bin/$file" "$windows/$file"
  split_debug i686-w64-mingw32-objcopy "$windows/$file" "$windows_debug"
  sign "$windows/$file"
done
cp engine/qexengine.h "$windows/include/qexengine.h"
docs "$windows"
notices_windows >"$windows/THIRD-PARTY-NOTICES"

# The Linux archive and its debug archive.
linux=$stage/$name-linux-x86_64
linux_debug=$stage/$name-linux-x86_64-debug
mkdir -p "$linux/include" "$linux_debug"
for file in libQEXCmdTesk.so qexrun tesk; do
  cp "$linux_bin/$file" "$linux/$file"
  split_debug objcopy "$linux/$file" "$linux_debug"
done
cp engine/qexengine.h "$linux/include/qexengine.h"
docs "$linux"
notices_linux >"$linux/THIRD-PARTY-NOTICES"

pack=$root/scripts/release-pack.py
python3 "$pack" zip "$dist/$name-win32.zip" "$windows"
python3 "$pack" zip "$dist/$name-win32-debug.zip" "$windows_debug"
python3 "$pack" tar "$dist/$name-linux-x86_64.tar.gz" "$linux"
python3 "$pack" tar "$dist/$name-linux-x86_64-debug.tar.gz" "$linux_debug"

# The SBOM: the plug-in (its shipped DLL's hash) and what it links in.
hash_of() { sha256sum "$1" | cut -d' ' -f1; }
gcc_version=$(package_version g++-mingw-w64-i686-posix)
mingw_version=$(package_version mingw-w64-i686-dev)
json_version=$(package_version nlohmann-json3-dev)
libgcc=$(i686-w64-mingw32-gcc-posix -print-libgcc-file-name)
libstdcxx=$(i686-w64-mingw32-g++-posix -print-file-name=libstdc++.a)
mingwex=/usr/i686-w64-mingw32/lib/libmingwex.a
winpthread=/usr/i686-w64-mingw32/lib/libwinpthread.a
json_header=/usr/include/nlohmann/json.hpp
gcc_licence="GPL-3.0-or-later WITH GCC-exception-3.1"
commit=$(git rev-parse HEAD)
python3 "$pack" sbom "$dist/$name.spdx.json" QEXCmdTesk "$version" \
  "https://qexcmdtesk.invalid/spdx/$name-$commit" \
  "QEXCmdTesk|QEXCmdTesk|$version|$(hash_of "$windows/QEXCmdTesk.dll")|NOASSERTION|NOASSERTION|SHA-256 of QEXCmdTesk.dll as shipped in $name-win32.zip; built from commit $commit" \
  "SQLite|SQLite amalgamation|$sqlite_version|$sqlite_tarball_sha256|https://registry.npmjs.org/${sqlite_npm%@*}/-/${sqlite_npm%@*}-${sqlite_npm#*@}.tgz|blessing|SHA-256 of $sqlite_tarball, from deps/ of the npm package $sqlite_npm, as scripts/fetch-sqlite.sh checks it; sqlite3.c compiled in has SHA-256 $(hash_of "$sqlite_dir/sqlite3.c")" \
  "nlohmann-json|nlohmann-json|${json_version%%-*}|$(hash_of "$json_header")|NOASSERTION|MIT|Debian package nlohmann-json3-dev $json_version, header-only, compiled into qexrun and tesk; SHA-256 of $json_header" \
  "libgcc|GCC runtime library (libgcc), MinGW-w64 i686|${gcc_version%%-*}|$(hash_of "$libgcc")|NOASSERTION|$gcc_licence|Debian package gcc-mingw-w64-i686-posix $gcc_version, linked statically; SHA-256 of $libgcc" \
  "libstdcxx|GCC C++ runtime library (libstdc++), MinGW-w64 i686|${gcc_version%%-*}|$(hash_of "$libstdcxx")|NOASSERTION|$gcc_licence|Debian package g++-mingw-w64-i686-posix $gcc_version, linked statically; SHA-256 of $libstdcxx" \
  "mingw-w64-crt|MinGW-w64 runtime (CRT)|${mingw_version%%-*}|$(hash_of "$mingwex")|NOASSERTION|NOASSERTION|Debian package mingw-w64-i686-dev $mingw_version, linked statically; SHA-256 of $mingwex; terms in THIRD-PARTY-NOTICES" \
  "winpthreads|MinGW-w64 winpthreads|${mingw_version%%-*}|$(hash_of "$winpthread")|NOASSERTION|NOASSERTION|Debian package mingw-w64-i686-dev $mingw_version, linked statically; SHA-256 of $winpthread; terms in THIRD-PARTY-NOTICES"

(cd "$dist" && sha256sum -- *.zip *.tar.gz *.spdx.json >SHA256SUMS)
echo "release: $name in $dist"
(cd "$dist" && ls -l)
