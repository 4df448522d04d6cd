#!/usr/bin/env python3
"""Checks on the built library that no compiler or linker error would catch:
the export table, the import table, the version resource, the SONAME, static
initialisers in our objects, the include order of the subsystems and, in
the DLL, that wide vector code cannot fault on Windows' 16-byte stack.

Each subcommand prints what it found and exits non-zero on a mismatch."""

import argparse
import os
import re
import subprocess
import sys

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def read_def(path):
    """{name: ordinal} from a .def file's EXPORTS section."""
    routines = {}
    in_exports = False
    with open(path, encoding="ascii") as f:
        for number, raw in enumerate(f, 1):
            line = raw.split(";", 1)[0].strip()
            if not line:
                continue
            if line.upper() == "EXPORTS":
                in_exports = True
                continue
            if not in_exports:
                continue
            m = re.fullmatch(r"([A-Za-z_][A-Za-z0-9_]*)\s+@\s*([0-9]+)", line)
            if not m:
                sys.exit(f"{path}:{number}: expected 'NAME @ordinal', got {line!r}")
            name, ordinal = m.group(1), int(m.group(2))
            if name in routines:
                sys.exit(f"{path}:{number}: {name} listed twice")
            if ordinal in routines.values():
                sys.exit(f"{path}:{number}: ordinal {ordinal} used twice")
            routines[name] = ordinal
    if not routines:
        sys.exit(f"{path}: no exports listed")
    return routines


def load_pe(path):
    try:
        import pefile
    except ImportError:
        sys.exit("python3-pefile is missing (scripts/setup.sh installs it)")
    return pefile, pefile.PE(path)


def pe_exports(args):
    expected = read_def(args.def_file)
    pefile, pe = load_pe(args.dll)
    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]:
        fail(f"machine is {pe.FILE_HEADER.Machine:#x}, not AMD64")
    if not pe.is_dll():
        fail("not a DLL")
    actual = {}
    unnamed = []
    export_dir = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if export_dir is None:
        fail("no export table")
        return
    for sym in export_dir.symbols:
        if sym.name is None:
            unnamed.append(sym.ordinal)
        else:
            actual[sym.name.decode("ascii")] = sym.ordinal
    for ordinal in unnamed:
        fail(f"export by ordinal only: @{ordinal}")
    compare_exports(expected, actual)


def compare_exports(expected, actual, with_ordinals=True):
    for name in sorted(set(expected) - set(actual)):
        fail(f"{name} is in the .def but not exported")
    for name in sorted(set(actual) - set(expected)):
        fail(f"{name} is exported but not in the .def")
    if with_ordinals:
        for name in sorted(set(expected) & set(actual)):
            if expected[name] != actual[name]:
                fail(f"{name} has ordinal {actual[name]}, the .def says {expected[name]}")
    print(f"exports checked: {', '.join(sorted(actual))}")


# Anything here ships with every Windows since 7; a mingw runtime DLL such as
# libstdc++-6.dll, libgcc_s_seh-1.dll or libwinpthread-1.dll does not.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "advapi32.dll",
               "user32.dll", "ucrtbase.dll", "bcrypt.dll", "ws2_32.dll",
               "shell32.dll", "ole32.dll"}


def pe_imports(args):
    _, pe = load_pe(args.dll)
    entries = list(getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    entries += list(getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []))
    names = [e.dll.decode("ascii") for e in entries]
    for name in names:
        low = name.lower()
        if low not in SYSTEM_DLLS and not low.startswith("api-ms-win-"):
            fail(f"imports {name}, which a plain Windows machine lacks")
    print(f"imports: {', '.join(names)}")


def pe_version(args):
    _, pe = load_pe(args.dll)
    want = tuple(int(x) for x in args.version.split("."))
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        fail("no version resource")
        return
    info = fixed[0]
    for field in ("FileVersion", "ProductVersion"):
        ms, ls = getattr(info, field + "MS"), getattr(info, field + "LS")
        got = (ms >> 16, ms & 0xFFFF, ls >> 16)
        if got != want:
            fail(f"{field} is {got}, project version is {want}")
    strings = {}
    for file_info in getattr(pe, "FileInfo", []):
        for entry in file_info:
            for table in getattr(entry, "StringTable", []):
                for k, v in table.entries.items():
                    strings[k.decode()] = v.decode()
    if strings.get("FileVersion") != args.version:
        fail(f"FileVersion string is {strings.get('FileVersion')!r}")
    print(f"version resource: {strings}")


def elf_exports(args):
    expected = read_def(args.def_file)
    out = subprocess.run([args.nm, "-D", "--defined-only", args.so],
                         check=True, capture_output=True, text=True).stdout
    actual = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) == 3:
            actual[fields[2].split("@")[0]] = None
    compare_exports(expected, actual, with_ordinals=False)
    dynamic = subprocess.run([args.objdump, "-p", args.so], check=True,
                             capture_output=True, text=True).stdout
    m = re.search(r"^\s*SONAME\s+(\S+)", dynamic, re.M)
    soname = m.group(1) if m else None
    if soname != args.soname:
        fail(f"SONAME is {soname}, expected {args.soname}")


