#!/usr/bin/env python3
"""Checks the Excel kit's declarations against the C headers, since Excel
cannot run here.

The eleven routines' module: every routine declared once as a PtrSafe Sub
of qorvel_results.dll, its parameters in the header's order and by
reference, Long for int32 and flags, Single for floats, a one-member type
holding a fixed-length string of the header's width for a single text, a
Byte array for a list of names or labels.

The run-handle module (--run): every Declare of qorvel_run.dll names a
function the DLL exports, with the header's parameters in order, each
passed the way its C type needs at the width 64-bit Office gives it
(handles LongPtr, size_t LongPtr, int64_t LongLong, structs as types laid
out byte for byte as the header's); and every worksheet function (QORVEL_*)
turns any failure into the cell text "#QORVEL: <message>".

    vba_check.py HEADER MODULE [--run RUN_HEADER DEF_FILE RUN_MODULE]"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import c_header  # noqa: E402
import c_run_header  # noqa: E402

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


def check_classic(header, module):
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
    print(f"{module}: {len(seen)} declarations checked against {os.path.basename(header)}")


# --- the run-handle module ------------------------------------------------------

# VBA types by what they hold on 64-bit Office: (kind, bytes).
VBA_WIDTHS = {"Byte": ("char", 1), "Long": ("int32", 4), "Single": ("float32", 4),
              "Double": ("float64", 8), "LongLong": ("int64", 8), "LongPtr": ("pointer", 8)}
# A C scalar passed by value, and the VBA types that carry it.
BY_VALUE = {"int32": {"Long"}, "float32": {"Single"}, "float64": {"Double"},
            "int64": {"LongLong", "LongPtr"}}


def vba_type_layout(members):
    """(offsets, size) of a VBA user type's members: natural alignment, as
    64-bit VBA lays them out."""
    layout, offset, alignment = [], 0, 1
    for declared_name, vba in members:
        m = re.fullmatch(r"(\w+)(?:\((?:(\d+)\s+To\s+)?(\d+)\))?", declared_name)
        if not m:
            return None, f"cannot read member {declared_name}"
        member, low, high = m.groups()
        if vba not in VBA_WIDTHS:
            return None, f"member {member} As {vba} has no fixed width"
        kind, size = VBA_WIDTHS[vba]
        count = int(high) - int(low or 0) + 1 if high else 1
        offset = (offset + size - 1) // size * size
        layout.append((member, kind, offset, size, count))
        offset += size * count
        alignment = max(alignment, size)
    return layout, (offset + alignment - 1) // alignment * alignment


def read_type_members(code):
    """Member declarations of each user type, with array bounds kept."""
    types = {}
    for name, body in re.findall(r"^\s*(?:Public\s+|Private\s+)?Type\s+(\w+)\s*\n(.*?)^\s*End\s+Type",
                                 code, re.M | re.S):
        types[name] = re.findall(r"^\s*(\w+(?:\([^)]*\))?)\s+As\s+(\w+)\s*$", body, re.M)
    return types


def check_struct(where, struct, vba_name, types):
    members = types.get(vba_name)
    if members is None:
        fail(f"{where}: {struct.name} needs a user type laid out as the header's, not As {vba_name}")
        return
    layout, size = vba_type_layout(members)
    if layout is None:
        fail(f"{where}: type {vba_name}: {size}")
        return
    c_layout = [(m.kind, m.offset, m.size, m.count) for m in struct.members]
    vba_layout = [(kind, offset, width, count) for _, kind, offset, width, count in layout]
    if vba_layout != c_layout or size != struct.size:
        fail(f"{where}: type {vba_name} is laid out as {vba_layout} ({size} bytes); "
             f"{struct.name} is {c_layout} ({struct.size} bytes)")


def check_run_parameter(where, parameter, vba_text, structs, types):
    m = re.fullmatch(r"(ByRef\s+|ByVal\s+)?(\w+)(\(\))?\s+As\s+(\w+)", vba_text.strip())
    if not m:
        fail(f"{where}: cannot read {vba_text.strip()!r}")
        return
    passing, _, is_array, vba = m.groups()
    by_value = (passing or "ByRef").strip() == "ByVal"
    ctype = parameter.type
    if is_array:
        fail(f"{where}: pass an array's first element ByRef, not the array")
        return
    if ctype.pointers == 0:
        kind = c_run_header.SCALARS[ctype.base][1]
        if not by_value or vba not in BY_VALUE[kind]:
            fail(f"{where}: {ctype} is passed ByVal As {' or '.join(sorted(BY_VALUE[kind]))}, "
                 f"not {vba_text.strip()!r}")
        return
    if by_value:
        # Any pointer may go as an address the caller computed (VarPtr, StrPtr).
        if vba != "LongPtr":
            fail(f"{where}: {ctype} passed ByVal must be As LongPtr, not As {vba}")
        return
    if ctype.base == "qorvel_run":
        if ctype.pointers != 2 or vba != "LongPtr":
            fail(f"{where}: a handle ({ctype}) is passed ByVal As LongPtr, and its address ByRef As LongPtr")
        return
    if ctype.pointers != 1:
        fail(f"{where}: {ctype} has no ByRef form")
    elif ctype.base in structs:
        check_struct(where, structs[ctype.base], vba, types)
    elif ctype.base == "char":
        if vba != "Byte":
            fail(f"{where}: UTF-8 text ({ctype}) goes as a Byte array's first element, not As {vba} "
                 f"(VBA would pass a String in the ANSI code page)")
    else:
        size, kind = c_run_header.SCALARS[ctype.base]
        if VBA_WIDTHS.get(vba) != (kind, size) and not (kind == "int64" and vba == "LongPtr"):
            fail(f"{where}: {ctype} points to {size} bytes of {kind}; As {vba} does not")


def check_run_return(where, function, kind, vba_return):
    ctype = function.returns
    if ctype.base == "void" and ctype.pointers == 0:
        if kind != "Sub":
            fail(f"{where}: returns nothing; declare a Sub")
        return
    if kind != "Function":
        fail(f"{where}: returns {ctype}; declare a Function")
        return
    want = {"LongPtr"} if ctype.pointers else BY_VALUE[c_run_header.SCALARS[ctype.base][1]]
    if vba_return not in want:
        fail(f"{where}: returns {ctype}, declared As {vba_return}")


def check_error_paths(code, module):
    """Every QORVEL_* function hands a failure to the cell as text: its first
    statement sets a handler, the handler's one statement returns
    ErrorCell(Err.Description), nothing in between switches the handler
    off, and ErrorCell prefixes "#QORVEL: "."""
    cell = re.search(r"Function\s+ErrorCell\s*\(\s*ByVal\s+(\w+)\s+As\s+String\s*\)\s+As\s+String\s*\n"
                     r"\s*ErrorCell\s*=\s*\"#QORVEL: \"\s*&\s*(\w+)\s*\n\s*End\s+Function", code)
    if not cell or cell.group(1) != cell.group(2):
        fail(f"{module}: no ErrorCell(Message) returning \"#QORVEL: \" & Message")
    functions = re.findall(r"^Public\s+Function\s+(\w+)\s*\(.*?\)\s*As\s+(\w+)\s*\n(.*?)^End\s+Function",
                           code, re.M | re.S)
    sheet_functions = [f for f in functions if f[0].startswith("QORVEL_")]
    if not sheet_functions:
        fail(f"{module}: no worksheet function QORVEL_*")
    for name, returns, body in sheet_functions:
        statements = [line.strip() for line in body.splitlines() if line.strip()]
        if returns != "Variant":
            fail(f"{name}: returns {returns}; a Variant holds both the array and the error text")
        if not statements or not re.fullmatch(r"On\s+Error\s+GoTo\s+(\w+)", statements[0]):
            fail(f"{name}: the first statement must be On Error GoTo <label>")
            continue
        label = statements[0].split()[-1]
        if f"{label}:" not in statements:
            fail(f"{name}: no label {label}")
            continue
        at = statements.index(f"{label}:")
        handler = statements[at + 1:]
        if statements[at - 1] != "Exit Function":
            fail(f"{name}: the success path runs into the handler (no Exit Function before {label}:)")
        if handler != [f"{name} = ErrorCell(Err.Description)"]:
            fail(f"{name}: the handler must be only {name} = ErrorCell(Err.Description), not {handler}")
        for statement in statements[1:at]:
            if re.match(r"On\s+Error\b", statement) or re.match(r"Resume\b", statement):
                fail(f"{name}: {statement!r} switches the error handler off")
    # A failure raised anywhere in the module must carry words for the cell.
    for m in re.finditer(r"Err\.Raise\s+([^\n]*)", code):
        arguments = [a.strip() for a in m.group(1).split(",")]
        if len(arguments) < 3 or not arguments[2]:
            fail(f"{module}: Err.Raise without a description: {m.group(0)!r}")
    return [name for name, _, _ in sheet_functions]


def check_run_module(header, def_file, module):
    functions, structs = c_run_header.read_header(header)
    exported = c_run_header.read_exports(def_file)
    raw = open(module, "rb").read()
    if raw.count(b"\n") != raw.count(b"\r\n"):
        fail(f"{module}: lines must end in CR LF, or the VBA editor will not import it")
    text = re.sub(r" _\r?\n\s*", " ", raw.decode("ascii").replace("\r\n", "\n"))
    code = "\n".join(line.split("'", 1)[0].rstrip() for line in text.splitlines())
    types = read_type_members(code)
    declares = re.findall(r"^\s*(?:Public\s+|Private\s+)?Declare\s+(PtrSafe\s+)?(Sub|Function)\s+(\w+)"
                          r"\s+Lib\s+\"([^\"]+)\"(?:\s+Alias\s+\"([^\"]+)\")?\s*\((.*?)\)(?:\s+As\s+(\w+))?",
                          code, re.M)
    checked = 0
    for ptrsafe, kind, name, library, alias, parameter_text, returns in declares:
        if not ptrsafe:
            fail(f"{name}: 64-bit Office needs Declare PtrSafe")
        if library.lower() != "qorvel_run.dll":
            continue
        checked += 1
        symbol = alias or name
        if symbol not in exported:
            fail(f"{name}: qorvel_run.dll exports no {symbol}")
        function = functions.get(symbol)
        if function is None:
            fail(f"{name}: qorvel_run.h declares no {symbol}")
            continue
        check_run_return(name, function, kind, returns)
        vba_parameters = [p for p in parameter_text.split(",") if p.strip()]
        if len(vba_parameters) != len(function.parameters):
            fail(f"{name}: {len(vba_parameters)} arguments declared, the header has {len(function.parameters)}")
            continue
        for parameter, vba_text in zip(function.parameters, vba_parameters):
            check_run_parameter(f"{name}, {parameter.name}", parameter, vba_text, structs, types)
    if not checked:
        fail(f"{module}: no Declare of qorvel_run.dll")
    sheet_functions = check_error_paths(code, module)
    print(f"{module}: {checked} declarations checked against {os.path.basename(header)}; "
          f"error text checked in {', '.join(sheet_functions)}")


def main():
    arguments = sys.argv[1:]
    run = None
    if "--run" in arguments:
        at = arguments.index("--run")
        run, arguments = arguments[at + 1:at + 4], arguments[:at]
    check_classic(*arguments)
    if run:
        check_run_module(*run)
    if failures:
        sys.exit(f"{len(failures)} problem(s)")


if __name__ == "__main__":
    main()
