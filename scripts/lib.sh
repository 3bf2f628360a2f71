# shellcheck shell=bash
# SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
# SPDX-License-Identifier: MIT
# What ./test.sh and every stage of scripts/stages/ share: strict mode,
# TESK_ROOT, TESK_JOBS, need_packages and the report of a failed stage.
# test.sh sources it, and so does each stage, which therefore also runs alone:
#
#   bash scripts/stages/10-native.sh
#
# Sourcing it again (a stage run by test.sh) keeps what the first time set.
set -Eeuo pipefail

# TESK_ROOT: the repository's top folder; the stages run from there.
export TESK_ROOT=${TESK_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$TESK_ROOT"
# TESK_JOBS: parallel build and test jobs, by default one per core.
export TESK_JOBS=${TESK_JOBS:-$(nproc 2>/dev/null || echo 2)}
# TESK_TEST_JOBS: native tests at once, by default twice TESK_JOBS: most of a
# test's time is spent waiting (for a lock held past the busy timeout, for a
# child process), not on a core.
export TESK_TEST_JOBS=${TESK_TEST_JOBS:-$((TESK_JOBS * 2))}

# The stage being run: test.sh sets it before each stage; a stage run alone
# is named after its file.
stage_name=${stage_name:-}
if [ -z "$stage_name" ] && [ "$(basename "$(dirname "$0")")" = stages ]; then
  stage_name=$(basename "$0" .sh)
fi

# A failing command ends the run; this names the stage and the command (the
# shell of the run only: a subshell's failure shows as the command holding it).
on_error() {
  local status=$? command=$BASH_COMMAND
  ((BASH_SUBSHELL == 0)) || return 0
  if [ -n "$stage_name" ]; then
    echo "=== stage $stage_name failed (exit status $status)" >&2
  else
    echo "=== test.sh failed (exit status $status)" >&2
  fi
  # A stage that ends on a failing command has had that command named.
  # shellcheck disable=SC2016 # the command's text, not expanded
  [ "$command" = 'source "$stage"' ] || echo "    command: $command" >&2
}
trap on_error ERR

# stage_failed: ends the run after a stage has reported its failures itself.
stage_failed() {
  echo "=== stage $stage_name failed (exit status 1)" >&2
  exit 1
}

# Whether apt-get update has run in this run (once is enough, until the
# package sources change: see package_lists_changed).
tesk_apt_updated=${tesk_apt_updated:-0}

# package_lists_changed: the next need_packages that installs reads the
# package lists again (after dpkg --add-architecture, for instance).
package_lists_changed() {
  tesk_apt_updated=0
}

# need_packages PACKAGE...: installs the packages that are missing.
need_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages; install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  if [ "$tesk_apt_updated" -eq 0 ]; then
    apt-get update
    tesk_apt_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}

# check_test_names BUILD: fails when a ctest name of BUILD is longer than
# TESK_TEST_NAME_LIMIT (100) characters. ctest pads every result line to the
# longest name, so one long name wraps every line of the run in a terminal.
check_test_names() {
  local limit=${TESK_TEST_NAME_LIMIT:-100} names long
  names=$(ctest --test-dir "$1" -N | sed -n 's/^ *Test  *#[0-9]*: //p')
  long=$(awk -v limit="$limit" 'length($0) > limit { print length($0) ": " $0 }' <<<"$names")
  if [ -n "$long" ]; then
    echo "test names longer than $limit characters (shorten the test or its case names):" >&2
    echo "$long" >&2
    return 1
  fi
  echo "test names: $(wc -l <<<"$names"), the longest $(awk '{ if (length($0) > n) n = length($0) } END { print n + 0 }' <<<"$names") characters (limit $limit)"
}
