#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
# SPDX-License-Identifier: MIT
# The release (scripts/release.sh), from the committed HEAD:
# - built twice, from two clones in two folders of different depth, one after
#   the other, with different umasks and time zones; every archive and every
#   shipped file must be byte-identical (diffoscope shows a difference when
#   installed, else the checksums and the first differing bytes);
# - the one version read back from the version resources of both DLL
#   flavours (and each one's description naming its ABI) and both .exe files,
#   both tools' --version (natively and under Wine), the archive names, the
#   SBOM (with both flavours' hashes) and the CHANGELOG's top entry, and both
#   SHA256SUMS (of the archives, and the zip's own) checked;
# - the SBOM read back and every relationship checked against the link maps,
#   the debug files, the Windows files' import tables and the archives, its
#   form (each relationship once, current licence identifiers, suppliers, its
#   author) too, and tampered SBOMs refused, each for its fault; the
#   build-information file, which the byte comparison covers, naming the
#   commit, SOURCE_DATE_EPOCH, the packages that shaped the bytes, the real
#   interpreter and the checksums of the release files;
# - each archive's README against the archive's own files, the shipped docs'
#   file names against the archive and the source at the commit, LICENSE in
#   every archive, `reuse lint` and each file's own licence line, and the Linux
#   files' oldest glibc and libstdc++ (their version needs) against what the
#   README and the CHANGELOG state;
# - the hardening of every shipped binary read from the files
#   (scripts/check-hardening.sh): a table, any missing property a failure;
# - SHA256SUMS signed with a throwaway OpenPGP key in a GNUPGHOME of its
#   own: the signature verifies, a changed byte fails it; a signing run that
#   fails leaves the previous dist/ as it was;
# - signed with a throwaway self-signed certificate, as PEM files and as
#   PKCS#12 with a password: osslsigncode verifies the signatures, an unsigned
#   DLL fails that check, and the signed qexrun.exe runs the signed DLL under
#   Wine;
# - a consumer: in an empty folder, the zip unpacked, an engine of the test's
#   own built against its include/qexengine.h alone, and under Wine a write
#   and a remove through the zip's DLL, checked by the log, the exit
#   statuses, the zip's tesk.exe and sqlite3 on the prefix's tesk.db; and the
#   Visual C++-ABI test engine (tests/msvc_engine, clang-16) built against
#   the same header, a write and a remove through the zip's msvc/ DLL.
# Each Wine run has a prefix of its own. TESK_SQLITE_SOURCE is passed on.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "The release stage runs Wine, which needs i386 packages; run ./test.sh windows" >&2
  echo "first, or: dpkg --add-architecture i386 && apt-get update" >&2
  stage_failed
fi
need_packages git python3 cmake make g++ binutils unzip sqlite3 openssl osslsigncode gpg gpg-agent gpgconf reuse \
  g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 nlohmann-json3-dev \
  clang-16 lld-16 llvm-16 devscripts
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
  # release.sh's own progress lines are shown, its whole output logged.
  rm -f "$release_tmp/$name.status"
  { (cd "$folder" && scripts/release.sh) 2>&1 || echo "$?" >"$release_tmp/$name.status"; } |
    tee "$release_tmp/$name.log" | { grep --line-buffered '^release: ' || true; } |
    sed -u "s/^release: /release build $name: /"
  [ ! -f "$release_tmp/$name.status" ] || status=$(cat "$release_tmp/$name.status")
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
release_windows_files="mingw/QEXCmdTesk.dll mingw/qexrun.exe msvc/QEXCmdTesk.dll tesk.exe"
for file in $release_windows_files; do
  release_expect "$file version resource" \
    "$(python3 "$TESK_ROOT/scripts/release-pack.py" pe-version "$release_win/$file")" \
    "$release_version.0 $release_version.0"
  release_expect "$file LegalCopyright" "$(python3 -c 'import sys
data = open(sys.argv[1], "rb").read()
print("MIT" if "LegalCopyright".encode("utf-16-le") in data and
      "MIT licence".encode("utf-16-le") in data else "none")' "$release_win/$file")" MIT
done
# The two flavours: descriptions that tell them apart, and their hashes.
for flavour in "mingw MinGW-w64 GCC ABI" "msvc Visual C++ ABI"; do
  read -r folder abi <<<"$flavour"
  release_expect "$folder DLL description" \
    "$(strings -el "$release_win/$folder/QEXCmdTesk.dll" | grep '^QEXCmdTesk command plug-in')" \
    "QEXCmdTesk command plug-in ($abi, x86)"
  release_hash=$(sha256sum "$release_win/$folder/QEXCmdTesk.dll" | cut -d' ' -f1)
  release_expect "$folder DLL SHA-256 in the SBOM" "$(python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
