#!/usr/bin/env python3
"""Checks that everything carrying a version number carries the one set by
project() in the top CMakeLists.txt: the headers' version macros, the
libraries (DLL version resources; SONAMEs and file names), the release
archive name, and the Python package when python/ exists.

    version_check.py --version V --source-dir S --cpack-config C
                     --headers H... --libraries L... [--objdump O]"""

import argparse
import glob
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "abi"))

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def agree(what, got, want):
    if got != want:
        fail(f"{what} says {got}, project() says {want}")
    else:
        print(f"{what}: {got}")


def check_header(path, version):
    text = open(path, encoding="ascii").read()
    found = dict(re.findall(r"#\s*define\s+QORVEL_\w*VERSION_(MAJOR|MINOR|PATCH)\s+(\d+)", text))
    if len(found) != 3:
        fail(f"{os.path.basename(path)}: expected _VERSION_MAJOR, _MINOR and _PATCH macros")
        return
    agree(os.path.basename(path), f"{found['MAJOR']}.{found['MINOR']}.{found['PATCH']}", version)


def check_dll(path, version):
    import pefile
    pe = pefile.PE(path)
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        fail(f"{os.path.basename(path)} has no version resource")
        return
    ms, ls = fixed[0].FileVersionMS, fixed[0].FileVersionLS
    agree(f"{os.path.basename(path)} FileVersion", f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}", version)
    ms, ls = fixed[0].ProductVersionMS, fixed[0].ProductVersionLS
    agree(f"{os.path.basename(path)} ProductVersion", f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}", version)


def check_so(path, version, objdump):
    name = os.path.basename(path)
    stem = name.split(".so")[0]
    agree(f"{stem} file name", name, f"{stem}.so.{version}")
    out = subprocess.run([objdump, "-p", path], check=True, capture_output=True, text=True).stdout
    m = re.search(r"^\s*SONAME\s+(\S+)", out, re.M)
    agree(f"{stem} SONAME", m.group(1) if m else None, f"{stem}.so.{version.split('.')[0]}")
    # A library that reports its version at run time must report this one.
    import ctypes
    library = ctypes.CDLL(os.path.abspath(path))
    if hasattr(library, "qorvel_run_version"):
        library.qorvel_run_version.restype = ctypes.c_char_p
        agree(f"{stem} qorvel_run_version()", library.qorvel_run_version().decode(), version)


def check_cpack(path, version):
    text = open(path, encoding="utf-8").read()
    m = re.search(r'set\(CPACK_PACKAGE_FILE_NAME "([^"]+)"\)', text)
    name = m.group(1) if m else ""
    m = re.fullmatch(r"qorvel_results-(.+)-(windows-x64|linux-x86_64)", name)
    agree("release archive name", m.group(1) if m else name, version)


def python_versions(python_dir):
    """[(where, version)]: a static version in pyproject.toml, what setup.py
    puts on the wheel, and what the package reports when imported from the
    source tree."""
    found = []
    pyproject = os.path.join(python_dir, "pyproject.toml")
    if os.path.exists(pyproject):
        m = re.search(r'^\s*version\s*=\s*"([^"]+)"', open(pyproject, encoding="utf-8").read(), re.M)
        if m:
            found.append(("pyproject.toml", m.group(1)))
    if os.path.exists(os.path.join(python_dir, "setup.py")):
        result = subprocess.run([sys.executable, "setup.py", "--version"], cwd=python_dir,
                                capture_output=True, text=True, timeout=120)
        lines = result.stdout.split()
        found.append(("setup.py --version", lines[-1] if result.returncode == 0 and lines
                      else f"nothing (exit {result.returncode}: {result.stderr.strip()[-300:]})"))
    for init in sorted(glob.glob(os.path.join(python_dir, "src", "*", "__init__.py"))):
        package = os.path.basename(os.path.dirname(init))
        result = subprocess.run([sys.executable, "-c", f"import {package}; print({package}.__version__)"],
                                env=dict(os.environ, PYTHONPATH=os.path.join(python_dir, "src"),
                                         PYTHONDONTWRITEBYTECODE="1"),
                                capture_output=True, text=True, timeout=120)
        found.append((f"{package}.__version__", result.stdout.strip() if result.returncode == 0
                      else f"nothing (exit {result.returncode}: {result.stderr.strip()[-300:]})"))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--cpack-config", required=True)
    parser.add_argument("--headers", nargs="+", required=True)
    parser.add_argument("--libraries", nargs="+", required=True)
    parser.add_argument("--objdump", default="objdump")
    args = parser.parse_args()

    for header in args.headers:
        check_header(header, args.version)
    for library in args.libraries:
        if library.lower().endswith(".dll"):
            check_dll(library, args.version)
        else:
            check_so(library, args.version, args.objdump)
    check_cpack(args.cpack_config, args.version)
    python_dir = os.path.join(args.source_dir, "python")
    if os.path.isdir(python_dir):
        found = python_versions(python_dir)
        if not found:
            fail("python/ exists but no package version was found in it")
        for where, got in found:
            agree(f"Python package ({where})", got, args.version)
    else:
        print("no python/ folder: the Python package is not checked")
    if failures:
        sys.exit(f"{len(failures)} problem(s)")
    print("versions agree")


if __name__ == "__main__":
    main()
