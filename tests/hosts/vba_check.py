#!/usr/bin/env python3
"""Checks the Excel kit's declarations against the C header, since Excel
cannot run here: every routine declared once as a PtrSafe Sub of
qorvel_results.dll, its parameters in the header's order and by reference,
Long for int32 and flags, Single for floats, a one-member type holding a
fixed-length string of the header's width for a single text, a Byte array
for a list of names or labels.

    vba_check.py HEADER MODULE"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import c_header  # noqa: E402

LIBRARY = "qorvel_results.dll"
SCALARS = {"int32_t": "Long", "qorvel_flag32": "Long", "float": "Single"}

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


# Header names that are VBA keywords or functions take another name.
VBA_RENAMES = {"Array": "Values"}


def camel(snake):
    name = "".join(part.capitalize() for part in snake.split("_"))
    return VBA_RENAMES.get(name, name)


def read_module(path):
    text = open(path, encoding="ascii").read()
    text = re.sub(r" _\r?\n\s*", " ", text)  # line continuations
    code = "\n".join(line.split("'", 1)[0] for line in text.splitlines())
    types = {}
    for name, body in re.findall(r"^\s*(?:Public\s+|Private\s+)?Type\s+(\w+)\s*\n(.*?)^\s*End\s+Type",
                                 code, re.M | re.S):
        types[name] = [m for m in re.findall(r"^\s*(\w+)\s+As\s+(.+?)\s*$", body, re.M)]
    declares = re.findall(r"^\s*(?:Public\s+|Private\s+)?Declare\s+(PtrSafe\s+)?(Sub|Function)\s+(\w+)"
                          r"\s+Lib\s+\"([^\"]+)\"(?:\s+Alias\s+\"[^\"]+\")?\s*\((.*?)\)", code, re.M)
    return types, declares


def check_parameter(routine, index, c_param, vba_param, types):
    where = f"{routine}, argument {index + 1} ({c_param.name})"
    m = re.fullmatch(r"(ByRef\s+|ByVal\s+)?(\w+)\s+As\s+(\w+)", vba_param.strip())
    if not m:
        fail(f"{where}: cannot read {vba_param.strip()!r}")
        return
    passing, name, vba_type = m.groups()
    if not passing or passing.strip() != "ByRef":
        fail(f"{where}: must be written ByRef (got {vba_param.strip()!r})")
    if name != camel(c_param.name):
        fail(f"{where}: named {name}, expected {camel(c_param.name)} (argument order)")
    if c_param.c_type in SCALARS:
        if vba_type != SCALARS[c_param.c_type]:
            fail(f"{where}: {c_param.c_type} needs As {SCALARS[c_param.c_type]}, not As {vba_type}")
    elif c_param.c_type == "char" and c_param.is_list:
        if vba_type != "Byte":
            fail(f"{where}: a list of {c_param.width}-character texts is passed as a Byte array,"
                 f" not As {vba_type}")
    elif c_param.c_type == "char":
        members = types.get(vba_type)
        want = f"String * {c_param.width}"
        if members is None:
            fail(f"{where}: text of {c_param.width} characters needs a type holding {want}, got {vba_type}")
        elif len(members) != 1 or re.sub(r"\s+", " ", members[0][1]) != want:
            fail(f"{where}: type {vba_type} holds {members}, expected one member As {want}")
    else:
        fail(f"{where}: no VBA type known for {c_param.c_type}")


def main():
    header, module = sys.argv[1:3]
    routines = {r.name: r for r in c_header.read_routines(header)}
    raw = open(module, "rb").read()
    if raw.count(b"\n") != raw.count(b"\r\n"):
        fail("the module must end its lines in CR LF, or the VBA editor will not import it")
    types, declares = read_module(module)
    for ptrsafe, _, name, _, _ in declares:
        if not ptrsafe:
            fail(f"{name}: 64-bit Office needs Declare PtrSafe")
    ours = [d for d in declares if d[3].lower() == LIBRARY]
    seen = set()
    for _, kind, name, _, parameter_text in ours:
        if name in seen:
            fail(f"{name} is declared twice")
        seen.add(name)
        routine = routines.get(name)
        if routine is None:
            fail(f"{name} is declared but the header has no such routine")
            continue
        if kind != "Sub":
            fail(f"{name}: the routines return nothing; declare a Sub, not a {kind}")
        vba_params = [p for p in parameter_text.split(",") if p.strip()]
        if len(vba_params) != len(routine.parameters):
            fail(f"{name}: {len(vba_params)} arguments declared, the header has {len(routine.parameters)}")
        for index, (c_param, vba_param) in enumerate(zip(routine.parameters, vba_params)):
            check_parameter(name, index, c_param, vba_param, types)
    for name in sorted(set(routines) - seen):
        fail(f"{name} is not declared")
    if failures:
        sys.exit(f"{len(failures)} problem(s)")
    print(f"{len(seen)} declarations match the header")


if __name__ == "__main__":
    main()
