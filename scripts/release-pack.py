#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The QEXCmdTesk authors
# SPDX-License-Identifier: MIT
"""Writes the release's archives and SBOM so that the same inputs give the
same bytes: entries sorted by name, every time SOURCE_DATE_EPOCH, owners 0,
modes 0755 (executables, folders) or 0644, no host names or paths. Also reads
a PE file's version resource back, for the release's version check.

  release-pack.py zip OUT FOLDER        FOLDER's files under FOLDER's name
  release-pack.py tar OUT FOLDER        the same as a .tar.gz
  release-pack.py sbom OUT CONFIG       an SPDX 2.3 JSON document (see sbom())
  release-pack.py buildinfo OUT CONFIG INPUTS TOOL...  what built it (INPUTS:
                                        a list of the system files whose text
                                        the archives carry)
  release-pack.py check-sbom SBOM CONFIG [ARCHIVES]  the SBOM against the link
                                        maps, import tables and archives (those
                                        in ARCHIVES, else beside SBOM)
  release-pack.py licence-lines ROOT    each tracked file's own licence line
  release-pack.py pe-version FILE       FILEVERSION and ProductVersion
"""
import datetime
import fnmatch
import functools
import gzip
import hashlib
import io
import json
import os
import re
import struct
import subprocess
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


# --- What the links used, from their GNU ld maps -------------------------

def link_inputs(map_path):
    """What one link used, from its map: {path: (kind, members)}, kind
    "object" (linked whole), "archive" (only the members the link pulled
    in) or "shared" (a shared library the output needs). Relative paths are
    the build's own files, relative to the folder the link ran in."""
    archives, objects, shared, loaded = {}, set(), set(), []
    section = None
    for line in open(map_path, encoding="utf-8", errors="replace"):
        line = line.rstrip("\n")
        if line.startswith("Archive member included"):
            section = "members"
            continue
        if line.startswith("As-needed library included"):
            section = "as-needed"
            continue
        if line and not line[0].isspace() and (
                line.startswith(("Discarded input sections", "Memory Configuration",
                                 "Linker script and memory map",
                                 "Allocating common symbols"))):
            section = "script" if line.startswith("Linker script") else None
            continue
        if section == "members" and line and not line[0].isspace():
            head = line.split(" ", 1)[0] if ") " in line else line
            if head.endswith(")") and "(" in head:
                archive, member = head[:-1].split("(", 1)
                archives.setdefault(archive, set()).add(member)
        elif section == "as-needed" and line and not line[0].isspace():
            shared.add(line.split()[0])
        elif section == "script" and line.startswith("LOAD "):
            path = line[5:].strip()
            if path.endswith((".o", ".obj")):
                objects.add(path)
            loaded.append(path)
    found = {path: ("object", frozenset()) for path in objects}
    for archive, members in archives.items():
        found[archive] = ("archive", frozenset(members))
    shared_paths = [path for path in loaded if ".so" in os.path.basename(path)]
    if shared:
        # As-needed: the libraries named by soname, found among the loaded.
        for name in shared:
            # A development link (libstdc++.so) resolves to the library.
            paths = [path for path in shared_paths
                     if os.path.basename(path) == name or
                     os.path.basename(os.path.realpath(path)).startswith(name + ".")]
            if not paths:
                sys.exit("%s: the needed %s was not loaded" % (map_path, name))
            found[paths[0]] = ("shared", frozenset())
    else:
        for path in shared_paths:
            if re.search(r"\.so(\.\d+)*$", path):
                found[path] = ("shared", frozenset())
    return found


@functools.lru_cache(maxsize=None)
def compiled_sources(debug_file, objdump):
    """The source files that gave code to a binary: those its line table
    names (build-relative ones start with ./)."""
    listing = subprocess.run([objdump, "--dwarf=decodedline", debug_file],
                             check=True, capture_output=True, text=True,
                             errors="replace").stdout
    return sorted({line[:-1] for line in listing.splitlines()
                   if line.endswith(":") and not line[0].isspace() and
                   "/" in line and not line.startswith("CU:")})


# --- Who installed a file, and under which terms ---------------------------

@functools.lru_cache(maxsize=None)
def native_architecture():
    return subprocess.run(["dpkg", "--print-architecture"], check=True,
                          capture_output=True, text=True).stdout.strip()


def owners(paths):
    """{path: Debian package} for the paths dpkg knows."""
    found = {}
    paths = sorted(set(paths))
    for start in range(0, len(paths), 200):
        run = subprocess.run(["dpkg-query", "-S"] + paths[start:start + 200],
                             capture_output=True, text=True)
        for line in run.stdout.splitlines():
            if line.startswith("diversion ") or ": " not in line:
                continue
            package, path = line.split(": ", 1)
            # A file that several packages share (the same package of several
            # architectures): the build machine's own, else the first.
            sharing = package.split(", ")
            native = [p for p in sharing if p.endswith(":" + native_architecture())]
            found[path] = (native or sharing)[0]
    return found


def system_path(path):
    """The name dpkg knows a linked file by: the path resolved, also across
    the merged /lib -> /usr/lib."""
    path = os.path.normpath(path)
    real = os.path.realpath(path)
    candidates = [path, real]
    for candidate in (path, real):
        if candidate.startswith("/usr/lib/"):
            candidates.append(candidate[4:])
        elif candidate.startswith(("/lib/", "/lib64/")):
            candidates.append("/usr" + candidate)
    return candidates


def package_of(path, cache, resolved_first=False):
    candidates = system_path(path)
    if resolved_first:  # a shared library: the package of the file it names
        candidates = [os.path.realpath(path)] + candidates
    for candidate in candidates:
        if candidate not in cache:
            cache.update(owners([candidate]))
        if candidate in cache:
            return cache[candidate]
    sys.exit("sbom: no Debian package installed %s" % path)


def dpkg_field(package, field):
    return subprocess.run(["dpkg-query", "-W", "-f=${%s}" % field, package],
                          check=True, capture_output=True, text=True).stdout


def copyright_file(package):
    path = "/usr/share/doc/%s/copyright" % package.split(":")[0]
    if not os.path.exists(path):
        sys.exit("sbom: %s has no copyright file" % package)
    return open(path, encoding="utf-8", errors="replace").read()