print(" ".join(p["checksums"][0]["checksumValue"] for p in d["packages"]
               if p.get("packageFileName", "").endswith(sys.argv[2])))' \
    "$release_dist/$release_name.spdx.json" "/$folder/QEXCmdTesk.dll")" "$release_hash"
  release_expect "$folder DLL SHA-256 in the zip's SHA256SUMS" \
    "$(sed -n "s|  $folder/QEXCmdTesk.dll\$||p" "$release_win/SHA256SUMS")" "$release_hash"
done
release_expect "the zip's SHA256SUMS lists" "$(cut -d' ' -f3 "$release_win/SHA256SUMS" | tr '\n' ' ')" \
  "$(tr ' ' '\n' <<<"$release_windows_files" | LC_ALL=C sort | tr '\n' ' ')"
(cd "$release_win" && sha256sum --quiet -c SHA256SUMS) || release_fail "the zip's SHA256SUMS does not match"
release_expect "linux tesk --version" "$("$release_linux/tesk" --version | head -1)" "tesk $release_version"
release_expect "linux qexrun --version" "$("$release_linux/qexrun" --version | head -1)" \
  "QEXCmdTesk $release_version"
release_expect "SBOM version" "$(python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
print(d["spdxVersion"], d["packages"][0]["name"], d["packages"][0]["versionInfo"])' \
  "$release_dist/$release_name.spdx.json")" "SPDX-2.3 QEXCmdTesk $release_version"
release_expect "CHANGELOG top entry" \
  "$(sed -n 's/^## \([^ ]*\).*/\1/p' "$release_win/CHANGELOG.md" | head -1)" "$release_version"
# CHANGELOG's date rule (release.sh --check-changelog) on commits of a
# scratch clone: the top entry's date, the commit's time, a tag.
release_changelog=$release_tmp/changelog
git clone -q "$release_a" "$release_changelog"
while IFS='|' read -r heading when tag expected; do
  (cd "$release_changelog" &&
    sed -i "0,/^## .*/s//## $heading/" CHANGELOG.md &&
    GIT_COMMITTER_DATE=$when git -c user.name=release -c user.email=release@invalid \
      commit -q --allow-empty -am "changelog: $heading" --date="$when" &&
    { git tag -d "v$release_version" >/dev/null 2>&1 || true; } &&
    { [ -z "$tag" ] || git tag "$tag"; })
  if (cd "$release_changelog" && scripts/release.sh --check-changelog) >"$release_tmp/changelog.log" 2>&1; then
    release_outcome=accepted
  else
    release_outcome=refused
  fi
  release_expect "CHANGELOG '$heading' at $when${tag:+ ($tag)}" "$release_outcome" "$expected"
done <<EOF
$release_version (unreleased)|2030-01-02T12:00:00Z||accepted
$release_version (2030-01-02)|2030-01-02T23:30:00Z||accepted
$release_version (2030-01-02)|2030-01-03T00:30:00+02:00||accepted
$release_version (2030-01-01)|2030-01-02T00:30:00Z||refused
$release_version (2030-01-03)|2030-01-02T12:00:00Z||refused
$release_version (2030-01-02)|2030-01-02T12:00:00Z|v$release_version|accepted
$release_version (unreleased)|2030-01-02T12:00:00Z|v$release_version|refused
$release_version (soon)|2030-01-02T12:00:00Z||refused
9.9.9 (unreleased)|2030-01-02T12:00:00Z||refused
EOF
release_expect "SBOM SQLite tarball SHA-256" "$(python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
print([p for p in d["packages"] if p["SPDXID"] == "SPDXRef-SQLite"][0]["checksums"][0]["checksumValue"])' \
  "$release_dist/$release_name.spdx.json")" \
  "$(sed -n 's/^expected=//p' "$release_a/scripts/fetch-sqlite.sh")"
for file in $release_windows_files; do
  release_expect "$file debug link" \
    "$(i686-w64-mingw32-objdump -h "$release_win/$file" | awk '$2 == ".gnu_debuglink" {print "linked"} $2 ~ /^\.debug_info/ {print "not stripped"}')" \
    linked
done

for folder in mingw msvc; do
  release_expect "$folder DLL time stamp (the commit's time)" \
    "$(python3 -c 'import struct, sys
data = open(sys.argv[1], "rb").read()
print(struct.unpack_from("<I", data, struct.unpack_from("<I", data, 0x3c)[0] + 8)[0])' \
      "$release_win/$folder/QEXCmdTesk.dll")" \
    "$(git -C "$release_a" log -1 --format=%ct)"
done
# The SBOM against the link maps and debug files of the first build (its
# stage still holds the unsigned files), then tampered copies of it, each of
# which the check must refuse.
release_sbom=$release_dist/$release_name.spdx.json
release_sbom_config=$release_a/build/release/sbom-config.json
if python3 "$TESK_ROOT/scripts/release-pack.py" check-sbom "$release_sbom" "$release_sbom_config" \
  "$release_dist" >"$release_tmp/sbom-check.log" 2>&1; then
  echo "ok  $(tail -1 "$release_tmp/sbom-check.log")"
