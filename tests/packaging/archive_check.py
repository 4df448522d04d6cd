#!/usr/bin/env python3
"""Checks a release archive: its name, that it holds both libraries (with
import libraries and .def files on Windows, SONAME links on Linux), the
headers, the host kits and HOSTS.md under one top folder, nothing from the
build or the tests, and DLLs that import only system DLLs.

    archive_check.py --config CPACK_CONFIG ARCHIVE...
    archive_check.py --config CPACK_CONFIG --make CPACK OUT_DIR

The version and the libraries to expect come from the CPack configuration
of the build that made the archive. --make first runs cpack into OUT_DIR
and checks what it made (the release command's own path)."""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tarfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "abi"))

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


KITS = ["fortran/qorvel_results.f90", "fortran/qorvel_example.f90",
        "vba/QorvelResults.bas", "matlab/qorvel_load.m"]
# The kits over run handles, shipped when the run library is.
RUN_KITS = ["fortran/qorvel_runs.f90", "fortran/qorvel_run_example.f90", "vba/QorvelRun.bas",
            "matlab/qorvel_open.m", "matlab/qorvel_run_load.m",
            "matlab/@qorvel_run_handle/qorvel_run_handle.m",
            "matlab/@qorvel_run_handle/private/read_values.m"]


def expected_members(windows, libraries, version, viewer=None):
    """Paths below the top folder that must be there."""
    major = version.split(".")[0]
    hosts = "hosts" if windows else "share/qorvel_results/hosts"
    doc = "HOSTS.md" if windows else "share/doc/qorvel_results/HOSTS.md"
    members = {doc, "include/qorvel_results.h",
               "lib/cmake/qorvel_results/qorvel_results-config.cmake"}
    members |= {f"{hosts}/{kit}" for kit in KITS}
    for name in libraries:
        members.add(f"lib/pkgconfig/{name}.pc")
        if windows:
            members |= {f"bin/{name}.dll", f"lib/lib{name}.dll.a", f"lib/{name}.def"}
        else:
            members |= {f"lib/lib{name}.so.{version}", f"lib/lib{name}.so.{major}",
                        f"lib/lib{name}.so"}
    if "qorvel_run" in libraries:
        members.add("include/qorvel_run.h")
        members |= {f"{hosts}/{kit}" for kit in RUN_KITS}
    if viewer:
        members.add(viewer if windows else f"share/doc/qorvel_results/{viewer}")
    return members


# Anything the archive may hold, by top folder; a test program or a
# GoogleTest header would fall outside.
ALLOWED = re.compile(r"^(HOSTS\.md|bin/[^/]+\.dll|include/qorvel_[a-z_]+\.h|"
                     r"lib/(lib)?qorvel_[a-z_.0-9]+|lib/cmake/qorvel_results/[^/]+\.cmake|"
                     r"lib/pkgconfig/qorvel_[a-z_]+\.pc|(share/qorvel_results/)?hosts/.+|"
                     r"share/doc/qorvel_results/HOSTS\.md|(share/doc/qorvel_results/)?qorvel-viewer\.html)$")


def list_archive(path):
    """{member path: (is_link, link target, bytes or None)}"""
    entries = {}
    if path.endswith(".zip"):
        with zipfile.ZipFile(path) as z:
            for info in z.infolist():
                if not info.is_dir():
                    entries[info.filename] = (False, None, z.read(info))
    else:
        with tarfile.open(path, "r:gz") as t:
            for info in t.getmembers():
                if info.issym():
                    entries[info.name] = (True, info.linkname, None)
                elif info.isfile():
                    entries[info.name] = (False, None, t.extractfile(info).read())
    return entries


def check_archive(path, version, libraries, viewer=None):
    name = os.path.basename(path)
    m = re.fullmatch(r"qorvel_results-(.+)-(windows-x64\.zip|linux-x86_64\.tar\.gz)", name)
    if not m:
        fail(f"{name}: not named qorvel_results-<version>-windows-x64.zip or -linux-x86_64.tar.gz")
        return
    if m.group(1) != version:
        fail(f"{name}: version {m.group(1)}, the project is {version}")
    windows = name.endswith(".zip")
    top = name[:-len(".zip")] if windows else name[:-len(".tar.gz")]
    entries = list_archive(path)
    print(f"{name}: {len(entries)} files")
    inside = {}
    for member, entry in entries.items():
        if not member.startswith(top + "/"):
            fail(f"{name}: {member} lies outside the top folder {top}/")
            continue
        inside[member[len(top) + 1:]] = entry
    for member in sorted(expected_members(windows, libraries, version, viewer) - set(inside)):
        fail(f"{name}: {member} is missing")
    for member in sorted(inside):
        if not ALLOWED.match(member):
            fail(f"{name}: {member} should not ship")
    if windows:
        import abi_check
        for member, (_, _, data) in sorted(inside.items()):
            if member.endswith(".dll"):
                check_dll(name, member, data, version, abi_check)
    else:
        major = version.split(".")[0]
        for library in libraries:
            for link, target in ((f"lib/lib{library}.so", f"lib{library}.so.{major}"),
                                 (f"lib/lib{library}.so.{major}", f"lib{library}.so.{version}")):
                is_link, points_at, _ = inside.get(link, (False, None, None))
                if link in inside and (not is_link or points_at != target):
                    fail(f"{name}: {link} should be a link to {target}")


def check_dll(archive, member, data, version, abi_check):
    import pefile
    pe = pefile.PE(data=data)
    imports = [e.dll.decode("ascii") for e in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    imports += [e.dll.decode("ascii") for e in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
    for dll in imports:
        if dll.lower() not in abi_check.SYSTEM_DLLS and not dll.lower().startswith("api-ms-win-"):
            fail(f"{archive}: {member} imports {dll}, which a plain Windows machine lacks")
    print(f"{member}: imports {', '.join(imports)}")


def read_cpack_config(path):
    text = open(path, encoding="utf-8").read()
    values = dict(re.findall(r'^set\((CPACK_\w+) "([^"]*)"\)', text, re.M))
    return (values["CPACK_PACKAGE_VERSION"], values["CPACK_QORVEL_LIBRARIES"].split(";"),
            values.get("CPACK_QORVEL_VIEWER_PAGE"))


def make(cpack, config, out_dir):
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    result = subprocess.run([cpack, "--config", config, "-B", out_dir],
                            capture_output=True, text=True, timeout=600)
    sys.stdout.write(result.stdout + result.stderr)
    if result.returncode != 0:
        sys.exit(f"FAIL: cpack exited with {result.returncode}")
    made = sorted(glob.glob(os.path.join(out_dir, "*.zip")) +
                  glob.glob(os.path.join(out_dir, "*.tar.gz")))
    if len(made) != 1:
        sys.exit(f"FAIL: cpack made {made}, expected one archive")
    return made


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("archives", nargs="*")
    parser.add_argument("--config", required=True, metavar="CPACK_CONFIG")
    parser.add_argument("--make", nargs=2, metavar=("CPACK", "OUT_DIR"))
    args = parser.parse_args()
    version, libraries, viewer = read_cpack_config(args.config)
    archives = list(args.archives)
    if args.make:
        archives += make(args.make[0], args.config, args.make[1])
    if not archives:
        parser.error("no archive given")
    print(f"expecting version {version} and {', '.join(libraries)}")
    for path in archives:
        check_archive(path, version, libraries, viewer)
    if failures:
        sys.exit(f"{len(failures)} problem(s)")
    print("archives: OK")


if __name__ == "__main__":
    main()