# Debian's short licence names (DEP-5) as SPDX identifiers; others become
# LicenseRef- with the text from the copyright file.
SPDX_NAMES = {
    "zpl-2.1": "ZPL-2.1", "expat": "MIT", "mit": "MIT", "isc": "ISC",
    "bsd-3-clause": "BSD-3-Clause", "bsd-2-clause": "BSD-2-Clause",
    "bsd-2-clause-netbsd": "BSD-2-Clause",  # the deprecated -NetBSD is this text
    "gpl-2+": "GPL-2.0-or-later", "gpl-3+": "GPL-3.0-or-later",
    "lgpl-2+": "LGPL-2.0-or-later", "lgpl-2.1+": "LGPL-2.1-or-later",
}

GCC_RUNTIME = "GPL-3.0-or-later WITH GCC-exception-3.1"


def dep5_stanzas(text):
    return [stanza for stanza in re.split(r"\n\s*\n", text) if stanza.strip()]


def dep5_licences(package, prefixes, sources=None):
    """The licences that the copyright file's Files: stanzas give: [(name,
    text)]. Without sources: those of every stanza that covers the source
    folders (prefixes; "*" is the package's default), test folders left out.
    With sources (paths of the package's source, as the line tables name
    them): those of the stanza that decides each file (the last one that
    matches), and of the folders' own default stanza."""
    text = copyright_file(package)
    stanzas = dep5_stanzas(text)
    texts = {}
    for stanza in stanzas:  # a licence's text: the lines after its name
        match = re.search(r"^License: *([^\n]+)\n((?: [^\n]*\n?)*)", stanza + "\n", re.M)
        if match and match.group(2).strip():
            body = "\n".join("" if line.strip() == "." else line[1:]
                             for line in match.group(2).rstrip("\n").split("\n"))
            texts.setdefault(match.group(1).strip(), body)
    rules = []
    for stanza in stanzas:
        files = re.search(r"^Files:(.*(?:\n [^\n]*)*)", stanza, re.M)
        licence = re.search(r"^License: *(.+)$", stanza, re.M)
        if files and licence:
            rules.append((files.group(1).split(), licence.group(1).strip()))
    chosen = []
    if sources is None:
        for patterns, licence in rules:
            if any((p == "*" and "*" in prefixes) or
                   any(prefix != "*" and p.startswith(prefix) for prefix in prefixes)
                   for p in patterns if "/test" not in p):
                chosen.append(licence)
    else:
        for patterns, licence in rules:
            if any(p == "*" and "*" in prefixes or p in [x + "*" for x in prefixes]
                   for p in patterns):
                chosen.append(licence)
        for source in sources:
            decided = None
            for patterns, licence in rules:
                if any(fnmatch.fnmatchcase(source, p) for p in patterns):
                    decided = licence
            if decided:
                chosen.append(decided)
    found = []
    for licence in chosen:
        for name in re.split(r" and ", licence):
            name = name.strip()
            if name and name not in [n for n, _ in found]:
                found.append((name, texts.get(name, "")))
    if not found:
        sys.exit("sbom: %s's copyright file names no licence for %s" %
                 (package, " ".join(prefixes)))
    return found


# The components the links pull from Debian packages. Each: the package
# (a regular expression), an optional test on the linked file's name or
# member, the component's id and name, and where its licence comes from:
# ("dep5", source folders) for a machine-readable copyright file, or
# ("text", SPDX expression, a phrase that the copyright file must carry).
COMPONENTS = [
    (r"mingw-w64-i686-dev", r"^lib(win)?pthread\.a$|^libwinpthread",
     "winpthreads", "MinGW-w64 winpthreads",
     ("dep5", ["mingw-w64-libraries/winpthreads/"])),
    (r"mingw-w64-i686-dev", None, "mingw-w64-runtime",
     "MinGW-w64 runtime (start-up code, CRT glue, import libraries)",
     ("dep5", ["*", "mingw-w64-crt/"])),
    (r"mingw-w64-common", None, "mingw-w64-headers", "MinGW-w64 headers",
     ("dep5", ["*", "mingw-w64-headers/"])),
    # The cross compilers' packages carry GCC's run-time libraries: named as
    # the libraries, not as the compilers.
    (r"g\+\+-mingw-w64-i686-(posix|win32)", None, "libstdc++-mingw-w64-i686",
     "libstdc++ (GCC's C++ standard library, MinGW-w64 i686 build)",
     ("text", GCC_RUNTIME, "GCC Runtime Library Exception")),
    (r"gcc-mingw-w64-i686-(posix|win32)", None, "libgcc-mingw-w64-i686",
     "libgcc (GCC's support library with crtbegin.o and crtend.o, MinGW-w64 i686 build)",
     ("text", GCC_RUNTIME, "GCC Runtime Library Exception")),
    (r"libgcc-\d+-dev|libstdc\+\+-\d+-dev|libstdc\+\+6|libgcc-s1", None, None, None,
     ("text", GCC_RUNTIME, "GCC Runtime Library Exception")),
    (r"libc6(-dev)?", None, None, None,
     ("text", "LGPL-2.1-or-later", "GNU Lesser General Public")),
    (r"nlohmann-json3-dev", None, "nlohmann-json", None,
     ("text", "MIT", "License: Expat")),
]


def component_of(package, path, members):
    """(SPDX id, name, licence source) of the component a linked file of
    package (name:architecture) belongs to."""
    bare = package.split(":")[0]
    for pattern, name_test, spdx_id, name, licence in COMPONENTS:
        if not re.fullmatch(pattern, bare):
            continue
        if name_test and not (re.search(name_test, os.path.basename(path)) or
                              any(re.search(name_test, m) for m in members)):
            continue
        return (spdx_id or bare, name or "%s: %s" % (
            bare, dpkg_field(package, "binary:Summary")), licence)
    sys.exit("sbom: no licence known for the Debian package %s (linked %s); "
             "add it to COMPONENTS in scripts/release-pack.py" % (package, path))


def hashes(path):
    data = open(path, "rb").read()
    return [{"algorithm": "SHA256", "checksumValue": hashlib.sha256(data).hexdigest()},
            {"algorithm": "SHA1", "checksumValue": hashlib.sha1(data).hexdigest()}]


