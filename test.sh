#!/usr/bin/env bash
# Installs what the build needs (as root, with apt-get), then configures,
# builds and runs every test of the native build.
set -euo pipefail
cd "$(dirname "$0")"

native_packages=(cmake g++ make libgtest-dev libsqlite3-dev)

missing=()
for package in "${native_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
  else
    echo "Missing packages; install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

cmake --preset native
cmake --build --preset native
ctest --preset native
