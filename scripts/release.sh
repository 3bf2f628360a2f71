#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
# SPDX-License-Identifier: MIT
# Builds the release from a clean tree into dist/:
#
#   QEXCmdTesk-V-win32.zip               the DLL's two flavours (mingw/ and msvc/),
#                                        qexrun.exe, tesk.exe, header, docs,
#                                        SHA256SUMS of the executable files,
#                                        LICENSE and the licence texts
#   QEXCmdTesk-V-linux-x86_64.tar.gz     tesk, qexrun, libQEXCmdTesk.so, docs
#   QEXCmdTesk-V-win32-debug.zip         their debug information, one file each
#   QEXCmdTesk-V-linux-x86_64-debug.tar.gz
#   QEXCmdTesk-V.spdx.json               the SBOM (SPDX 2.3), read from the link maps
#   QEXCmdTesk-V.buildinfo               what built it: commit, tools, packages
#   SHA256SUMS                           of every file above
#   SHA256SUMS.asc                       its OpenPGP signature, when signed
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
# set). With TESK_GPG_KEY (a key of the gpg keyring, by fingerprint, id or
# e-mail; its passphrase, if any, in TESK_GPG_PASSPHRASE) SHA256SUMS gets a
# detached, ASCII-armoured OpenPGP signature. Unsigned by default.
# TESK_SQLITE_SOURCE names a folder holding sqlite3.c and sqlite3.h to use
# instead of fetching the amalgamation. TESK_JOBS is the total of compile
# jobs of the two builds. TESK_SOURCE_URL is the source's address that the
# shipped documents and the SBOM give. TESK_SUPPLIER is the organisation that
# supplies the release (the SBOM's author and the supplier of its packages;
# "The QEXCmdTesk authors" until the shipping company sets it), and
# TESK_SUPPLIER_CONTACT an optional e-mail address given beside it.
# TESK_SECURITY_CONTACT is where the shipped SECURITY.md asks for
# vulnerability reports (an e-mail address or a URL of the company that
# ships the release).
#
# CHANGELOG.md's top entry names the version and either "(unreleased)" or the
# day of the commit built (UTC); "scripts/release.sh --check-changelog" checks
# only that.
#
# The release is written into a fresh folder, which replaces dist/ only when
# every step (signing included) succeeded.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${TESK_JOBS:-$(nproc 2>/dev/null || echo 2)}
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { echo "release: TESK_JOBS must be a positive number" >&2; exit 1; }
source_url=${TESK_SOURCE_URL:-https://qexcmdtesk.invalid/source/QEXCmdTesk.git}
supplier=${TESK_SUPPLIER:-The QEXCmdTesk authors}
supplier_contact=${TESK_SUPPLIER_CONTACT:-}
case "$supplier$supplier_contact" in
  *[\"\\\(\)]*) echo "release: TESK_SUPPLIER and TESK_SUPPLIER_CONTACT take no quotes, backslashes or parentheses" >&2; exit 1 ;;
esac
security_contact=${TESK_SECURITY_CONTACT:-security@qexcmdtesk.invalid}
[[ "$security_contact" != *$'\n'* && -n "$security_contact" ]] ||
  { echo "release: TESK_SECURITY_CONTACT must be one line" >&2; exit 1; }

fail() { echo "release: $*" >&2; exit 1; }

# check_changelog: CHANGELOG.md's top entry is "## VERSION (unreleased)" until
# the commit that releases VERSION, which dates it "## VERSION (YYYY-MM-DD)"
# with its own commit day (UTC): a dated entry must carry the day of the
# commit built, and a commit tagged vVERSION must have a dated entry.
check_changelog() {
  local heading version date commit_day
  heading=$(grep -m1 '^## ' CHANGELOG.md) || fail "CHANGELOG.md has no entry"
  version=$(sed -n 's/^project(QEXCmdTesk VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
  date=$(sed -n 's/^## [^ ]* (\(.*\))$/\1/p' <<<"$heading")
  [ "${heading#"## $version "}" != "$heading" ] ||
    fail "CHANGELOG.md's top entry is '$heading', the project version $version"
  commit_day=$(TZ=UTC git log -1 --date=format-local:%Y-%m-%d --format=%cd)
  if [ "$date" = unreleased ]; then
    if git tag --points-at HEAD | grep -qx "v$version"; then
      fail "the commit is tagged v$version, but CHANGELOG.md's top entry says unreleased; date it $commit_day"
    fi
  elif [[ "$date" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]]; then
    [ "$date" = "$commit_day" ] ||
      fail "CHANGELOG.md's top entry is dated $date, the commit $commit_day (UTC); a dated entry is the day of the commit that releases it, until then it says (unreleased)"
  else
    fail "CHANGELOG.md's top entry '$heading' names neither a date (YYYY-MM-DD) nor (unreleased)"
  fi
  echo "release: CHANGELOG.md: $version ($date), commit of $commit_day"
}

if [ -n "$(git status --porcelain)" ]; then
  git status --short >&2
  fail "the tree has changes that are not committed; a release is built from a commit"
fi
check_changelog
[ "${1:-}" != --check-changelog ] || exit 0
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

# The two builds run side by side and share the jobs (the Windows one, the
# slower, gets the odd one); with one job they run one after the other.
build_log=$release_build/build.log
mkdir -p "$release_build"
windows_jobs=$(((jobs + 1) / 2))
linux_jobs=$((jobs / 2))
# build PLATFORM PRESET JOBS: one build, its whole output in its log; each
# target it finishes (and the start of the SQLite amalgamation, which alone
# compiles for a minute or more) is named on the way.
build() {
  local platform=$1 preset=$2 jobs=$3
  echo "release: building $preset with $jobs jobs (log: $build_log.$platform)"
  (cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs") 2>&1 |
    tee "$build_log.$platform" |
    { grep --line-buffered -E '^\[ *[0-9]+%\] (Built target |Building C object .*sqlite3\.c)' || true; } |
    sed -u "s/^/release: $platform /"
  return "${PIPESTATUS[0]}"
}
build_windows() { build windows release-windows-i686 "$1"; }
build_linux() { build linux release-linux-x86_64 "$1"; }
windows_status=0
linux_status=0
if [ "$linux_jobs" -eq 0 ]; then
  build_windows 1 || windows_status=$?
  build_linux 1 || linux_status=$?
else
  build_windows "$windows_jobs" &
  windows_job=$!
  build_linux "$linux_jobs" || linux_status=$?
  wait "$windows_job" || windows_status=$?
fi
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
next=$release_build/dist-next
rm -rf "$stage" "$next"
mkdir -p "$stage" "$next"
commit=$(git rev-parse HEAD)

# split_debug OBJCOPY FILE DEBUG_FOLDER: moves FILE's debug information into
# DEBUG_FOLDER/NAME.debug, strips FILE and links it to that file by name and
# CRC.
split_debug() {
  local objcopy=$1 file=$2 debug_folder=$3 base
  base=$(basename "$file")
  "$objcopy" --only-keep-debug "$file" "$debug_folder/$base.debug"
  # objcopy keeps the binary's mode; a debug file is data.
  chmod 0644 "$debug_folder/$base.debug"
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

# source_note: where the shipped documents' source-tree names are found.
source_note() {
  printf '%s\n' "This release, $name, is built from commit" "$commit" \
    "of the source at <$source_url>. Names of files that" \
    "the archive does not carry (tools/..., tests/..., docs/RELIABILITY.md and" \
    "so on) are files of that source." ""
}

# docs FOLDER README: the documents every archive carries: its own README
# (with the source's address and commit), the contract (the engine header
# named as the archive carries it), the security policy with the release's
# contact, the licence and the changelog.
docs() {
  local folder=$1 readme=$2
  mkdir -p "$folder/docs"
  { cat "$readme"; printf '\n## Source\n\n'; source_note; } >"$folder/docs/README.md"
  # The source note goes after the title (and the licence lines above it).
  local title
  title=$(grep -n -m1 '^# ' docs/HOSTING.md | cut -d: -f1)
  { head -n "$((title + 1))" docs/HOSTING.md; source_note
    tail -n "+$((title + 2))" docs/HOSTING.md | sed 's#`engine/qexengine\.h`#`include/qexengine.h`#g'
  } >"$folder/docs/HOSTING.md"
  grep -q '^Report to: ' SECURITY.md || fail "SECURITY.md has no 'Report to:' line"
  { awk -v contact="$security_contact" '/^Report to: / { print "Report to: " contact; next } { print }' \
      SECURITY.md
    printf '\n## Source\n\n'; source_note
  } >"$folder/SECURITY.md"
  cp CHANGELOG.md "$folder/CHANGELOG.md"
  cp LICENSE "$folder/LICENSE"
}

# from_system FILE...: notes system files whose text goes into the archives,
# so that the build record names the packages they come from.
system_inputs=()
from_system() { system_inputs+=("$@"); }

# gcc_licences FOLDER COPYRIGHT: the texts the GCC runtime's terms refer to:
# the GPL version 3 and the GCC Runtime Library Exception 3.1 (as the GCC
# package's copyright file holds it).
gcc_licences() {
  mkdir -p "$1/licenses"
  from_system /usr/share/common-licenses/GPL-3 "$2"
  cp /usr/share/common-licenses/GPL-3 "$1/licenses/GPL-3"
  awk '/^GCC RUNTIME LIBRARY EXCEPTION$/ { on = 1 }
       on { print }
       on && /requirements of the license of GCC\.$/ { exit }' "$2" \
    >"$1/licenses/GCC-RUNTIME-LIBRARY-EXCEPTION-3.1"
  grep -q 'requirements of the license of GCC\.$' "$1/licenses/GCC-RUNTIME-LIBRARY-EXCEPTION-3.1" ||
    fail "$2 holds no GCC Runtime Library Exception text"
}

# debug_readme FOLDER FOR SHIPPED: the README of a debug archive, naming its
# files. The debug files hold debug information compiled from the third-party
# code that SHIPPED's files link in (SQLite, the GCC and MinGW-w64 runtimes),
# so the archive carries SHIPPED's notices and licence texts too.
debug_readme() {
  local folder=$1 for=$2 shipped=$3 file
  cp "$shipped/THIRD-PARTY-NOTICES" "$folder/THIRD-PARTY-NOTICES"
  cp -r "$shipped/licenses" "$folder/licenses"
  {
    printf '# Debug information of %s\n\n' "$for"
    printf '%s\n' "One file for each shipped binary, found by a debugger through the" \
      "binary's \`.gnu_debuglink\` (place it beside the binary or in the" \
      "debugger's debug-file folder)." "" "| file | what |" "|---|---|"
    (cd "$folder" && find . -name '*.debug' | sort | sed 's#^\./##') | while read -r file; do
      printf '| `%s` | the debug information of %s in %s |\n' "$file" "${file%.debug}" "$for"
    done
    printf '| `README.md` | this file |\n| `LICENSE` | the licence (MIT) |\n'
    printf '| `THIRD-PARTY-NOTICES` | the terms of the third-party code that the files hold debug information of, as in %s |\n' "$for"
    (cd "$folder" && find licenses -type f | sort) | while read -r file; do
      printf '| `%s` | a licence text that THIRD-PARTY-NOTICES refers to |\n' "$file"
    done
    printf '\n## Source\n\n'
    source_note
  } >"$folder/README.md"
  cp LICENSE "$folder/LICENSE"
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
  from_system /usr/share/doc/nlohmann-json3-dev/copyright
  awk 'BEGIN { RS = "" } /^Files: \*\n/ || /^License: Expat\n/ {
         sub(/^Files: \*\n/, ""); print; print "" }' \
    /usr/share/doc/nlohmann-json3-dev/copyright
}

notices_windows() {
  printf '%s\n\n' "Third-party software in $name-win32"
  sqlite_notice
  json_notice
  notice "GCC runtime and C++ runtime ($(package_version g++-mingw-w64-i686-posix))" \
    "Both DLLs and the .exe files are linked statically with libgcc and" \
    "libstdc++ of MinGW-w64 GCC. These are covered by the GNU General Public" \
    "License version 3 with the GCC Runtime Library Exception version 3.1," \
    "which allows distributing the linked files under terms of one's choice." \
    "Both texts are in licenses/ (GPL-3, GCC-RUNTIME-LIBRARY-EXCEPTION-3.1)." \
    "The terms follow as Debian's gcc-mingw-w64 packages state them:" ""
  from_system /usr/share/doc/gcc-mingw-w64-base/copyright
  cat /usr/share/doc/gcc-mingw-w64-base/copyright
  printf '\n'
  notice "MinGW-w64 runtime ($(package_version mingw-w64-i686-dev))" \
    "The start-up code, the C runtime glue (msvcrt) and winpthreads of" \
    "MinGW-w64 are linked in statically. Their terms follow as Debian's" \
    "mingw-w64 packages state them:" ""
  from_system /usr/share/doc/mingw-w64-i686-dev/copyright
  cat /usr/share/doc/mingw-w64-i686-dev/copyright
}

notices_linux() {
  printf '%s\n\n' "Third-party software in $name-linux-x86_64"
  sqlite_notice
  json_notice
  notice "GCC start-up files ($(package_version "$libgcc_dev"))" \
    "crtbeginS.o and crtendS.o of GCC are linked in. They are covered by the" \
    "GNU General Public License version 3 with the GCC Runtime Library" \
    "Exception version 3.1, which allows distributing the linked files under" \
    "terms of one's choice; both texts are in licenses/ (GPL-3," \
    "GCC-RUNTIME-LIBRARY-EXCEPTION-3.1)."
  notice "glibc start-up files ($(package_version libc6-dev))" \
    "Scrt1.o, crti.o and crtn.o of the GNU C Library are linked in. Their" \
    "licence, the GNU Lesser General Public License 2.1 or later, grants" \
    "unlimited permission to link their compiled form into other programs and" \
    "to distribute those programs without restriction."
  notice "System libraries" \
    "The files use the C and C++ runtime of the system they run on" \
    "(glibc, libstdc++, libgcc_s); none of them is included."
}

# The shipped binaries: PLATFORM|BUILT FILE|PATH IN THE ARCHIVE|LINK MAP.
# Each is copied into its archive, its debug information split off into the
# debug archive (the same folder there), signed (Windows), and described in
# the SBOM by its link map. Each flavour of the Windows DLL has a folder of
# its own: mingw/ for MinGW-w64 GCC engines, with qexrun.exe (such an engine)
# beside it, msvc/ for Visual C++ engines.
windows_build=$release_build/windows-i686
linux_build=$release_build/linux-x86_64
shipped=(
  "win32|$windows_bin/QEXCmdTesk.dll|mingw/QEXCmdTesk.dll|$windows_build/linkmaps/QEXCmdTesk.map"
  "win32|$windows_bin/qexrun.exe|mingw/qexrun.exe|$windows_build/linkmaps/qexrun.map"
  "win32|$windows_bin/msvc/QEXCmdTesk.dll|msvc/QEXCmdTesk.dll|$windows_build/linkmaps/QEXCmdTesk_msvc.map"
  "win32|$windows_bin/tesk.exe|tesk.exe|$windows_build/linkmaps/tesk.map"
  "linux-x86_64|$linux_bin/libQEXCmdTesk.so|libQEXCmdTesk.so|$linux_build/linkmaps/QEXCmdTesk.map"
  "linux-x86_64|$linux_bin/qexrun|qexrun|$linux_build/linkmaps/qexrun.map"
  "linux-x86_64|$linux_bin/tesk|tesk|$linux_build/linkmaps/tesk.map"
)
echo "release: splitting the debug information${TESK_SIGN_CERT:+, signing}${TESK_SIGN_PKCS12:+, signing}"
sbom_binaries=()
for entry in "${shipped[@]}"; do
  IFS='|' read -r platform built path map <<<"$entry"
  top=$stage/$name-$platform
  debug=$stage/$name-$platform-debug/$(dirname "$path")
  mkdir -p "$top/$(dirname "$path")" "$debug"
  cp "$built" "$top/$path"
  if [ "$platform" = win32 ]; then
    objcopy=i686-w64-mingw32-objcopy objdump=i686-w64-mingw32-objdump purpose=APPLICATION
    [[ "$path" == *.dll ]] && purpose=LIBRARY
    split_debug "$objcopy" "$top/$path" "$debug"
    sign "$top/$path"
  else
    objcopy=objcopy objdump=objdump purpose=APPLICATION
    [[ "$path" == *.so ]] && purpose=LIBRARY
    split_debug "$objcopy" "$top/$path" "$debug"
  fi
  [ -f "$map" ] || fail "no link map $map for $path"
  archive=$name-$platform.tar.gz
  [ "$platform" = win32 ] && archive=$name-$platform.zip
  # The Visual C++ flavour looks up ucrtbase.dll at run time
  # (plugin/msvc/msvcabi.cpp), which its import table does not show.
  runtime_modules=""
  [ "$path" = msvc/QEXCmdTesk.dll ] && runtime_modules='"ucrtbase.dll"'
  sbom_binaries+=("$(printf '{"id": "%s", "name": "%s", "platform": "%s", "file": "%s", "shipped_as": "%s", "archive": "%s", "purpose": "%s", "map": "%s", "debug": "%s", "objdump": "%s", "headers": "/usr/include", "runtime_modules": [%s]}' \
    "$platform-${path//\//-}" "$path" "$platform" "$top/$path" "$name-$platform/$path" \
    "$archive" "$purpose" "$map" "$debug/$(basename "$path").debug" "$objdump" "$runtime_modules")")
done
sbom_binaries_json=$(IFS=,; printf '%s' "${sbom_binaries[*]}")

windows=$stage/$name-win32
windows_debug=$stage/$name-win32-debug
mkdir -p "$windows/include"
cp engine/qexengine.h "$windows/include/qexengine.h"
docs "$windows" docs/ENGINE-README.md
gcc_licences "$windows" /usr/share/doc/gcc-mingw-w64-base/copyright
notices_windows >"$windows/THIRD-PARTY-NOTICES"
# The SHA-256 of each executable file as shipped (signed, when signing).
(cd "$windows" && find . -name '*.dll' -o -name '*.exe' | sed 's#^\./##' | LC_ALL=C sort |
  xargs sha256sum -- >SHA256SUMS)
debug_readme "$windows_debug" "$name-win32" "$windows"

# The package of the GCC start-up files that the Linux link takes.
libgcc_dev=$(dpkg-query -S "$(realpath "$(cc -print-file-name=crtbeginS.o)")" | cut -d: -f1)
linux=$stage/$name-linux-x86_64
linux_debug=$stage/$name-linux-x86_64-debug
mkdir -p "$linux/include"
cp engine/qexengine.h "$linux/include/qexengine.h"
docs "$linux" docs/ENGINE-README-linux.md
gcc_licences "$linux" "/usr/share/doc/$libgcc_dev/copyright"
notices_linux >"$linux/THIRD-PARTY-NOTICES"
debug_readme "$linux_debug" "$name-linux-x86_64" "$linux"

pack=$root/scripts/release-pack.py
echo "release: packing the archives"
python3 "$pack" zip "$next/$name-win32.zip" "$windows"
python3 "$pack" zip "$next/$name-win32-debug.zip" "$windows_debug"
python3 "$pack" tar "$next/$name-linux-x86_64.tar.gz" "$linux"
python3 "$pack" tar "$next/$name-linux-x86_64-debug.tar.gz" "$linux_debug"

echo "release: the SBOM and the build information"
# The SBOM, from the link maps and the debug files' line tables; kept with
# its config so that the release stage checks it against them.
sbom_config=$release_build/sbom-config.json
cat >"$sbom_config" <<EOF
{"namespace": "https://qexcmdtesk.invalid/spdx/$name-$commit",
 "project": {"name": "QEXCmdTesk", "version": "$version", "source": "$source_url",
             "commit": "$commit", "copyright": "$(grep -m1 '^Copyright' LICENSE)",
             "supplier": "Organization: $supplier${supplier_contact:+ ($supplier_contact)}"},
 "archives": [{"name": "$name-win32.zip"}, {"name": "$name-win32-debug.zip"},
              {"name": "$name-linux-x86_64.tar.gz"}, {"name": "$name-linux-x86_64-debug.tar.gz"}],
 "sqlite": {"version": "$sqlite_version", "tarball": "$sqlite_tarball",
            "tarball_sha256": "$sqlite_tarball_sha256", "npm": "$sqlite_npm",
            "npm_url": "https://registry.npmjs.org/${sqlite_npm%@*}/-/${sqlite_npm%@*}-${sqlite_npm#*@}.tgz",
            "amalgamation": "$sqlite_dir/sqlite3.c"},
 "binaries": [$sbom_binaries_json]}
EOF
python3 "$pack" sbom "$next/$name.spdx.json" "$sbom_config"

# What built it: the tools the build ran and the packages they came from.
build_tools=(cmake make cc c++ gcc g++ objcopy as ld i686-w64-mingw32-gcc-posix
  i686-w64-mingw32-g++-posix i686-w64-mingw32-objcopy i686-w64-mingw32-windres
  i686-w64-mingw32-as i686-w64-mingw32-ld git sha256sum dpkg-query)
[ -n "${TESK_SIGN_CERT:-}${TESK_SIGN_PKCS12:-}" ] && build_tools+=(osslsigncode)
[ -n "${TESK_GPG_KEY:-}" ] && build_tools+=(gpg)
tool_files=()
for tool in "${build_tools[@]}"; do
  file=$(command -v "$tool") || fail "the build needs $tool"
  tool_files+=("$file")
done
# The interpreter that packs the archives, as it is (not a launcher in PATH).
tool_files+=("$(python3 -c 'import os, sys; print(os.path.realpath(sys.executable))')")
for compiler in cc c++ i686-w64-mingw32-gcc-posix i686-w64-mingw32-g++-posix; do
  for program in cc1 cc1plus collect2 lto-wrapper; do
    file=$("$compiler" -print-prog-name="$program")
    [ -f "$file" ] && tool_files+=("$file")
  done
done
printf '%s\n' "${system_inputs[@]}" | LC_ALL=C sort -u >"$release_build/system-inputs.txt"
python3 "$pack" buildinfo "$next/$name.buildinfo" "$sbom_config" "$release_build/system-inputs.txt" \
  "${tool_files[@]}"

(cd "$next" && sha256sum -- *.zip *.tar.gz *.spdx.json *.buildinfo >SHA256SUMS)

# The OpenPGP signature of SHA256SUMS, when a key is given.
if [ -n "${TESK_GPG_KEY:-}" ]; then
  command -v gpg >/dev/null || fail "signing SHA256SUMS needs gpg"
  gpg_options=(--batch --yes --armor --local-user "$TESK_GPG_KEY" --detach-sign
    --output "$next/SHA256SUMS.asc")
  status=0
  if [ -n "${TESK_GPG_PASSPHRASE:-}" ]; then
    printf '%s' "$TESK_GPG_PASSPHRASE" |
      gpg --pinentry-mode loopback --passphrase-fd 0 "${gpg_options[@]}" "$next/SHA256SUMS" \
        >"$stage/gpg.log" 2>&1 || status=$?
  else
    gpg "${gpg_options[@]}" "$next/SHA256SUMS" >"$stage/gpg.log" 2>&1 || status=$?
  fi
  if [ "$status" -ne 0 ]; then
    cat "$stage/gpg.log" >&2
    fail "gpg could not sign SHA256SUMS with $TESK_GPG_KEY"
  fi
  gpg --batch --verify "$next/SHA256SUMS.asc" "$next/SHA256SUMS" >"$stage/gpg.log" 2>&1 ||
    { cat "$stage/gpg.log" >&2; fail "the signature of SHA256SUMS does not verify"; }
  rm -f "$stage/gpg.log"
fi

# Everything succeeded: the new release replaces dist/.
previous=$release_build/dist-previous
rm -rf "$previous"
[ ! -e "$dist" ] || mv "$dist" "$previous"
mv "$next" "$dist"
rm -rf "$previous"
echo "release: $name in $dist"
(cd "$dist" && ls -l)