def sha256(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


# --- The SBOM ----------------------------------------------------------------

def binary_facts(binary, cache):
    """What one shipped binary holds: {"static": {file: (package, members)},
    "shared": {package}, "sqlite": bool, "headers": {file: package}}."""
    inputs = link_inputs(binary["map"])
    facts = {"static": {}, "shared": set(), "sqlite": False, "headers": {},
             "sources": set()}
    for path, (kind, members) in sorted(inputs.items()):
        if not path.startswith("/"):
            # The build's own objects and archives; the amalgamation's object
            # is SQLite.
            names = members or {os.path.basename(path)}
            if any(n.startswith("sqlite3.c.") for n in names):
                facts["sqlite"] = True
            continue
        package = package_of(path, cache, kind == "shared")
        if kind == "shared":
            facts["shared"].add(package)
        else:
            facts["static"][os.path.normpath(path)] = (package, members)
    # Code from headers leaves no trace in the link: the line table names
    # them (header-only libraries copied into the build under
    # third_party/TARGET/include/, the C++ library's templates and inline
    # functions in their installed place).
    for original in line_table_headers(binary):
        facts["headers"][original] = package_of(original, cache)
    for source in compiled_sources(binary["debug"], binary["objdump"]):
        if source.startswith("./") and "/third_party/" not in source:
            # The linked libraries' own sources, as their builds named them.
            facts["sources"].add(source[2:])
    return facts


def line_table_headers(binary):
    """The installed files outside the build that gave code to a binary, as
    its line table names them: copies under third_party/ by their original
    path, the others as they are."""
    found = set()
    for source in compiled_sources(binary["debug"], binary["objdump"]):
        match = re.search(r"/third_party/[^/]+/include/(.*)$", source)
        if match:
            found.add(os.path.join(binary["headers"], match.group(1)))
        elif source.startswith("/"):
            found.add(os.path.normpath(source))
    return found


def pe_imports(path, objdump):
    """The DLLs a PE file's import table names, as it spells them."""
    listing = subprocess.run([objdump, "-p", path], check=True, capture_output=True,
                             text=True, errors="replace").stdout
    return sorted(set(re.findall(r"^\s*DLL Name: (\S+)$", listing, re.M)))


def pe_wide_strings(path):
    """The UTF-16 strings of a file, lower-cased: the names a program looks up
    at run time (GetModuleHandleW, LoadLibraryW) are among them."""
    data = open(path, "rb").read()
    return {m.decode("utf-16-le").lower()
            for m in re.findall(rb"(?:[\x20-\x7e]\x00){4,}", data)}


def system_dll_id(name):
    return "SPDXRef-System-" + re.sub(r"[^A-Za-z0-9.-]", "-", name.lower())


def sbom(out, config_path):
    """An SPDX 2.3 document from the JSON config that release.sh writes: the
    project, its shipped binaries (each with its link map and debug file),
    SQLite; the Debian components come from the maps."""
    config = json.load(open(config_path))
    created = datetime.datetime.fromtimestamp(source_date_epoch(),
                                              datetime.timezone.utc)
    cache = {}
    extracted = {}
    packages, files, relationships = [], [], []
    stated = set()

    def relate(a, kind, b, comment=None):
        # A file that several binaries link is contained by its component once.
        if (a, kind, b) in stated:
            return
        stated.add((a, kind, b))
        entry = {"spdxElementId": a, "relationshipType": kind, "relatedSpdxElement": b}
        if comment:
            entry["comment"] = comment
        relationships.append(entry)

    def licence_of(package, licence, sources=None):
        if licence[0] == "text":
            _, expression, phrase = licence
            if phrase not in copyright_file(package):
                sys.exit("sbom: %s's copyright file does not say %r; its licence "
                         "is not %s" % (package, phrase, expression))
            return expression
        parts = []
        if sources is not None:
            sources = sorted(source for source in sources
                             if any(source.startswith(prefix) for prefix in licence[1]
                                    if prefix != "*"))
        for name, text in dep5_licences(package, licence[1], sources):
            known = SPDX_NAMES.get(name.lower())
            if known:
                parts.append(known)
                continue
            ref = "LicenseRef-" + re.sub(r"[^A-Za-z0-9.]+", "-", name).strip("-")
            extracted[ref] = {
                "licenseId": ref, "name": name,
                "extractedText": text.strip() or
                ("See %s in THIRD-PARTY-NOTICES (Debian's copyright file of %s)." %
                 (name, package))}
            parts.append(ref)
        return " AND ".join(dict.fromkeys(parts))

    project = config["project"]
    source_id = "SPDXRef-Source"
    packages.append({
        "name": project["name"], "SPDXID": source_id,
        "versionInfo": project["version"],
        "supplier": project["supplier"],
        "downloadLocation": "git+%s@%s" % (project["source"], project["commit"]),
        "filesAnalyzed": False, "primaryPackagePurpose": "SOURCE",
        "licenseConcluded": "MIT", "licenseDeclared": "MIT",
        "copyrightText": project["copyright"],
        "comment": "The source at commit %s." % project["commit"]})

    sqlite = config["sqlite"]
    sqlite_file = "SPDXRef-File-sqlite3.c"
    components = {}  # spdx id -> package entry
    component_terms = {}  # spdx id -> (Debian package, licence source)
    component_sources = {}  # spdx id -> the sources the line tables name
    file_ids = {}

    def file_entry(path, shown, comment):
        if path in file_ids:
            return file_ids[path]
        spdx_id = "SPDXRef-File-%d" % (len(file_ids) + 1)
        file_ids[path] = spdx_id
        files.append({"fileName": shown, "SPDXID": spdx_id, "checksums": hashes(path),
                      "licenseConcluded": "NOASSERTION",
                      "copyrightText": "NOASSERTION", "comment": comment})
        return spdx_id

    def component(package, path, members):
        spdx_name, name, licence = component_of(package, path, members)
        spdx_id = "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", spdx_name)
        if spdx_id not in components:
            component_terms[spdx_id] = (package, licence)
            version = dpkg_field(package, "Version")
            arch = dpkg_field(package, "Architecture")
            package = package.split(":")[0]
            expression = licence_of(package, licence)
            components[spdx_id] = {
                "name": name, "SPDXID": spdx_id, "versionInfo": version,
                "supplier": "Organization: Debian",
                "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
                "licenseConcluded": expression, "licenseDeclared": expression,
                "copyrightText": "NOASSERTION",
                "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER",
                                  "referenceType": "purl",
                                  "referenceLocator": "pkg:deb/debian/%s@%s?arch=%s" %
                                  (package, version, arch)}],
                "comment": "Debian package %s %s as installed on the build machine; "
                           "the files linked from it are listed with their own "
                           "checksums. Terms in THIRD-PARTY-NOTICES." % (package, version)}
        return spdx_id

    system_dlls = {}  # spdx id -> package entry

    def system_links(binary, spdx_id):
        """A Windows file's links to the system: each DLL its import table
        names (the counterpart of the import library it links), and each
        module it looks up at run time without importing it."""
        if binary.get("platform") != "win32":
            return
        imported = pe_imports(binary["file"], binary["objdump"])
        runtime = binary.get("runtime_modules", [])
        for name in imported + runtime:
            dll_id = system_dll_id(name)
            system_dlls.setdefault(dll_id, {
                "name": name, "SPDXID": dll_id, "versionInfo": "NOASSERTION",
                "supplier": "NOASSERTION", "downloadLocation": "NONE",
                "filesAnalyzed": False, "primaryPackagePurpose": "LIBRARY",
                "licenseConcluded": "NOASSERTION", "licenseDeclared": "NOASSERTION",
                "copyrightText": "NOASSERTION",
                "comment": "A library of the Windows system the files run on; "
                           "not shipped."})
        for name in imported:
            relate(spdx_id, "DYNAMIC_LINK", system_dll_id(name),
                   "imported (the import table); the system's, not shipped")
        for name in runtime:
            relate(spdx_id, "DEPENDS_ON", system_dll_id(name),
                   "looked up at run time (GetModuleHandleW), not imported; "
                   "used when the engine has it loaded")

    binary_ids = {}
    binaries = []
    for binary in config["binaries"]:
        spdx_id = "SPDXRef-Binary-" + binary["id"]
        facts = binary_facts(binary, cache)
        linked = set()
        for path, (package, members) in sorted(facts["static"].items()):
            owner = component(package, path, members)
            linked.add(owner)
            file_id = file_entry(path, "." + path, "Linked from the Debian package %s." % package)
            relate(owner, "CONTAINS", file_id)
            relate(spdx_id, "STATIC_LINK", file_id,
                   "members: " + " ".join(sorted(members)) if members else "linked whole")
        for path, package in sorted(facts["headers"].items()):
            owner = component(package, path, [])
            linked.add(owner)
            file_id = file_entry(path, "." + path, "A header of the Debian package %s." % package)
            relate(owner, "CONTAINS", file_id)
            relate(spdx_id, "GENERATED_FROM", file_id, "compiled in (named by the line table)")
        system_links(binary, spdx_id)
        if facts["sqlite"]:
            linked.add("SPDXRef-SQLite")
        for owner in linked:
            component_sources.setdefault(owner, set()).update(facts["sources"])
        for owner in sorted(linked):
            relate(spdx_id, "STATIC_LINK", owner)
        dynamic = set()
        for package in sorted(facts["shared"]):
            owner = component(package, package, [])
            dynamic.add(owner)
            relate(spdx_id, "DYNAMIC_LINK", owner, "the system's, not shipped")
        relate(spdx_id, "GENERATED_FROM", source_id)
        binaries.append((binary, spdx_id, linked, dynamic))
        binary_ids[binary["id"]] = spdx_id
    if any("SPDXRef-SQLite" in linked for _, _, linked, _ in binaries):
        packages.append({
            "name": "SQLite", "SPDXID": "SPDXRef-SQLite",
            "versionInfo": sqlite["version"],
            "packageFileName": sqlite["tarball"],
            "downloadLocation": "NOASSERTION",
            "sourceInfo": "From deps/ of the npm package %s (%s), as "
                          "scripts/fetch-sqlite.sh takes it." % (sqlite["npm"], sqlite["npm_url"]),
            "filesAnalyzed": False,
            "checksums": [{"algorithm": "SHA256", "checksumValue": sqlite["tarball_sha256"]}],
            "licenseConcluded": "blessing", "licenseDeclared": "blessing",
            "copyrightText": "NONE",
            "supplier": "Organization: SQLite (https://sqlite.org)",
            "comment": "The checksum is of %s; its sqlite3.c is compiled in." % sqlite["tarball"]})
        files.append({"fileName": "./sqlite3.c", "SPDXID": sqlite_file,
                      "checksums": hashes(sqlite["amalgamation"]),
                      "licenseConcluded": "blessing", "copyrightText": "NONE",
                      "comment": "The amalgamation compiled in, from %s." % sqlite["tarball"]})
        relate("SPDXRef-SQLite", "CONTAINS", sqlite_file)
    # What is concluded of a component with a machine-readable copyright
    # file: the terms of the sources that gave code to the binaries.
    for spdx_id, (package, licence) in component_terms.items():
        if licence[0] == "dep5":
            components[spdx_id]["licenseConcluded"] = licence_of(
                package, licence, component_sources.get(spdx_id, set()))
            components[spdx_id]["comment"] += (
                " Concluded: the terms of the files the binaries' line tables name.")
    all_components = dict(components)
    for binary, spdx_id, linked, dynamic in binaries:
        licences = ["MIT"] + [all_components[c]["licenseConcluded"] if c in all_components
                              else "blessing" for c in sorted(linked)]
        packages.append({
            "name": binary["name"], "SPDXID": spdx_id,
            "versionInfo": project["version"],
            "packageFileName": binary["shipped_as"],
            "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
            "primaryPackagePurpose": binary["purpose"],
            "supplier": project["supplier"],
            "checksums": [{"algorithm": "SHA256", "checksumValue": sha256(binary["file"])}],
            "licenseConcluded": " AND ".join(
                "(%s)" % l if " " in l else l for l in dict.fromkeys(licences)),
            "licenseDeclared": "MIT",
            "copyrightText": project["copyright"],
            "comment": "%s as shipped in %s; built from commit %s." % (
                binary["shipped_as"], binary["archive"], project["commit"])})
        relationships.insert(0, {"spdxElementId": "SPDXRef-DOCUMENT",
                                 "relationshipType": "DESCRIBES",
                                 "relatedSpdxElement": spdx_id})
    packages.extend(components[key] for key in sorted(components))
    packages.extend(system_dlls[key] for key in sorted(system_dlls))
    describe_archives(config, os.path.dirname(os.path.abspath(out)), binary_ids,
                      packages, files, relate)
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": project["name"] + "-" + project["version"],
        "documentNamespace": config["namespace"],
        "creationInfo": {
            "created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "creators": [project["supplier"], "Tool: scripts/release.sh"],
        },
        "packages": packages,
        "files": files,
        "hasExtractedLicensingInfos": [extracted[key] for key in sorted(extracted)],
        "relationships": relationships,
    }
    with open(out, "w", encoding="utf-8") as target:
        json.dump(document, target, indent=2, sort_keys=False)
        target.write("\n")


