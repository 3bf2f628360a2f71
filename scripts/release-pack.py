#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the release's archives and SBOM so that the same inputs give the
same bytes: entries sorted by name, every time SOURCE_DATE_EPOCH, owners 0,
modes 0755 (executables, folders) or 0644, no host names or paths. Also reads
a PE file's version resource back, for the release's version check.

  release-pack.py zip OUT FOLDER        FOLDER's files under FOLDER's name
  release-pack.py tar OUT FOLDER        the same as a .tar.gz
  release-pack.py sbom OUT ARGUMENTS    an SPDX 2.3 JSON document (see sbom())
  release-pack.py pe-version FILE       FILEVERSION and ProductVersion
"""
import datetime
import gzip
import io
import json
import os
import struct
import sys
import tarfile
import zipfile


def source_date_epoch():
    return int(os.environ["SOURCE_DATE_EPOCH"])


def entries(folder):
    """(archive name, path, is folder) below folder's own name, sorted."""
    top = os.path.basename(os.path.normpath(folder))
    found = [(top, folder, True)]
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(parent, name)
            relative = os.path.relpath(path, folder).replace(os.sep, "/")
            found.append((top + "/" + relative, path, os.path.isdir(path)))
    return sorted(found)


def mode_of(path, is_folder):
    if is_folder or os.stat(path).st_mode & 0o111:
        return 0o755
    return 0o644


def write_zip(out, folder):
    stamp = datetime.datetime.fromtimestamp(source_date_epoch(),
                                            datetime.timezone.utc)
    # A zip stores local times from 1980 on, with two-second steps.
    date_time = max(stamp.timetuple()[:6], (1980, 1, 1, 0, 0, 0))
    with zipfile.ZipFile(out, "w") as archive:
        for name, path, is_folder in entries(folder):
            info = zipfile.ZipInfo(name + ("/" if is_folder else ""), date_time)
            info.create_system = 3  # Unix, so that the modes are read
            info.external_attr = (mode_of(path, is_folder) |
                                  (0o040000 if is_folder else 0o100000)) << 16
            if is_folder:
                archive.writestr(info, b"")
                continue
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as source:
                archive.writestr(info, source.read(), zipfile.ZIP_DEFLATED, 9)


def write_tar(out, folder):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for name, path, is_folder in entries(folder):
            info = tarfile.TarInfo(name)
            info.mtime = source_date_epoch()
            info.mode = mode_of(path, is_folder)
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            if is_folder:
                info.type = tarfile.DIRTYPE
                archive.addfile(info)
                continue
            info.size = os.path.getsize(path)
            with open(path, "rb") as source:
                archive.addfile(info, source)
    # No name and no time in the gzip header.
    with open(out, "wb") as target:
        with gzip.GzipFile(filename="", mode="wb", fileobj=target, mtime=0,
                           compresslevel=9) as packed:
            packed.write(buffer.getvalue())


def sbom(out, arguments):
    """arguments: NAME VERSION NAMESPACE then one PACKAGE per component, each
    'id|name|version|sha256|download location|licence|comment'; the first is
    the product, which statically links the others."""
    name, version, namespace = arguments[:3]
    created = datetime.datetime.fromtimestamp(source_date_epoch(),
                                              datetime.timezone.utc)
    packages = []
    for entry in arguments[3:]:
        spdx_id, package, package_version, sha256, location, licence, comment = \
            entry.split("|")
        packages.append({
            "name": package,
            "SPDXID": "SPDXRef-" + spdx_id,
            "versionInfo": package_version,
            "downloadLocation": location,
            "filesAnalyzed": False,
            "checksums": [{"algorithm": "SHA256", "checksumValue": sha256}],
            "licenseConcluded": licence,
            "licenseDeclared": licence,
            "copyrightText": "NOASSERTION",
            "comment": comment,
        })
    product = packages[0]["SPDXID"]
    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT",
                      "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": product}]
    for package in packages[1:]:
        relationships.append({"spdxElementId": product,
                              "relationshipType": "STATIC_LINK",
                              "relatedSpdxElement": package["SPDXID"]})
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": name + "-" + version,
        "documentNamespace": namespace,
        "creationInfo": {
            "created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "creators": ["Tool: scripts/release.sh"],
        },
        "packages": packages,
        "relationships": relationships,
    }
    with open(out, "w", encoding="utf-8") as target:
        json.dump(document, target, indent=2, sort_keys=False)
        target.write("\n")


def pe_version(path):
    """The fixed FILEVERSION and the ProductVersion string of the version
    resource, as 'A.B.C.D A.B.C.D'; exit status 1 when there is none."""
    data = open(path, "rb").read()
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        sys.exit("pe-version: %s has no version resource" % path)
    ms, ls = struct.unpack_from("<II", data, at + 8)
    fixed = "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    key = "ProductVersion\0".encode("utf-16-le")
    at = data.find(key)
    if at < 0:
        sys.exit("pe-version: %s has no ProductVersion string" % path)
    at += len(key)
    at += (4 - at % 4) % 4  # the value starts on a 32-bit boundary
    end = at
    while data[end:end + 2] != b"\0\0":
        end += 2
    print(fixed, data[at:end].decode("utf-16-le"))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    command, target = sys.argv[1], sys.argv[2]
    if command == "zip" and len(sys.argv) == 4:
        write_zip(target, sys.argv[3])
    elif command == "tar" and len(sys.argv) == 4:
        write_tar(target, sys.argv[3])
    elif command == "sbom" and len(sys.argv) >= 7:
        sbom(target, sys.argv[3:])
    elif command == "pe-version" and len(sys.argv) == 3:
        pe_version(target)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