else
  cat "$release_tmp/sbom-check.log" >&2
  release_fail "the SBOM does not agree with the link maps"
fi
# Each tampered copy prints the fault that the check must name; the checks
# run TESK_JOBS at a time, their verdicts read in order afterwards.
release_tampers=()
release_sbom_pids=()
for tamper in "the DLL said to link nlohmann-json" "a linked archive dropped" \
  "a member added" "a shipped checksum changed" "a DYNAMIC_LINK dropped" \
  "a relationship stated twice" "a deprecated licence identifier" "a supplier dropped" \
  "no organisation among the creators" "libstdc++ named as the compiler" \
  "a system DLL's DYNAMIC_LINK dropped" "ucrtbase's run-time use dropped" \
  "an archive's file left out" "the header not described" "a debug file not described" \
  "a libstdc++ header left out"; do
  release_tamper=$release_tmp/sbom-tampered-${#release_tampers[@]}
  release_tampers+=("$tamper")
  python3 - "$release_sbom" "$release_tamper.json" "$tamper" >"$release_tamper.fault" <<'EOF'
import json, sys
document = json.load(open(sys.argv[1]))
tamper = sys.argv[3]
relationships = document["relationships"]
packages = {p["SPDXID"]: p for p in document["packages"]}
files = {f["SPDXID"]: f for f in document["files"]}
dll = [p["SPDXID"] for p in document["packages"] if p.get("packageFileName", "").endswith("/QEXCmdTesk.dll")][0]
msvc = [p["SPDXID"] for p in document["packages"] if p.get("packageFileName", "").endswith("msvc/QEXCmdTesk.dll")][0]
def first(test):
    return [r for r in relationships if test(r)][0]
def file_name(r):
    return files.get(r["relatedSpdxElement"], {}).get("fileName", "")
if tamper.startswith("the DLL said"):
    relationships.append({"spdxElementId": dll, "relationshipType": "STATIC_LINK",
                          "relatedSpdxElement": "SPDXRef-nlohmann-json"})
    print("STATIC_LINK SPDXRef-nlohmann-json not shown by the link")
elif tamper == "a linked archive dropped":
    relationships.remove(first(lambda r: r["spdxElementId"] == dll and r.get("comment", "").startswith("members: ")))
    print("the map links")
elif tamper == "a member added":
    first(lambda r: r["spdxElementId"] == dll and r.get("comment", "").startswith("members: "))["comment"] += " not-linked.o"
    print("the map links")
elif tamper == "a shipped checksum changed":
    packages[dll]["checksums"][0]["checksumValue"] = "0" * 64
    print("checksum is not that of the shipped")
elif tamper == "a DYNAMIC_LINK dropped":
    gone = first(lambda r: r["relationshipType"] == "DYNAMIC_LINK" and
                 not r["relatedSpdxElement"].startswith("SPDXRef-System-"))
    relationships.remove(gone)
    print("DYNAMIC_LINK %s missing" % gone["relatedSpdxElement"])
elif tamper == "a relationship stated twice":
    relationships.append(dict(first(lambda r: r["relationshipType"] == "CONTAINS")))
    print("is stated twice")
elif tamper == "a deprecated licence identifier":
    packages["SPDXRef-mingw-w64-runtime"]["licenseConcluded"] += " AND BSD-2-Clause-NetBSD"
    print("uses the deprecated BSD-2-Clause-NetBSD")
elif tamper == "a supplier dropped":
    del packages[dll]["supplier"]
    print("%s has no supplier" % dll)
elif tamper == "no organisation among the creators":
    document["creationInfo"]["creators"] = [c for c in document["creationInfo"]["creators"]
                                            if not c.startswith("Organization:")]
    print("the SBOM's creators do not name")
elif tamper == "libstdc++ named as the compiler":
    holder = [p for p in packages.values() if p["name"].startswith("libstdc++ (")][0]
    holder["name"] = "g++-mingw-w64-i686-posix: GNU C++ compiler for MinGW-w64"
    print("which holds libstdc++.a, is named")
elif tamper == "a system DLL's DYNAMIC_LINK dropped":
    relationships.remove(first(lambda r: r["spdxElementId"] == dll and
                               r["relatedSpdxElement"] == "SPDXRef-System-kernel32.dll"))
    print("DYNAMIC_LINK SPDXRef-System-kernel32.dll missing")
elif tamper == "ucrtbase's run-time use dropped":
    relationships.remove(first(lambda r: r["spdxElementId"] == msvc and r["relationshipType"] == "DEPENDS_ON"))
    print("DEPENDS_ON SPDXRef-System-ucrtbase.dll missing")
elif tamper == "an archive's file left out":
    gone = first(lambda r: r["spdxElementId"].startswith("SPDXRef-Archive-") and file_name(r).endswith("/LICENSE"))
    relationships.remove(gone)
    print("%s is not said to be contained" % file_name(gone)[2:])
elif tamper == "the header not described":
    relationships.remove(first(lambda r: r["relationshipType"] == "DESCRIBES" and
                               file_name(r).endswith("/qexengine.h")))
    print("include/qexengine.h) is not described")
elif tamper == "a debug file not described":
    relationships.remove(first(lambda r: r["relationshipType"] == "DESCRIBES" and file_name(r).endswith(".debug")))
    print("is not described as the debug file of")
else:
    gone = first(lambda r: r["relationshipType"] == "GENERATED_FROM" and "/usr/include/c++/" in file_name(r))
    relationships.remove(gone)
    print("header %s missing" % file_name(gone)[1:])
json.dump(document, open(sys.argv[2], "w"))
EOF
  if [ "${#release_sbom_pids[@]}" -ge "${TESK_JOBS:-4}" ]; then
    wait "${release_sbom_pids[0]}" || true
    release_sbom_pids=("${release_sbom_pids[@]:1}")
  fi
  (status=0
    python3 "$TESK_ROOT/scripts/release-pack.py" check-sbom "$release_tamper.json" \
      "$release_sbom_config" "$release_dist" >"$release_tamper.log" 2>&1 || status=$?
    echo "$status" >"$release_tamper.status") &
  release_sbom_pids+=($!)
done
for job in "${release_sbom_pids[@]}"; do wait "$job" || true; done
for n in "${!release_tampers[@]}"; do
  tamper=${release_tampers[$n]}
  release_tamper=$release_tmp/sbom-tampered-$n
  release_sbom_fault=$(cat "$release_tamper.fault")
  if [ "$(cat "$release_tamper.status")" = 0 ]; then
    release_fail "the SBOM check accepted an SBOM with $tamper"
  elif [ -n "$release_sbom_fault" ] && grep -qF -- "$release_sbom_fault" "$release_tamper.log"; then
    echo "ok  SBOM check refuses: $tamper ($(grep -F -m1 -- "$release_sbom_fault" "$release_tamper.log" | cut -c13-72)...)"
  else
    cat "$release_tamper.log" >&2
    release_fail "the SBOM check refused an SBOM with $tamper, but not for '$release_sbom_fault'"
  fi
done

# The build-information file: compared byte for byte with the second build's
# above; it names the commit, the time and the toolchain.
release_buildinfo=$release_dist/$release_name.buildinfo
release_expect "buildinfo commit" "$(sed -n 's/^Commit: //p' "$release_buildinfo")" "$release_commit"
release_expect "buildinfo SOURCE_DATE_EPOCH" "$(sed -n 's/^Source-Date-Epoch: //p' "$release_buildinfo")" \
  "$(git -C "$release_a" log -1 --format=%ct)"
for package in cmake mingw-w64-i686-dev g++-mingw-w64-i686-posix binutils-mingw-w64-i686 nlohmann-json3-dev; do
  release_expect "buildinfo $package" \
    "$(grep -o "^ $package\(:[a-z0-9]*\)\? (= [^)]*)" "$release_buildinfo" | sed 's/:[a-z0-9]* / /; s/^ //')" \
    "$package (= $(dpkg-query -W -f='${Version}' "$package"))"