def archive_members(path):
    """{name: SHA-256} of the files (not folders) of a .zip or .tar.gz."""
    found = {}
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            for info in archive.infolist():
                if not info.is_dir():
                    found[info.filename] = hashlib.sha256(archive.read(info)).hexdigest()
    else:
        with tarfile.open(path, "r:gz") as archive:
            for info in archive.getmembers():
                if info.isfile():
                    found[info.name] = hashlib.sha256(
                        archive.extractfile(info).read()).hexdigest()
    return found


def archive_id(name):
    return "SPDXRef-Archive-" + re.sub(r"[^A-Za-z0-9.-]", "-", name)


def describe_archives(config, folder, binary_ids, packages, files, relate):
    """Each archive (found in folder) as a package that CONTAINS each of its
    files: the shipped binaries by their packages, the others as files of
    their own; the engine header and the debug files described, each debug
    file related to the binary it belongs to."""
    project = config["project"]
    debug_of = {sha256(b["debug"]): binary_ids[b["id"]] for b in config["binaries"]}
    shipped = {b["shipped_as"]: binary_ids[b["id"]] for b in config["binaries"]}
    for archive in config["archives"]:
        path = os.path.join(folder, archive["name"])
        spdx_id = archive_id(archive["name"])
        packages.append({
            "name": archive["name"], "SPDXID": spdx_id,
            "versionInfo": project["version"], "packageFileName": archive["name"],
            "supplier": project["supplier"], "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False, "primaryPackagePurpose": "ARCHIVE",
            "checksums": [{"algorithm": "SHA256", "checksumValue": sha256(path)}],
            "licenseConcluded": "NOASSERTION", "licenseDeclared": "NOASSERTION",
            "copyrightText": project["copyright"],
            "comment": "The release archive; its files are those it CONTAINS."})
        relate("SPDXRef-DOCUMENT", "DESCRIBES", spdx_id)
        for member, digest in sorted(archive_members(path).items()):
            if member in shipped:
                relate(spdx_id, "CONTAINS", shipped[member])
                continue
            member_id = "SPDXRef-Member-%d" % (len([f for f in files if
                                                    f["SPDXID"].startswith("SPDXRef-Member-")]) + 1)
            entry = {"fileName": "./" + member, "SPDXID": member_id,
                     "checksums": [{"algorithm": "SHA256", "checksumValue": digest}],
                     "licenseConcluded": "NOASSERTION", "copyrightText": "NOASSERTION",
                     "comment": "A file of %s." % archive["name"]}
            files.append(entry)
            relate(spdx_id, "CONTAINS", member_id)
            if member.endswith("/include/qexengine.h"):
                entry.update({"licenseConcluded": "MIT", "copyrightText": project["copyright"],
                              "fileTypes": ["SOURCE"],
                              "comment": "The engine interface header, engine/qexengine.h "
                                         "of the source, in %s." % archive["name"]})
                relate("SPDXRef-DOCUMENT", "DESCRIBES", member_id)
                relate(member_id, "GENERATED_FROM", "SPDXRef-Source", "engine/qexengine.h, as it is")
            elif digest in debug_of:
                entry.update({"fileTypes": ["BINARY"],
                              "comment": "Debug information, in %s." % archive["name"]})
                relate("SPDXRef-DOCUMENT", "DESCRIBES", member_id)
                relate(member_id, "OTHER", debug_of[digest],
                       "the debug information split off this binary (its .gnu_debuglink)")


