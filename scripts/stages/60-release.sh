#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The release (scripts/release.sh), from the committed HEAD:
# - built twice, from two clones in two folders of different depth, one after
#   the other, with different umasks and time zones; every archive and every
#   shipped file must be byte-identical (diffoscope shows a difference when
#   installed, else the checksums and the first differing bytes);
# - the one version read back from the DLL's version resource, both tools'
#   --version (natively and under Wine), the archive names, the SBOM and the
#   CHANGELOG's top entry, and the SHA256SUMS checked;
# - signed with a throwaway self-signed certificate, as PEM files and as
#   PKCS#12 with a password: osslsigncode verifies the signatures, an unsigned
#   DLL fails that check, and the signed qexrun.exe runs the signed DLL under
#   Wine;
# - a consumer: in an empty folder, the zip unpacked, an engine of the test's
#   own built against its include/qexengine.h alone, and under Wine a write
#   and a remove through the zip's DLL, checked by the log, the exit
#   statuses, the zip's tesk.exe and sqlite3 on the prefix's tesk.db.
# Each Wine run has a prefix of its own. TESK_SQLITE_SOURCE is passed on.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "The release stage runs Wine, which needs i386 packages; run ./test.sh windows" >&2
  echo "first, or: dpkg --add-architecture i386 && apt-get update" >&2
  stage_failed
fi
need_packages git python3 cmake make g++ binutils unzip sqlite3 openssl osslsigncode \
  g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 nlohmann-json3-dev
[ -n "${TESK_SQLITE_SOURCE:-}" ] || command -v npm >/dev/null || need_packages npm

release_started=$(date +%s)
release_tmp=$(mktemp -d "${TMPDIR:-/tmp}/tesk-release-XXXXXX")
release_failed=0
release_commit=$(git -C "$TESK_ROOT" rev-parse HEAD)
[ -z "$(git -C "$TESK_ROOT" status --porcelain)" ] ||
  echo "release: the tree has changes; this stage builds the last commit, $release_commit"

# release_fail TEXT: records a failed check.
release_fail() {
  echo "release check FAILED: $*" >&2
  release_failed=1
}

# release_expect WHAT ACTUAL EXPECTED: one check of equal texts.
release_expect() {
  if [ "$2" = "$3" ]; then
    printf 'ok  %-44s %s\n' "$1" "$2"
  else
    release_fail "$1: '$2', expected '$3'"
  fi
}

# release_wine PREFIX PROGRAM ARGUMENT...: runs a Windows program in PREFIX.
release_wine() {
  local prefix=$1
  shift
  WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    LC_ALL=C.UTF-8 wine "$@"
}

# release_wineserver PREFIX start|stop: a persistent server, started with its
# output sent nowhere and warmed up, so that capturing a program's output
# does not wait for Wine's background processes.
release_wineserver() {
  if [ "$2" = start ]; then
    WINEPREFIX=$1 wineserver -p >/dev/null 2>&1
    release_wine "$1" cmd /c exit >/dev/null 2>&1
  else
    WINEPREFIX=$1 wineserver -k >/dev/null 2>&1 || true
  fi
}

# release_build NAME FOLDER: clones HEAD into FOLDER and runs the release
# there, its output in NAME.log.
release_build() {
  local name=$1 folder=$2 started status=0
  started=$(date +%s)
  # HEAD itself is fetched: a detached commit is on no branch that a clone
  # would copy.
  git clone -q --no-checkout "$TESK_ROOT" "$folder"
  git -C "$folder" fetch -q "$TESK_ROOT" HEAD
  git -C "$folder" checkout -q --detach FETCH_HEAD
  [ "$(git -C "$folder" rev-parse HEAD)" = "$release_commit" ] || {
    echo "release: HEAD moved while the stage ran" >&2
    return 1
  }
  (cd "$folder" && scripts/release.sh) >"$release_tmp/$name.log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$release_tmp/$name.log" >&2
    echo "release: scripts/release.sh failed in $folder" >&2
    return 1
  fi
  echo "release build $name: $(($(date +%s) - started)) s in $folder"
}

# release_listing FOLDER: the SHA-256 of the archives and of every shipped
# and debug file, by name.
release_listing() {
  (cd "$1" && find dist build/release/stage -type f ! -name 'sign*' -print0 |
    sort -z | xargs -0 sha256sum)
}

