#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
# SPDX-License-Identifier: MIT
# Puts the SQLite amalgamation (sqlite3.c, sqlite3.h) that the Windows build
# compiles in into DEST, once. It comes from the npm package sqlite3@6.0.1,
# whose deps/ folder carries the SQLite autoconf tarball; the tarball is
# refused unless its SHA-256 is the one recorded here.
#
#   scripts/fetch-sqlite.sh DEST            fetch with npm (skipped when done)
#   scripts/fetch-sqlite.sh DEST SOURCE     copy sqlite3.c/sqlite3.h from SOURCE
set -euo pipefail

package=sqlite3@6.0.1
tarball=package/deps/sqlite-autoconf-3520000.tar.gz
inner=sqlite-autoconf-3520000
expected=f6b50b0c103392af32a8be15b2b9d25959de9a00a70c3979128aafeaa5338b3f

dest=${1:?usage: fetch-sqlite.sh DEST [SOURCE]}
source_dir=${2:-}
stamp=$dest/.fetched

if [ -n "$source_dir" ]; then
  for f in sqlite3.c sqlite3.h; do
    [ -f "$source_dir/$f" ] || { echo "fetch-sqlite: $source_dir has no $f" >&2; exit 1; }
  done
  mkdir -p "$dest"
  cp "$source_dir/sqlite3.c" "$source_dir/sqlite3.h" "$dest/"
  echo "copied from $source_dir" >"$stamp"
  exit 0
fi

if [ -f "$dest/sqlite3.c" ] && [ -f "$dest/sqlite3.h" ] &&
   grep -qx "$expected" "$stamp" 2>/dev/null; then
  exit 0
fi

# offline: how to go on without npm's download.
offline() {
  echo "fetch-sqlite: or set TESK_SQLITE_SOURCE to a folder holding sqlite3.c" >&2
  echo "fetch-sqlite: and sqlite3.h of SQLite 3.52.0 to copy them from there" >&2
}

command -v npm >/dev/null || { echo "fetch-sqlite: npm is needed" >&2; offline; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# npm's own messages go to standard error; the name it prints is not needed.
if ! (cd "$work" && npm pack --loglevel=error "$package" >/dev/null); then
  echo "fetch-sqlite: npm could not fetch $package (its messages are above)" >&2
  offline
  exit 1
fi
packed=$(ls "$work"/*.tgz)
tar -xzf "$packed" -C "$work" "$tarball"
actual=$(sha256sum "$work/$tarball" | cut -d' ' -f1)
if [ "$actual" != "$expected" ]; then
  echo "fetch-sqlite: $tarball from $package has SHA-256 $actual," >&2
  echo "fetch-sqlite: expected $expected; refusing it" >&2
  exit 1
fi
tar -xzf "$work/$tarball" -C "$work" "$inner/sqlite3.c" "$inner/sqlite3.h"
mkdir -p "$dest"
cp "$work/$inner/sqlite3.c" "$work/$inner/sqlite3.h" "$dest/"
echo "$expected" >"$stamp"
echo "fetch-sqlite: SQLite amalgamation from $package in $dest"