done

# What else shaped the bytes: the packages of the files the archives carry
# (GPL-3, the copyright files), of zlib that packs them and of the
# compilers' own libraries; the interpreter as it is, and the checksum of
# every release file beside the record.
release_buildinfo_facts() {
  local package python listed differing
  for package in base-files gcc-mingw-w64-base zlib1g libbinutils libisl23 libmpc3 libmpfr6 libgmp10; do
    # The build machine's own architecture, when i386 has the package too.
    release_expect "buildinfo $package" \
      "$(grep -o "^ $package\(:[a-z0-9]*\)\? (= [^)]*)" "$release_buildinfo" | sed 's/:[a-z0-9]* / /; s/^ //')" \
      "$package (= $(dpkg-query -W -f='${Version}' "$package:$(dpkg --print-architecture)" 2>/dev/null ||
        dpkg-query -W -f='${Version}' "$package"))"
  done
  python=$(python3 -c 'import os, platform, sys; print("Python %s (%s)" % (platform.python_version(), os.path.realpath(sys.executable)))')
  release_expect "buildinfo Python" "$(sed -n 's/^ Python: //p' "$release_buildinfo")" "$python"
  listed=$(sed -n '/^Checksums-Sha256:$/,/^[^ ]/{s/^ \([0-9a-f]\{64\}\) \([0-9]*\) \(.*\)$/\3/p}' "$release_buildinfo" | tr '\n' ' ')
  release_expect "buildinfo Checksums-Sha256 lists" "$listed" \
    "$(cd "$release_dist" && printf '%s\n' *.zip *.tar.gz *.spdx.json | LC_ALL=C sort | tr '\n' ' ')"
  differing=$(cd "$release_dist" &&
    sed -n '/^Checksums-Sha256:$/,/^[^ ]/{s/^ \([0-9a-f]\{64\}\) \([0-9]*\) \(.*\)$/\1 \2 \3/p}' "$release_buildinfo" |
    while read -r sum size file; do
      [ "$(sha256sum <"$file" | cut -d' ' -f1) $(stat -c %s "$file")" = "$sum $size" ] || printf '%s ' "$file"
    done)
  release_expect "buildinfo Checksums-Sha256 differing" "${differing:-none}" none
}
release_buildinfo_facts