def first_line(command):
    run = subprocess.run(command, capture_output=True, text=True)
    lines = (run.stdout or run.stderr).strip().splitlines()
    return lines[0].strip() if lines else "(no version shown)"


def shared_libraries(paths):
    """The shared libraries that the ELF files among paths load, resolved,
    as the dynamic loader finds them (ldd)."""
    found = set()
    for path in sorted(paths):
        run = subprocess.run(["ldd", path], capture_output=True, text=True,
                             env=dict(os.environ, LC_ALL="C"))
        if run.returncode != 0:
            continue  # a script, or not dynamic
        for line in run.stdout.splitlines():
            match = re.search(r"(?:=> )?(/\S+) \(0x", line)
            if match:
                found.add(os.path.realpath(match.group(1)))
    return found


def interpreter_files():
    """This interpreter, as it is, and the extension modules it has loaded:
    those that pack the archives (zlib) and compute the checksums."""
    found = {os.path.realpath(sys.executable)}
    for module in list(sys.modules.values()):
        path = getattr(module, "__file__", None) or ""
        if path.endswith(".so"):
            found.add(os.path.realpath(path))
    return found


def output_checksums(folder, out):
    """Debian's Checksums-Sha256 lines of the release files written so far
    into folder, out itself apart: SHA-256, size, name."""
    lines = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and os.path.abspath(path) != os.path.abspath(out):
            lines.append(" %s %d %s" % (sha256(path), os.path.getsize(path), name))
    return lines


def buildinfo(out, config_path, inputs_path, tools):
    """What built the release, in the manner of Debian's .buildinfo: the
    commit, SOURCE_DATE_EPOCH, the tools' own version lines, every package
    that installed a tool the build ran (tools), a shared library such a
    tool or this interpreter loads (the compiler's own libraries, zlib that
    packs the archives), a system file whose text the archives carry
    (inputs), a file a link used or a header that gave code (the line
    tables); and the checksums of the release files."""
    import zlib  # packs the archives: its module and library are named below
    config = json.load(open(config_path))
    project = config["project"]
    paths = {os.path.realpath(tool) for tool in tools} | interpreter_files()
    paths |= shared_libraries(paths)
    paths |= {os.path.realpath(line.strip()) for line in open(inputs_path) if line.strip()}
    for binary in config["binaries"]:
        for path in link_inputs(binary["map"]):
            if path.startswith("/"):
                paths.add(os.path.realpath(path))
        for source in compiled_sources(binary["debug"], binary["objdump"]):
            match = re.search(r"/third_party/[^/]+/include/(.*)$", source)
            if match:
                paths.add(os.path.join(binary["headers"], match.group(1)))
            elif source.startswith("/"):
                paths.add(os.path.realpath(source))
    known = owners(sorted(paths))
    packages, unowned = set(), []
    for path in sorted(paths):
        package = next((known[c] for c in system_path(path) if c in known), None)
        if package is None:
            found = owners([c for c in system_path(path)])
            package = next((found[c] for c in system_path(path) if c in found), None)
        if package is None:
            unowned.append(path)
        else:
            packages.add(package)
    listed = subprocess.run(
        ["dpkg-query", "-W", "-f=${binary:Package} (= ${Version})\n"] + sorted(packages),
        check=True, capture_output=True, text=True).stdout.split("\n")
    versions = [
        ("CMake", ["cmake", "--version"]),
        ("C compiler", ["cc", "--version"]),
        ("C++ compiler", ["c++", "--version"]),
        ("MinGW-w64 C compiler", ["i686-w64-mingw32-gcc-posix", "--version"]),
        ("MinGW-w64 C++ compiler", ["i686-w64-mingw32-g++-posix", "--version"]),
        ("binutils", ["ld", "--version"]),
        ("MinGW-w64 binutils", ["i686-w64-mingw32-ld", "--version"]),
        ("Python", [os.path.realpath(sys.executable), "--version"]),
        ("git", ["git", "--version"]),
    ]
    lines = [
        "Format: 1.0",
        "Source: %s" % project["name"],
        "Version: %s" % project["version"],
        "Source-Address: %s" % project["source"],
        "Commit: %s" % project["commit"],
        "Source-Date-Epoch: %d" % source_date_epoch(),
        "Build-Architecture: %s" % subprocess.run(
            ["dpkg", "--print-architecture"], check=True, capture_output=True,
            text=True).stdout.strip(),
        "Build-Path: mapped to . (-ffile-prefix-map)",
        "Environment:",
        ' LC_ALL="%s"' % os.environ.get("LC_ALL", ""),
        ' SOURCE_DATE_EPOCH="%d"' % source_date_epoch(),
        ' TZ="%s"' % os.environ.get("TZ", ""),
        "Build-Tools:",
    ]
    lines += [" %s: %s%s" % (what, first_line(command),
                             " (%s)" % command[0] if what == "Python" else "")
              for what, command in versions]
    lines.append("Installed-Build-Depends:")
    entries = sorted(line for line in listed if line)
    lines += [" %s%s" % (entry, "," if n + 1 < len(entries) else "")
              for n, entry in enumerate(entries)]
    if unowned:
        lines.append("Not-From-Packages:")
        lines += [" " + path for path in unowned]
    lines.append("Checksums-Sha256:")
    lines += output_checksums(os.path.dirname(os.path.abspath(out)), out)
    with open(out, "w", encoding="utf-8") as target:
        target.write("\n".join(lines) + "\n")