# The Wine prefixes are made while the compilers run.
mkdir -p "$release_tmp/signed" "$release_tmp/consumer"
"$TESK_ROOT/scripts/wine-ctest.sh" --prefix-only "$release_tmp/signed" &
release_prefix_jobs=($!)
"$TESK_ROOT/scripts/wine-ctest.sh" --prefix-only "$release_tmp/consumer" &
release_prefix_jobs+=($!)

# Two builds, one after the other, in folders of different depth.
release_a=$release_tmp/a/QEXCmdTesk
release_b=$release_tmp/b/second/clone/of/QEXCmdTesk
(umask 022 && TZ=UTC release_build first "$release_a")
(umask 027 && TZ=Pacific/Auckland release_build second "$release_b")
release_built=$(date +%s)

release_listing "$release_a" >"$release_tmp/first.sha256"
release_listing "$release_b" >"$release_tmp/second.sha256"
if cmp -s "$release_tmp/first.sha256" "$release_tmp/second.sha256"; then
  echo "ok  reproducible: $(wc -l <"$release_tmp/first.sha256") files identical in both builds"
else
  release_fail "the two builds differ:"
  diff "$release_tmp/first.sha256" "$release_tmp/second.sha256" >&2 || true
  # Where: each differing file, through diffoscope when it is installed.
  while read -r _ file; do
    cmp -s "$release_a/$file" "$release_b/$file" && continue
    if command -v diffoscope >/dev/null; then
      diffoscope --max-report-size 200000 "$release_a/$file" "$release_b/$file" >&2 || true
    else
      echo "--- $file: first differing bytes (offset, octal values):" >&2
      cmp -l "$release_a/$file" "$release_b/$file" 2>&1 | head -8 >&2 || true
    fi
  done <"$release_tmp/first.sha256"
fi

# The one version, read back from every place that carries it.
release_version=$(sed -n 's/^project(QEXCmdTesk VERSION \([0-9.]*\) .*/\1/p' "$release_a/CMakeLists.txt")
release_name=QEXCmdTesk-$release_version
release_dist=$release_tmp/unsigned
cp -r "$release_a/dist" "$release_dist"
for archive in win32.zip win32-debug.zip linux-x86_64.tar.gz linux-x86_64-debug.tar.gz spdx.json; do
  file=$release_name-$archive
  [ "$archive" = spdx.json ] && file=$release_name.spdx.json
  if [ -f "$release_dist/$file" ]; then echo "ok  archive $file"; else release_fail "no $file in dist"; fi
done
(cd "$release_dist" && sha256sum --quiet -c SHA256SUMS) || release_fail "SHA256SUMS does not match"
unzip -q "$release_dist/$release_name-win32.zip" -d "$release_tmp/unpacked"
tar -xzf "$release_dist/$release_name-linux-x86_64.tar.gz" -C "$release_tmp/unpacked"
release_win=$release_tmp/unpacked/$release_name-win32
release_linux=$release_tmp/unpacked/$release_name-linux-x86_64
release_expect "DLL version resource" \
  "$(python3 "$TESK_ROOT/scripts/release-pack.py" pe-version "$release_win/QEXCmdTesk.dll")" \
  "$release_version.0 $release_version.0"
release_expect "linux tesk --version" "$("$release_linux/tesk" --version | head -1)" "tesk $release_version"
release_expect "linux qexrun --version" "$("$release_linux/qexrun" --version | head -1)" \
  "QEXCmdTesk $release_version"
release_expect "SBOM version" "$(python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
print(d["spdxVersion"], d["packages"][0]["name"], d["packages"][0]["versionInfo"])' \
  "$release_dist/$release_name.spdx.json")" "SPDX-2.3 QEXCmdTesk $release_version"
release_expect "CHANGELOG top entry" \
  "$(sed -n 's/^## \([^ ]*\).*/\1/p' "$release_win/CHANGELOG.md" | head -1)" "$release_version"
release_expect "SBOM SQLite tarball SHA-256" "$(python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
print([p for p in d["packages"] if p["SPDXID"] == "SPDXRef-SQLite"][0]["checksums"][0]["checksumValue"])' \
  "$release_dist/$release_name.spdx.json")" \
  "$(sed -n 's/^expected=//p' "$release_a/scripts/fetch-sqlite.sh")"