def map_matches_def(args):
    expected = read_def(args.def_file)
    text = re.sub(r"/\*.*?\*/", "", open(args.map_file, encoding="ascii").read(), flags=re.S)
    m = re.search(r"global:(.*?)local:", text, re.S)
    if not m:
        sys.exit(f"{args.map_file}: no global:/local: sections")
    names = {n.strip() for n in m.group(1).split(";") if n.strip()}
    compare_exports(expected, dict.fromkeys(names), with_ordinals=False)
    if not re.search(r"local:\s*\*\s*;", text):
        fail("the version script does not hide everything else (local: *;)")


# Sections that run or register code at load or unload time, and thread-local
# storage. Hosts load and unload the library at will (Excel, MATLAB), so our
# objects must need neither.
FORBIDDEN_SECTIONS = (".ctors", ".dtors", ".init_array", ".fini_array",
                      ".preinit_array", ".tls", ".tbss", ".tdata", ".CRT$X")


def static_init(args):
    out = subprocess.run([args.objdump, "-h", args.archive], check=True,
                         capture_output=True, text=True).stdout
    member = None
    members = 0
    for line in out.splitlines():
        m = re.match(r"^(\S+):\s+file format", line)
        if m:
            member = m.group(1)
            members += 1
            continue
        fields = line.split()
        if len(fields) >= 2 and fields[0].isdigit():
            section = fields[1]
            if section.startswith(FORBIDDEN_SECTIONS):
                fail(f"{member}: section {section}")
    # mingw keeps thread_local in ordinary data, reached through emutls.
    symbols = subprocess.run([args.nm, "-A", args.archive], check=True,
                             capture_output=True, text=True).stdout
    for line in symbols.splitlines():
        if "__emutls_v." in line and " U " not in line:
            fail(f"thread-local variable: {line.strip()}")
    if members == 0:
        fail(f"no object files found in {args.archive}")
    print(f"{members} object files scanned")


# A folder may include headers from its own folder and from folders of lower
# rank only; same-rank siblings stay independent of each other.
LAYER_RANK = {"frame": 0, "header": 1, "names": 2, "results": 2, "probes": 2,
              "exports": 3, "run": 3, "run_exports": 4}


def layering(args):
    include = re.compile(r'^\s*#\s*include\s*"([a-z_]+)/[^"]+"', re.M)
    checked = 0
    for folder, rank in LAYER_RANK.items():
        path = os.path.join(args.src, folder)
        if not os.path.isdir(path):
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith((".h", ".cpp")):
                continue
            checked += 1
            text = open(os.path.join(path, name), encoding="utf-8").read()
            for target in include.findall(text):
                if target == folder:
                    continue
                if target not in LAYER_RANK:
                    fail(f"{folder}/{name} includes from unknown folder {target}/")
                elif LAYER_RANK[target] >= rank:
                    fail(f"{folder}/{name} includes {target}/, which may not be used from {folder}/")
    print(f"{checked} files checked")


def pe_wide_moves(args):
    """The DLL holds wide (ymm) code, and no aligned move of a wide register:
    Windows aligns the stack to 16 bytes, so such a move of a spilled value
    could fault."""
    listing = subprocess.run([args.objdump, "-d", "--no-show-raw-insn", args.dll],
                             check=True, capture_output=True, text=True).stdout
    wide = [line for line in listing.splitlines() if re.search(r"%[yz]mm[0-9]", line)]
    aligned = [line.strip() for line in wide
               if re.search(r"\bv?mov(aps|apd|dqa|dqa32|dqa64|ntdqa)\b", line)]
    print(f"{len(wide)} instructions on wide registers, {len(aligned)} aligned moves among them")
    if not wide:
        fail("no instruction on a ymm register: the wide scan is missing from the DLL")
    for line in aligned[:20]:
        fail("aligned move of a wide register: " + line)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("pe-exports"); p.add_argument("dll"); p.add_argument("def_file")
    p.set_defaults(run=pe_exports)
    p = sub.add_parser("pe-imports"); p.add_argument("dll")
    p.set_defaults(run=pe_imports)
    p = sub.add_parser("pe-version"); p.add_argument("dll"); p.add_argument("version")
    p.set_defaults(run=pe_version)
    p = sub.add_parser("elf-exports"); p.add_argument("so"); p.add_argument("def_file")
    p.add_argument("--soname", required=True)
    p.add_argument("--nm", default="nm"); p.add_argument("--objdump", default="objdump")
    p.set_defaults(run=elf_exports)
    p = sub.add_parser("map-matches-def"); p.add_argument("map_file"); p.add_argument("def_file")
    p.set_defaults(run=map_matches_def)
    p = sub.add_parser("static-init"); p.add_argument("archive")
    p.add_argument("--nm", default="nm"); p.add_argument("--objdump", default="objdump")
    p.set_defaults(run=static_init)
    p = sub.add_parser("pe-wide-moves"); p.add_argument("dll")
    p.add_argument("--objdump", default="objdump")
    p.set_defaults(run=pe_wide_moves)
    p = sub.add_parser("layering"); p.add_argument("src")
    p.set_defaults(run=layering)
    args = parser.parse_args()
    args.run(args)
    if failures:
        sys.exit(f"{len(failures)} problem(s)")


if __name__ == "__main__":
    main()
