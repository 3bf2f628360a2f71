#!/usr/bin/env bash
# Installs what the build needs (as root, with apt-get; otherwise prints the
# apt-get line), then builds and runs every test. The work is split into
# stages, scripts/stages/*.sh, run in the order of their names; each stage
# states the packages it needs with need_packages.
#
#   ./test.sh               every stage
#   ./test.sh native ...    only the stages whose names contain these words
set -euo pipefail
cd "$(dirname "$0")"
export TESK_ROOT=$PWD

apt_updated=0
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
  if [ "$apt_updated" -eq 0 ]; then
    apt-get update
    apt_updated=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
}

# jobs: parallel build and test jobs for this machine.
jobs=$(nproc 2>/dev/null || echo 2)
export TESK_JOBS=$jobs

for stage in scripts/stages/*.sh; do
  name=$(basename "$stage" .sh)
  if (($#)); then
    selected=0
    for word in "$@"; do [[ $name == *"$word"* ]] && selected=1; done
    ((selected)) || continue
  fi
  echo "=== stage $name"
  # shellcheck source=/dev/null
  source "$stage"
done
echo "=== all stages passed"