def spdx_licence_list():
    """The identifiers of the SPDX licence list and of its exceptions, the
    deprecated ones apart, from the copy the reuse tool installs."""
    for folder in sys.path + ["/usr/lib/python3/dist-packages"]:
        resources = os.path.join(folder, "reuse", "resources")
        if os.path.exists(os.path.join(resources, "licenses.json")):
            licences = json.load(open(os.path.join(resources, "licenses.json")))["licenses"]
            exceptions = json.load(open(os.path.join(resources, "exceptions.json")))["exceptions"]
            current = {e["licenseId"] for e in licences if not e["isDeprecatedLicenseId"]}
            current |= {e["licenseExceptionId"] for e in exceptions if not e["isDeprecatedLicenseId"]}
            deprecated = {e["licenseId"] for e in licences if e["isDeprecatedLicenseId"]}
            deprecated |= {e["licenseExceptionId"] for e in exceptions if e["isDeprecatedLicenseId"]}
            return current, deprecated
    return None


def check_release_facts(document, config, archives_folder):
    """The checks of the SBOM's form and reach beyond the link maps: each
    relationship stated once; licence identifiers current; a supplier for
    every package (ours: the release's), the release's organisation among
    the creators; GCC's run-time libraries named as themselves; each
    Windows file's system DLLs as its import table names them and the
    modules it looks up at run time; each archive and exactly its files;
    the engine header and the debug files described. Returns the faults."""
    faults = []
    project = config["project"]
    relationships = document["relationships"]
    elements = {e["SPDXID"]: e for e in document["packages"] + document["files"]}
    seen = set()
    for r in relationships:
        key = (r["spdxElementId"], r["relationshipType"], r["relatedSpdxElement"])
        if key in seen:
            faults.append("%s %s %s is stated twice" % key)
        seen.add(key)
    spdx_list = spdx_licence_list()
    if spdx_list is None:
        faults.append("no SPDX licence list (the reuse package's) to check the identifiers against")
    else:
        current, deprecated = spdx_list
        for e in elements.values():
            for field in ("licenseConcluded", "licenseDeclared"):
                for name in re.findall(r"[A-Za-z0-9.+-]+", e.get(field, "")):
                    if name in ("AND", "OR", "WITH", "NOASSERTION", "NONE") or \
                            name.startswith("LicenseRef-"):
                        continue
                    if name in deprecated:
                        faults.append("%s's %s uses the deprecated %s" % (e["SPDXID"], field, name))
                    elif name not in current:
                        faults.append("%s's %s uses %s, not an SPDX identifier" % (e["SPDXID"], field, name))
    ours = {"SPDXRef-Source"} | {"SPDXRef-Binary-" + b["id"] for b in config["binaries"]} | \
        {archive_id(a["name"]) for a in config["archives"]}
    for p in document["packages"]:
        if not p.get("supplier"):
            faults.append("%s has no supplier" % p["SPDXID"])
        elif p["SPDXID"] in ours and p["supplier"] != project["supplier"]:
            faults.append("%s's supplier is %s, not %s" % (p["SPDXID"], p["supplier"], project["supplier"]))
    if project["supplier"] not in document["creationInfo"]["creators"]:
        faults.append("the SBOM's creators do not name %s" % project["supplier"])
    # GCC's run-time libraries, by the archive a component contains.
    for r in relationships:
        target = elements.get(r["relatedSpdxElement"], {})
        if r["relationshipType"] != "CONTAINS" or "fileName" not in target:
            continue
        base = os.path.basename(target["fileName"])
        for library in ("libstdc++", "libgcc"):
            owner = elements.get(r["spdxElementId"], {})
            if base == library + ".a" and not owner.get("name", "").startswith(library):
                faults.append("%s, which holds %s, is named %r" % (owner.get("SPDXID"), base, owner.get("name")))
    binary_ids = {}
    for binary in config["binaries"]:
        spdx_id = "SPDXRef-Binary-" + binary["id"]
        binary_ids[binary["id"]] = spdx_id
        if binary.get("platform") != "win32":
            continue
        mine = [r for r in relationships if r["spdxElementId"] == spdx_id]
        imported = {system_dll_id(name) for name in pe_imports(binary["file"], binary["objdump"])}
        claimed = {r["relatedSpdxElement"] for r in mine if r["relationshipType"] == "DYNAMIC_LINK"
                   and r["relatedSpdxElement"].startswith("SPDXRef-System-")}
        for dll in sorted(imported ^ claimed):
            faults.append("%s: DYNAMIC_LINK %s %s" % (spdx_id, dll, "missing" if dll in imported
                                                       else "not in the import table"))
        strings = pe_wide_strings(binary["file"])
        looked_up = set()
        for name in binary.get("runtime_modules", []):
            if name.lower() not in strings:
                faults.append("%s does not name %s, which it is said to look up" % (spdx_id, name))
            looked_up.add(system_dll_id(name))
        claimed = {r["relatedSpdxElement"] for r in mine if r["relationshipType"] == "DEPENDS_ON"}
        for dll in sorted(looked_up ^ claimed):
            faults.append("%s: DEPENDS_ON %s %s" % (spdx_id, dll, "missing" if dll in looked_up
                                                     else "not looked up at run time"))
    for dll in sorted(e for e in elements if e.startswith("SPDXRef-System-")):
        if not any(r["relatedSpdxElement"] == dll for r in relationships):
            faults.append("%s is named but nothing links it" % dll)
    described = {r["relatedSpdxElement"] for r in relationships
                 if r["spdxElementId"] == "SPDXRef-DOCUMENT" and r["relationshipType"] == "DESCRIBES"}
    contains = {}
    for r in relationships:
        if r["relationshipType"] == "CONTAINS":
            contains.setdefault(r["spdxElementId"], set()).add(r["relatedSpdxElement"])
    shipped = {b["shipped_as"]: binary_ids[b["id"]] for b in config["binaries"]}
    debug_of = {sha256(b["debug"]): binary_ids[b["id"]] for b in config["binaries"]}
    debug_found, headers_found = set(), 0
    for archive in config["archives"]:
        spdx_id = archive_id(archive["name"])
        path = os.path.join(archives_folder, archive["name"])
        package = elements.get(spdx_id)
        if package is None or spdx_id not in described:
            faults.append("the archive %s is not described" % archive["name"])
            continue
        if package["checksums"][0]["checksumValue"] != sha256(path):
            faults.append("%s's checksum is not that of %s" % (spdx_id, path))
        expected = {}
        for member, digest in archive_members(path).items():
            expected[member] = digest
        found = {}
        for held in contains.get(spdx_id, set()):
            element = elements.get(held, {})
            if "fileName" in element:
                found[element["fileName"][2:]] = (held, element["checksums"][0]["checksumValue"])
            elif "packageFileName" in element:
                found[element["packageFileName"]] = (held, element["checksums"][0]["checksumValue"])
        for member in sorted(set(expected) | set(found)):
            if member not in found:
                faults.append("%s: %s is not said to be contained" % (spdx_id, member))
            elif member not in expected:
                faults.append("%s: %s is said to be contained, but is not" % (spdx_id, member))
            elif found[member][1] != expected[member]:
                faults.append("%s: %s's checksum is not that of the archive's file" % (spdx_id, member))
            elif member in shipped and found[member][0] != shipped[member]:
                faults.append("%s: %s is not the shipped binary's package" % (spdx_id, member))
            else:
                held = found[member][0]
                if member.endswith("/include/qexengine.h"):
                    headers_found += 1
                    if held not in described:
                        faults.append("%s (%s) is not described" % (held, member))
                if expected[member] in debug_of:
                    debug_found.add(expected[member])
                    if held not in described or not any(
                            r["spdxElementId"] == held and r["relatedSpdxElement"] == debug_of[expected[member]]
                            for r in relationships):
                        faults.append("%s (%s) is not described as the debug file of %s" % (
                            held, member, debug_of[expected[member]]))
    for digest, spdx_id in sorted(debug_of.items()):
        if digest not in debug_found:
            faults.append("the debug file of %s is in no archive of the SBOM" % spdx_id)
    if headers_found != 2:
        faults.append("include/qexengine.h is in %d archives of the SBOM, not in both" % headers_found)
    return faults


