#!/usr/bin/env bash
# Installs what the build needs (as root, with apt-get; otherwise prints the
# apt-get line), then builds and runs every test. The work is split into
# stages, scripts/stages/*.sh, run in the order of their names; each stage
# states the packages it needs with need_packages.
#
#   ./test.sh               every stage
#   ./test.sh native ...    only the stages whose names contain these words
set -Eeuo pipefail
cd "$(dirname "$0")"
export TESK_ROOT=$PWD

stage_name=""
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
  # A stage that ends with return 1 has reported its failure itself.
  [ "$command" = 'source "$stage"' ] || echo "    command: $command" >&2
}
trap on_error ERR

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

# TESK_JOBS: parallel build and test jobs, by default one per core.
export TESK_JOBS=${TESK_JOBS:-$(nproc 2>/dev/null || echo 2)}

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
