#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
# SPDX-License-Identifier: MIT
# Installs what the build needs (as root, with apt-get; otherwise prints the
# apt-get line), then builds and runs every test. The work is split into
# stages, scripts/stages/*.sh, run in the order of their names; each stage
# states the packages it needs with need_packages (scripts/lib.sh) and also
# runs alone (bash scripts/stages/10-native.sh).
#
#   ./test.sh               every stage
#   ./test.sh native ...    only the stages whose names contain these words
set -Eeuo pipefail
cd "$(dirname "$0")"
export TESK_ROOT=$PWD
# shellcheck source=scripts/lib.sh
source scripts/lib.sh

for stage in scripts/stages/*.sh; do
  name=$(basename "$stage" .sh)
  if (($#)); then
    selected=0
    for word in "$@"; do [[ $name == *"$word"* ]] && selected=1; done
    ((selected)) || continue
  fi
  echo "=== stage $name"
  stage_name=$name
  # shellcheck source=/dev/null
  source "$stage"
  stage_name=""
done
echo "=== all stages passed"