def check_sbom(sbom_path, config_path, archives_folder=None):
    """Reads the SBOM back and checks it against the link maps, the debug
    files and the shipped files that release.sh named in its config: every
    relationship a binary has, and every input its map shows. Prints one line
    per fault; exit status 1 when there is one."""
    document = json.load(open(sbom_path))
    config = json.load(open(config_path))
    faults = []
    elements = {e["SPDXID"]: e for e in document["packages"] + document["files"]}
    if len(elements) != len(document["packages"]) + len(document["files"]):
        faults.append("an SPDXID is used twice")
    for r in document["relationships"]:
        for key in ("spdxElementId", "relatedSpdxElement"):
            if r[key] != "SPDXRef-DOCUMENT" and r[key] not in elements:
                faults.append("a relationship names %s, which is not in the SBOM" % r[key])
    defined = {e["licenseId"] for e in document.get("hasExtractedLicensingInfos", [])}
    for e in elements.values():
        for field in ("licenseConcluded", "licenseDeclared"):
            for ref in re.findall(r"LicenseRef-[A-Za-z0-9.-]+", e.get(field, "")):
                if ref not in defined:
                    faults.append("%s's %s names %s, which is not defined" % (e["SPDXID"], field, ref))
    for f in document["files"]:
        if f["SPDXID"].startswith("SPDXRef-Member-"):
            continue  # a file of an archive: checked against the archive below
        path = config["sqlite"]["amalgamation"] if f["SPDXID"] == "SPDXRef-File-sqlite3.c" \
            else f["fileName"][1:]
        if f["checksums"][0]["checksumValue"] != sha256(path):
            faults.append("%s's checksum is not that of %s" % (f["SPDXID"], path))
    described = {r["relatedSpdxElement"] for r in document["relationships"]
                 if r["spdxElementId"] == "SPDXRef-DOCUMENT" and r["relationshipType"] == "DESCRIBES"}
    contains = {}
    for r in document["relationships"]:
        if r["relationshipType"] == "CONTAINS":
            contains.setdefault(r["spdxElementId"], set()).add(r["relatedSpdxElement"])
    binaries = {"SPDXRef-Binary-" + b["id"]: b for b in config["binaries"]}
    cache = {}  # dpkg's owners of the linked files
    for spdx_id in sorted(set(binaries) | {e for e in elements if e.startswith("SPDXRef-Binary-")}):
        if spdx_id not in binaries:
            faults.append("%s is not a shipped binary" % spdx_id)
            continue
        binary = binaries[spdx_id]
        package = elements.get(spdx_id)
        if package is None or spdx_id not in described:
            faults.append("%s (%s) is not described by the SBOM" % (spdx_id, binary["file"]))
            continue
        if package["checksums"][0]["checksumValue"] != sha256(binary["file"]):
            faults.append("%s's checksum is not that of the shipped %s" % (spdx_id, binary["shipped_as"]))
        mine = [r for r in document["relationships"] if r["spdxElementId"] == spdx_id]
        # What the map says, read as text: archive members at the start of a
        # line as PATH(MEMBER), whole objects as LOAD PATH.
        text = open(binary["map"], encoding="utf-8", errors="replace").read()
        head = text.split("\nLinker script and memory map", 1)[0]
        wanted_members = {}
        for archive, member in re.findall(r"^(/[^\s(]+)\(([^)\s]+)\)", head, re.M):
            wanted_members.setdefault(os.path.normpath(archive), set()).add(member)
        wanted_whole = {os.path.normpath(p) for p in
                        re.findall(r"^LOAD (/\S+\.o(?:bj)?)$", text, re.M)}
        claimed_members, claimed_whole = {}, set()
        for r in mine:
            target = elements.get(r["relatedSpdxElement"], {})
            if r["relationshipType"] == "STATIC_LINK" and "fileName" in target:
                path = target["fileName"][1:]
                comment = r.get("comment", "")
                if comment.startswith("members: "):
                    claimed_members[path] = set(comment[len("members: "):].split())
                else:
                    claimed_whole.add(path)
        for path in sorted(set(wanted_members) | set(claimed_members)):
            if wanted_members.get(path) != claimed_members.get(path):
                faults.append("%s: the map links %s of %s, the SBOM says %s" % (
                    spdx_id, sorted(wanted_members.get(path, [])), path,
                    sorted(claimed_members.get(path, []))))
        for path in sorted(wanted_whole ^ claimed_whole):
            faults.append("%s: %s is linked whole by %s" % (
                spdx_id, path, "the map, not the SBOM" if path in wanted_whole else
                "the SBOM, not the map"))
        # The components: exactly those that contain a file it links or whose
        # headers its line table names, and SQLite when the map has its object.
        linked_files = set(r["relatedSpdxElement"] for r in mine
                           if r["relationshipType"] in ("STATIC_LINK", "GENERATED_FROM")
                           and "fileName" in elements.get(r["relatedSpdxElement"], {}))
        expected = {owner for owner, held in contains.items()
                    if owner != "SPDXRef-SQLite" and held & linked_files}
        if re.search(r"sqlite3\.c\.o(bj)?\b", text):
            expected.add("SPDXRef-SQLite")
        claimed = {r["relatedSpdxElement"] for r in mine if r["relationshipType"] == "STATIC_LINK"
                   and "fileName" not in elements.get(r["relatedSpdxElement"], {})}
        for owner in sorted(expected ^ claimed):
            faults.append("%s: STATIC_LINK %s %s" % (spdx_id, owner,
                          "missing" if owner in expected else "not shown by the link"))
        # Headers: the line table of the shipped debug file.
        headers = line_table_headers(binary)
        claimed_headers = {elements[r["relatedSpdxElement"]]["fileName"][1:] for r in mine
                           if r["relationshipType"] == "GENERATED_FROM"
                           and "fileName" in elements.get(r["relatedSpdxElement"], {})}
        for path in sorted(headers ^ claimed_headers):
            faults.append("%s: header %s %s" % (spdx_id, path, "missing" if path in headers
                                                  else "not in the line table"))
        # Shared libraries: the map's as-needed list (or its loaded .so files).
        inputs = link_inputs(binary["map"])
        shared = set()
        for path, (kind, _) in inputs.items():
            if kind == "shared":
                bare = package_of(path, cache, True).split(":")[0]
                shared.add("SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", bare))
        claimed_shared = {r["relatedSpdxElement"] for r in mine if r["relationshipType"] == "DYNAMIC_LINK"
                          and not r["relatedSpdxElement"].startswith("SPDXRef-System-")}
        for owner in sorted(shared ^ claimed_shared):
            faults.append("%s: DYNAMIC_LINK %s %s" % (spdx_id, owner,
                          "missing" if owner in shared else "not shown by the link"))
        if not any(r["relationshipType"] == "GENERATED_FROM" and
                   r["relatedSpdxElement"] == "SPDXRef-Source" for r in mine):
            faults.append("%s: not GENERATED_FROM the source" % spdx_id)
    faults += check_release_facts(document, config,
                                  archives_folder or os.path.dirname(os.path.abspath(sbom_path)))
    for fault in faults:
        print("sbom check: " + fault)
    if faults:
        sys.exit(1)
    print("sbom check: %d binaries, %d archives, %d relationships agree with the link maps, "
          "import tables and archives" % (len(binaries), len(config["archives"]),
                                          len(document["relationships"])))