for file in QEXCmdTesk.dll qexrun.exe tesk.exe; do
  release_expect "$file debug link" \
    "$(i686-w64-mingw32-objdump -h "$release_win/$file" | awk '$2 == ".gnu_debuglink" {print "linked"} $2 ~ /^\.debug_info/ {print "not stripped"}')" \
    linked
done

release_expect "DLL time stamp (the commit's time)" \
  "$(python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read()
print(struct.unpack_from("<I", data, struct.unpack_from("<I", data, 0x3c)[0] + 8)[0])' \
    "$release_win/QEXCmdTesk.dll")" \
  "$(git -C "$release_a" log -1 --format=%ct)"
for job in "${release_prefix_jobs[@]}"; do wait "$job"; done
release_checked=$(date +%s)

# Signing: PEM certificate and key, then PKCS#12 with a password.
release_sign=$release_tmp/sign
mkdir -p "$release_sign"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=QEXCmdTesk throwaway test signer" \
  -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
  -keyout "$release_sign/key.pem" -out "$release_sign/cert.pem" 2>/dev/null
release_p12_password=throwaway-$RANDOM
openssl pkcs12 -export -inkey "$release_sign/key.pem" -in "$release_sign/cert.pem" \
  -out "$release_sign/signer.p12" -passout "pass:$release_p12_password"

# release_verify WHAT FILE: osslsigncode must accept FILE's signature when
# the throwaway certificate is trusted.
release_verify() {
  if osslsigncode verify -CAfile "$release_sign/cert.pem" -in "$2" >"$release_sign/verify.log" 2>&1; then
    echo "ok  signature verified                         $1"
  else
    cat "$release_sign/verify.log" >&2
    release_fail "osslsigncode verify refused $1"
  fi
}
if osslsigncode verify -CAfile "$release_sign/cert.pem" -in "$release_win/QEXCmdTesk.dll" >/dev/null 2>&1; then
  release_fail "the default release is signed"
else
  echo "ok  unsigned by default"
fi
if (cd "$release_a" && TESK_SIGN_CERT=$release_sign/cert.pem scripts/release.sh) \
  >"$release_tmp/sign-no-key.log" 2>&1; then
  release_fail "a certificate without its key was accepted"
else
  release_expect "certificate without key refused" "$(tail -1 "$release_tmp/sign-no-key.log")" \
    "release: TESK_SIGN_CERT and TESK_SIGN_KEY go together"
fi
(cd "$release_a" && TESK_SIGN_CERT=$release_sign/cert.pem TESK_SIGN_KEY=$release_sign/key.pem \
  scripts/release.sh) >"$release_tmp/sign-pem.log" 2>&1 ||
  { cat "$release_tmp/sign-pem.log" >&2; release_fail "signing with PEM files failed"; }
unzip -q "$release_a/dist/$release_name-win32.zip" -d "$release_sign/pem"
for file in QEXCmdTesk.dll qexrun.exe tesk.exe; do
  release_verify "$file (PEM)" "$release_sign/pem/$release_name-win32/$file"
done
(cd "$release_a" && TESK_SIGN_PKCS12=$release_sign/signer.p12 \
  TESK_SIGN_PKCS12_PASSWORD=$release_p12_password scripts/release.sh) >"$release_tmp/sign-p12.log" 2>&1 ||
  { cat "$release_tmp/sign-p12.log" >&2; release_fail "signing with PKCS#12 failed"; }
unzip -q "$release_a/dist/$release_name-win32.zip" -d "$release_sign/p12"
release_signed=$release_sign/p12/$release_name-win32
for file in QEXCmdTesk.dll qexrun.exe tesk.exe; do
  release_verify "$file (PKCS#12)" "$release_signed/$file"
done

# The signed files under Wine: their versions, then a write through the
# signed qexrun.exe and the signed DLL beside it.
release_prefix=$release_tmp/signed/wineprefix
release_wineserver "$release_prefix" start
release_expect "Wine qexrun.exe --version (signed)" \
  "$(release_wine "$release_prefix" "$release_signed/qexrun.exe" --version | tr -d '\r' | head -1)" \
  "QEXCmdTesk $release_version"
release_expect "Wine tesk.exe --version (signed)" \
  "$(release_wine "$release_prefix" "$release_signed/tesk.exe" --version | tr -d '\r' | head -1)" \
  "tesk $release_version"