# Each archive: its README lists exactly its files; LICENSE is the
# repository's; the shipped docs name only files of the archive or of the
# source at the commit, and give that commit.
unzip -q "$release_dist/$release_name-win32-debug.zip" -d "$release_tmp/unpacked"
tar -xzf "$release_dist/$release_name-linux-x86_64-debug.tar.gz" -C "$release_tmp/unpacked"

# The hardening of every shipped file, read from the files themselves (the
# stripped PE files' symbols from their debug files): a table, and a failure
# for each property that is missing.
release_hardened=()
for file in $release_windows_files; do
  release_hardened+=("$release_win/$file:$release_tmp/unpacked/$release_name-win32-debug/$file.debug")
done
for file in libQEXCmdTesk.so qexrun tesk; do release_hardened+=("$release_linux/$file"); done
if CHECK_HARDENING_NAME_PREFIX=$release_tmp/unpacked/ "$release_a/scripts/check-hardening.sh" \
  "${release_hardened[@]}" >"$release_tmp/hardening.txt" 2>&1; then
  echo "ok  hardening of the ${#release_hardened[@]} shipped binaries:"
  sed 's/^/    /' "$release_tmp/hardening.txt"
else
  sed 's/^/    /' "$release_tmp/hardening.txt" >&2
  release_fail "a shipped binary lacks a hardening property"
fi
for top in win32 win32-debug linux-x86_64 linux-x86_64-debug; do
  folder=$release_tmp/unpacked/$release_name-$top
  readme=$folder/docs/README.md
  [ -f "$readme" ] || readme=$folder/README.md
  release_expect "$top: LICENSE" "$(cmp -s "$folder/LICENSE" "$release_a/LICENSE" && echo same)" same
  release_expect "$top: README lists its files" \
    "$(sed -n 's/^| `\([^`]*\)` |.*/\1/p' "$readme" | sort | tr '\n' ' ')" \
    "$(cd "$folder" && find . -type f | sed 's#^\./##' | sort | tr '\n' ' ')"
  if [ -f "$folder/docs/HOSTING.md" ]; then
    release_expect "$top: SECURITY.md contact" "$(sed -n 's/^Report to: //p' "$folder/SECURITY.md")" \
      security@qexcmdtesk.invalid
  fi
  for doc in "$readme" "$folder/docs/HOSTING.md" "$folder/SECURITY.md"; do
    [ -f "$doc" ] || continue
    what="$top: ${doc#"$folder/"}"
    grep -qx "$release_commit" "$doc" || release_fail "$what does not give the commit"
    release_missing=""
    for path in $(grep -o '`[A-Za-z0-9_.-][A-Za-z0-9_.-]*/[A-Za-z0-9_./-]*`' "$doc" | tr -d '`' | sort -u); do
      [ -e "$folder/$path" ] && continue
      git -C "$release_a" cat-file -e "HEAD:${path%/}" 2>/dev/null && continue
      release_missing="$release_missing $path"
    done
    release_expect "$what: the files it names exist" "${release_missing:-all}" all
    release_expect "$what: the header as shipped" \
      "$(grep -c 'engine/qexengine\.h' "$doc" || true)" 0
  done
done