# --- Licence lines of the source ---------------------------------------------

def dep5_paragraphs(path):
    """The Files: patterns of each paragraph of a .reuse/dep5 file, in order."""
    found = []
    for stanza in dep5_stanzas(open(path, encoding="utf-8").read()):
        files = re.search(r"^Files:(.*(?:\n [^\n]*)*)", stanza, re.M)
        if files:
            found.append(files.group(1).split())
    return found


def licence_lines(root):
    """Every file that git tracks under root carries its own licence line in
    the part of it that the annotation tools read (its first 4 KiB), unless
    a paragraph of .reuse/dep5 other than the catch-all "Files: *" names it:
    that paragraph is for files that cannot hold a comment. Prints the files
    without one; exit status 1 when there is one."""
    paragraphs = dep5_paragraphs(os.path.join(root, ".reuse", "dep5"))
    tracked = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True,
                             capture_output=True).stdout.decode().split("\0")
    missing, covered, own = [], 0, 0
    for path in filter(None, tracked):
        deciding = None  # as in DEP-5, the last paragraph that matches decides
        for patterns in paragraphs:
            if any(fnmatch.fnmatchcase(path, p) for p in patterns):
                deciding = patterns
        if path == "LICENSE" or path.startswith(("LICENSES/", ".reuse/")):
            continue  # the licence texts and the annotation file itself
        if deciding is not None and deciding != ["*"]:
            covered += 1
            continue
        with open(os.path.join(root, path), "rb") as source:
            head = source.read(4096)
        if re.search(rb"SPDX-License-Identifier: *[A-Za-z0-9]", head):
            own += 1
        else:
            missing.append(path)
    for path in missing:
        print("licence lines: %s has no licence line of its own" % path)
    if missing:
        sys.exit(1)
    print("licence lines: %d files with their own, %d named by .reuse/dep5" % (own, covered))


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
    elif command == "sbom" and len(sys.argv) == 4:
        sbom(target, sys.argv[3])
    elif command == "buildinfo" and len(sys.argv) >= 5:
        buildinfo(target, sys.argv[3], sys.argv[4], sys.argv[5:])
    elif command == "check-sbom" and len(sys.argv) in (4, 5):
        check_sbom(target, sys.argv[3], sys.argv[4] if len(sys.argv) == 5 else None)
    elif command == "licence-lines" and len(sys.argv) == 3:
        licence_lines(target)
    elif command == "pe-version" and len(sys.argv) == 3:
        pe_version(target)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