release_code='{5E1F0000-0000-4000-8000-00000000516E}'
release_status=0
release_log=$(release_wine "$release_prefix" "$release_signed/qexrun.exe" CoexistenceProducts \
  Family Signed "$release_code" 1.0 sig 2>&1 | tr -d '\r') || release_status=$?
release_expect "signed qexrun.exe write: exit status" "$release_status" 0
release_expect "signed qexrun.exe write: last line" "$(printf '%s\n' "$release_log" | tail -1)" \
  "4		Successfully set payload installState for payload $release_code"
release_wineserver "$release_prefix" stop
release_signing_done=$(date +%s)

# The consumer: an empty folder outside the source tree, the zip alone.
release_consumer=$release_tmp/consumer/engine-author
mkdir -p "$release_consumer"
unzip -q "$release_dist/$release_name-win32.zip" -d "$release_consumer"
release_top=$release_consumer/$release_name-win32
cp "$release_a/tests/release/consumer_engine.cpp" "$release_consumer/engine.cpp"
(cd "$release_consumer" && i686-w64-mingw32-g++-posix -std=c++17 -O2 -Wall -Wextra -Werror -static \
  -I "$release_top/include" -o engine.exe engine.cpp)
release_prefix=$release_tmp/consumer/wineprefix
release_db="$release_prefix/drive_c/Program Files/Common Files/Tamrik/tesk/tesk.db"
release_code='{C0450000-0000-4000-8000-0000000C0DE5}'
release_marker=ecfdecfdecfdecfdecfdecfdecfdecf
release_wineserver "$release_prefix" start

# release_consumer_run ACTION: the engine's step, its status and log kept.
release_consumer_run() {
  release_status=0
  release_log=$(cd "$release_top" && release_wine "$release_prefix" "$release_consumer/engine.exe" \
    QEXCmdTesk.dll "$1" "$release_code" 2>&1 | tr -d '\r') || release_status=$?
}
# release_tesk ARGUMENT...: the zip's tesk.exe, its status kept.
release_tesk() {
  release_status=0
  release_log=$(release_wine "$release_prefix" "$release_top/tesk.exe" "$@" 2>&1 | tr -d '\r') ||
    release_status=$?
}
release_query() { sqlite3 -readonly "$release_db" "$1"; }

release_consumer_run write
release_expect "consumer write: exit status" "$release_status" 0
release_expect "consumer write: log" "$release_log" \
"5		Adding Payload $release_code productName Consumer Product productFamily Consumer Family productVersion 1.0 productSignature consumer-signature to collection $release_marker
4		Successfully added payload $release_code to collection $release_marker
4		Successfully set payload installState for payload $release_code"
release_expect "consumer write: tesk.db row" \
  "$(release_query "SELECT collectionID, installState FROM vorn_collection_payload WHERE payloadID = '$release_code'")" \
  "$release_marker|2"
release_tesk is-installed "$release_code"
release_expect "consumer write: tesk.exe is-installed" "$release_status: $release_log" \
  "0: $release_code is installed in $release_marker"

release_consumer_run remove
release_expect "consumer remove: exit status" "$release_status" 0
release_expect "consumer remove: outcomes" \
  "$(printf '%s\n' "$release_log" | grep $'^4\t\tSuccessfully' | cut -f3 | tr '\n' ';')" \
  "Successfully removed the TamrikCode $release_code;Successfully removed the marker collection;"
release_expect "consumer remove: rows left" \
  "$(release_query "SELECT (SELECT count(*) FROM vorn_payload WHERE payloadID = '$release_code') + (SELECT count(*) FROM vorn_collection_payload) + (SELECT count(*) FROM vorn_collection)")" \
  0
release_tesk is-installed "$release_code"
release_expect "consumer remove: tesk.exe is-installed" "$release_status: $release_log" \
  "2: $release_code is not recorded"
release_wineserver "$release_prefix" stop
release_done=$(date +%s)

echo "release: two builds $((release_built - release_started)) s, checks $((release_checked - release_built)) s," \
  "signing $((release_signing_done - release_checked)) s, consumer $((release_done - release_signing_done)) s," \
  "stage $((release_done - release_started)) s"
if ((release_failed)); then
  echo "release: the builds and logs stay in $release_tmp" >&2
  stage_failed
fi
rm -rf "$release_tmp"