# The licence annotations of the commit, as the REUSE tool reads them.
release_reuse() {
  local clone=$release_tmp/reuse
  local figures
  if (cd "$release_a" && reuse lint) >"$release_tmp/reuse.log" 2>&1; then
    # Its summary's figures: "* Files with copyright information: N / TOTAL".
    figures=$(sed -n 's/^\* Files with \([a-z]*\) information: \(.*\)$/\1 \2/p' "$release_tmp/reuse.log" |
      paste -sd, - | sed 's/,/, /g')
    echo "ok  reuse lint: compliant ($figures)"
  else
    cat "$release_tmp/reuse.log" >&2
    release_fail "reuse lint finds the commit not compliant"
  fi
  if python3 "$TESK_ROOT/scripts/release-pack.py" licence-lines "$release_a" >"$release_tmp/licence-lines.log" 2>&1; then
    echo "ok  $(tail -1 "$release_tmp/licence-lines.log")"
  else
    cat "$release_tmp/licence-lines.log" >&2
    release_fail "a file of the commit has no licence line of its own"
  fi
  # A file with a licence line alone is covered by the catch-all copyright;
  # a file with no line fails the own-line check, and without .reuse/dep5
  # the lint.
  git clone -q "$release_a" "$clone"
  printf '# SPDX-License-Identifier: MIT\necho new\n' >"$clone/licence-only.sh"
  printf 'echo new\n' >"$clone/unlicensed.sh"
  git -C "$clone" add licence-only.sh unlicensed.sh
  if (cd "$clone" && reuse lint) >/dev/null 2>&1; then
    echo "ok  reuse lint accepts a new file with a licence line alone"
  else
    release_fail "reuse lint refuses a new file with a licence line alone"
  fi
  if python3 "$TESK_ROOT/scripts/release-pack.py" licence-lines "$clone" >"$release_tmp/licence-lines.log" 2>&1; then
    release_fail "the licence-line check accepts a file without one"
  else
    release_expect "licence-line check refuses" "$(cat "$release_tmp/licence-lines.log")" \
      "licence lines: unlicensed.sh has no licence line of its own"
  fi
  rm "$clone/.reuse/dep5"
  if (cd "$clone" && reuse lint) >"$release_tmp/reuse.log" 2>&1; then
    release_fail "reuse lint accepts a file without annotations when .reuse/dep5 is gone"
  else
    release_expect "reuse lint without .reuse/dep5 names the new file" \
      "$(grep -cx '\* unlicensed\.sh' "$release_tmp/reuse.log")" 1
  fi
}
release_reuse

# The debug archives: data files only (mode 0644), and the notices and
# licence texts of the archive whose files they belong to.
release_expect "win32-debug: file modes" \
  "$(zipinfo "$release_dist/$release_name-win32-debug.zip" | awk '$1 ~ /^-/ { print $1 }' | sort -u | tr '\n' ' ')" \
  "-rw-r--r-- "
release_expect "linux-x86_64-debug: file modes" \
  "$(tar -tvzf "$release_dist/$release_name-linux-x86_64-debug.tar.gz" | awk '$1 ~ /^-/ { print $1 }' | sort -u | tr '\n' ' ')" \
  "-rw-r--r-- "
for top in win32 linux-x86_64; do
  for file in THIRD-PARTY-NOTICES $(cd "$release_tmp/unpacked/$release_name-$top" && find licenses -type f | sort); do
    release_expect "$top-debug: $file as in $top" \
      "$(cmp -s "$release_tmp/unpacked/$release_name-$top/$file" "$release_tmp/unpacked/$release_name-$top-debug/$file" && echo same)" same
  done
done

# The oldest platform: the highest version of each runtime that the Linux
# files need (readelf's version needs), against the README and CHANGELOG.
release_floor=$(for file in libQEXCmdTesk.so qexrun tesk; do
    readelf -V --wide "$release_linux/$file" | awk '/^Version needs section/ { on = 1 } /^Version symbols section|^Version definition section/ { on = 0 } on' |
      grep -oE 'Name: (GLIBC|GLIBCXX|CXXABI|GCC)_[0-9.]+' | cut -d' ' -f2
  done | sort -uV | awk -F_ '{ top[$1] = $0 } END { for (k in top) print top[k] }' | sort | tr '\n' ' ')
release_stated() {
  grep -oE '`(GLIBC|GLIBCXX|CXXABI|GCC)_[0-9.]+`' | tr -d '`' | sort -u | tr '\n' ' '
}
release_expect "Linux floor in the README" \
  "$(awk '/^## Oldest platform/ { on = 1; next } /^## / { on = 0 } on' "$release_linux/docs/README.md" | release_stated)" \
  "$release_floor"
release_expect "Linux floor in the CHANGELOG" \
  "$(awk '/^## / { n++ } n == 1' "$release_linux/CHANGELOG.md" | release_stated)" "$release_floor"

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
if osslsigncode verify -CAfile "$release_sign/cert.pem" -in "$release_win/mingw/QEXCmdTesk.dll" >/dev/null 2>&1; then
  release_fail "the default release is signed"
else
  echo "ok  unsigned by default"
fi
# A throwaway OpenPGP key, in a GNUPGHOME of the stage's own.
export GNUPGHOME=$release_tmp/gnupg
mkdir -p "$GNUPGHOME"
chmod 700 "$GNUPGHOME"
gpg --batch --passphrase '' --quick-gen-key "QEXCmdTesk throwaway test signer <release-test@qexcmdtesk.invalid>" \
  ed25519 sign 1d >/dev/null 2>&1
release_gpg_key=$(gpg --batch --with-colons --list-secret-keys 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }')
[ -n "$release_gpg_key" ] || release_fail "no throwaway OpenPGP key was made"

# A signing run that fails leaves the previous dist/ as it was.
release_dist_before=$(cd "$release_a" && find dist -type f -print0 | sort -z | xargs -0 sha256sum)
if (cd "$release_a" && TESK_SIGN_CERT=$release_sign/cert.pem scripts/release.sh) \
  >"$release_tmp/sign-no-key.log" 2>&1; then
  release_fail "a certificate without its key was accepted"
else
  release_expect "certificate without key refused" "$(tail -1 "$release_tmp/sign-no-key.log")" \
    "release: TESK_SIGN_CERT and TESK_SIGN_KEY go together"
fi
if (cd "$release_a" && TESK_GPG_KEY=0000000000000000000000000000000000000000 scripts/release.sh) \
  >"$release_tmp/gpg-no-key.log" 2>&1; then
  release_fail "signing SHA256SUMS with a key that does not exist succeeded"
else
  release_expect "OpenPGP key that does not exist refused" "$(tail -1 "$release_tmp/gpg-no-key.log")" \
    "release: gpg could not sign SHA256SUMS with 0000000000000000000000000000000000000000"
fi
release_expect "failed signing runs: dist/ as before" \
  "$(cd "$release_a" && find dist -type f -print0 | sort -z | xargs -0 sha256sum | sha256sum)" \
  "$(printf '%s\n' "$release_dist_before" | sha256sum)"

(cd "$release_a" && TESK_SIGN_CERT=$release_sign/cert.pem TESK_SIGN_KEY=$release_sign/key.pem \
  TESK_GPG_KEY=$release_gpg_key scripts/release.sh) >"$release_tmp/sign-pem.log" 2>&1 ||
  { cat "$release_tmp/sign-pem.log" >&2; release_fail "signing with PEM files and OpenPGP failed"; }

# The detached signature of SHA256SUMS, as the README says to verify it.
if (cd "$release_a/dist" && gpg --batch --verify SHA256SUMS.asc SHA256SUMS) >"$release_tmp/gpg-verify.log" 2>&1 &&
  grep -q "Good signature" "$release_tmp/gpg-verify.log"; then
  echo "ok  OpenPGP signature of SHA256SUMS verified"
else
  cat "$release_tmp/gpg-verify.log" >&2
  release_fail "the OpenPGP signature of SHA256SUMS does not verify"
fi
(cd "$release_a/dist" && sha256sum --quiet -c SHA256SUMS) || release_fail "the signed release's SHA256SUMS does not match"
mkdir -p "$release_tmp/gpg-changed"
cp "$release_a/dist/SHA256SUMS" "$release_a/dist/SHA256SUMS.asc" "$release_tmp/gpg-changed/"
python3 -c 'import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
data[10] ^= 0x01
open(path, "wb").write(bytes(data))' "$release_tmp/gpg-changed/SHA256SUMS"
if (cd "$release_tmp/gpg-changed" && gpg --batch --verify SHA256SUMS.asc SHA256SUMS) >/dev/null 2>&1; then
  release_fail "the OpenPGP signature verifies a changed SHA256SUMS"
else
  echo "ok  OpenPGP signature refuses a changed byte"
fi
gpgconf --kill gpg-agent >/dev/null 2>&1 || true
unset GNUPGHOME
unzip -q "$release_a/dist/$release_name-win32.zip" -d "$release_sign/pem"
for file in $release_windows_files; do
  release_verify "$file (PEM)" "$release_sign/pem/$release_name-win32/$file"
done
# This run also names a supplier, as a shipping company would.
release_supplier="Organization: Stage Test Supplier (release-test@qexcmdtesk.invalid)"
(cd "$release_a" && TESK_SIGN_PKCS12=$release_sign/signer.p12 \
  TESK_SIGN_PKCS12_PASSWORD=$release_p12_password TESK_SUPPLIER="Stage Test Supplier" \
  TESK_SUPPLIER_CONTACT=release-test@qexcmdtesk.invalid scripts/release.sh) >"$release_tmp/sign-p12.log" 2>&1 ||
  { cat "$release_tmp/sign-p12.log" >&2; release_fail "signing with PKCS#12 failed"; }
release_supplier_check() {
  release_expect "TESK_SUPPLIER: the SBOM's author and suppliers" "$(python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
ours = [p["supplier"] for p in d["packages"] if p["SPDXID"] == "SPDXRef-Source" or
        p["SPDXID"].startswith(("SPDXRef-Binary-", "SPDXRef-Archive-"))]
print(d["creationInfo"]["creators"][0], "/", len(ours), "packages:", " ".join(sorted(set(ours))))' \
    "$release_a/dist/$release_name.spdx.json")" "$release_supplier / 12 packages: $release_supplier"
  if python3 "$TESK_ROOT/scripts/release-pack.py" check-sbom "$release_a/dist/$release_name.spdx.json" \
    "$release_sbom_config" >"$release_tmp/sbom-supplier.log" 2>&1; then
    echo "ok  $(tail -1 "$release_tmp/sbom-supplier.log") (signed, TESK_SUPPLIER set)"
  else
    cat "$release_tmp/sbom-supplier.log" >&2
    release_fail "the SBOM of the signed release with TESK_SUPPLIER set does not check"
  fi
}
release_supplier_check
unzip -q "$release_a/dist/$release_name-win32.zip" -d "$release_sign/p12"
release_signed=$release_sign/p12/$release_name-win32
for file in $release_windows_files; do
  release_verify "$file (PKCS#12)" "$release_signed/$file"
done

# The signed files under Wine: their versions, then a write through the
# signed qexrun.exe and the signed DLL beside it.
release_prefix=$release_tmp/signed/wineprefix
release_wineserver "$release_prefix" start
release_expect "Wine qexrun.exe --version (signed)" \
  "$(release_wine "$release_prefix" "$release_signed/mingw/qexrun.exe" --version | tr -d '\r' | head -1)" \
  "QEXCmdTesk $release_version"
release_expect "Wine tesk.exe --version (signed)" \
  "$(release_wine "$release_prefix" "$release_signed/tesk.exe" --version | tr -d '\r' | head -1)" \
  "tesk $release_version"
release_code='{5E1F0000-0000-4000-8000-00000000516E}'
release_status=0
release_log=$(release_wine "$release_prefix" "$release_signed/mingw/qexrun.exe" CoexistenceProducts \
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
    'mingw\QEXCmdTesk.dll' "$1" "$release_code" 2>&1 | tr -d '\r') || release_status=$?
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

# The Visual C++ consumer: the test engine's own containers and start-up,
# the interface from the zip's header (found before the tree's), and the
# zip's msvc/QEXCmdTesk.dll.
release_msvc=$release_tmp/consumer/msvc-engine
release_msvc_source=$release_a/tests/msvc_engine
mkdir -p "$release_msvc/engine"
cp "$release_top/include/qexengine.h" "$release_msvc/engine/qexengine.h"
for dll in kernel32 shell32 ucrtbase; do
  llvm-dlltool-16 -m i386 -k -d "$release_msvc_source/$dll.def" -l "$release_msvc/$dll.lib"
done
clang++-16 --target=i686-pc-windows-msvc -std=c++17 -O1 -fms-runtime-lib=dll -nostdinc++ \
  -nostdlibinc -fno-exceptions -fno-rtti -fno-threadsafe-statics -Wall -Wextra -Werror \
  -I"$release_msvc_source/include" -I"$release_msvc" -I"$release_a" \
  -c "$release_msvc_source/engine.cpp" -o "$release_msvc/engine.obj"
lld-link-16 /nologo /subsystem:console /entry:EngineStart /nodefaultlib \
  /out:"$release_msvc/engine.exe" "$release_msvc/engine.obj" "$release_msvc/kernel32.lib" \
  "$release_msvc/shell32.lib" "$release_msvc/ucrtbase.lib"
release_code='{C0450000-0000-4000-8000-00000000C0DE}'

# release_msvc_run INDEX ARGUMENT...: one step, committed, its status and log kept.
release_msvc_run() {
  release_status=0
  release_log=$(cd "$release_top" && release_wine "$release_prefix" "$release_msvc/engine.exe" \
    'msvc\QEXCmdTesk.dll' step commit "$@" 2>&1 | tr -d '\r') || release_status=$?
}
release_msvc_run 0 "Consumer Family" "Consumer Product" "$release_code" 1.0 consumer-signature
release_expect "Visual C++ consumer write: exit status" "$release_status" 0
release_expect "Visual C++ consumer write: log" "$release_log" \
"5		Adding Payload $release_code productName Consumer Product productFamily Consumer Family productVersion 1.0 productSignature consumer-signature to collection $release_marker
4		Successfully added payload $release_code to collection $release_marker
4		Successfully set payload installState for payload $release_code"
release_tesk is-installed "$release_code"
release_expect "Visual C++ consumer write: tesk.exe is-installed" "$release_status: $release_log" \
  "0: $release_code is installed in $release_marker"
release_msvc_run 1 "$release_code"
release_expect "Visual C++ consumer remove: exit status" "$release_status" 0
release_expect "Visual C++ consumer remove: rows left" \
  "$(release_query "SELECT (SELECT count(*) FROM vorn_payload) + (SELECT count(*) FROM vorn_collection_payload) + (SELECT count(*) FROM vorn_collection)")" \
  0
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
