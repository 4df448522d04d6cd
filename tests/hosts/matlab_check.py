#!/usr/bin/env python3
"""Checks the MATLAB kit without MATLAB:

1. the headers, preprocessed as MATLAB's loader does with MSVC (_WIN32,
   _WIN64, _MSC_VER defined; C, not C++), are plain C: no C++ left (extern
   "C", noexcept), no GCC extension, only the MSVC keywords __declspec(
   dllimport) and __stdcall, and they compile as strict C99 once those are
   taken away;
2. every calllib call in the kit (class folders and private folders too)
   names a function of the header its library was loaded with
   (qorvel_results.h for the eleven routines, qorvel_run.h for run
   handles), passes the number of arguments the header declares, and asks
   for no more outputs than calllib gives (the return value, then each
   pointer argument);
3. together the wrappers call all eleven routines.

    matlab_check.py --cc CC --header H [--header H2] --kit DIR"""

import argparse
import glob
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import c_header  # noqa: E402
import c_run_header  # noqa: E402

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


# What <stdint.h> and <stddef.h> give under MSVC, so that only our own text
# is left to inspect.
STUB_HEADERS = {
    "stdint.h": "typedef signed char int8_t; typedef short int16_t; typedef int int32_t;\n"
                "typedef long long int64_t; typedef unsigned char uint8_t;\n"
                "typedef unsigned short uint16_t; typedef unsigned int uint32_t;\n"
                "typedef unsigned long long uint64_t;\n",
    "stddef.h": "typedef unsigned long long size_t;\n#define NULL ((void *)0)\n",
}
MSVC_MACROS = ["-D_WIN32=1", "-D_WIN64=1", "-D_M_X64=100", "-D_M_AMD64=100", "-D_MSC_VER=1930",
               "-D_MSC_FULL_VER=193000000", "-D_INTEGRAL_MAX_BITS=64"]
ALLOWED_RESERVED = {"__declspec", "__stdcall", "__cdecl"}
FORBIDDEN = [(r'extern\s*"C"', 'extern "C"'), (r"\bnoexcept\b", "noexcept"),
             (r"\b__attribute__\b", "__attribute__"), (r"::", "::"),
             (r"\b(namespace|template|class|typename|constexpr|nullptr)\b", "a C++ keyword"),
             (r"__declspec\s*\(\s*dllexport\s*\)", "__declspec(dllexport)"),
             (r"\bQORVEL_\w*(API|CALL|NOEXCEPT)\b", "an unexpanded QORVEL_ macro")]


def preprocess(cc, header, stub_dir):
    result = subprocess.run([cc, "-E", "-P", "-undef", "-nostdinc", "-I", stub_dir, "-x", "c",
                             "-std=c99"] + MSVC_MACROS + [header],
                            capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"{header}: the preprocessor failed: {result.stderr}")
        return ""
    return result.stdout


def check_header(cc, header, stub_dir):
    name = os.path.basename(header)
    text = preprocess(cc, header, stub_dir)
    if not text:
        return
    for pattern, what in FORBIDDEN:
        for m in re.finditer(pattern, text):
            fail(f"{name}: {what} left after preprocessing for MSVC: ...{text[max(0, m.start() - 40):m.end() + 40]!r}...")
    for word in sorted(set(re.findall(r"\b__\w+|\b_[A-Z]\w*", text))):
        if word not in ALLOWED_RESERVED:
            fail(f"{name}: compiler-specific name {word} left after preprocessing for MSVC")
    # Strict C99 once the MSVC keywords are gone.
    result = subprocess.run([cc, "-fsyntax-only", "-std=c99", "-pedantic-errors", "-Wall", "-Werror",
                             "-D__declspec(x)=", "-D__stdcall=", "-D__cdecl=", "-x", "c", "-"],
                            input=text, capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"{name}: not strict C99 after preprocessing for MSVC:\n{result.stderr}")
    else:
        print(f"{name}: strict C99 for MATLAB's loader ({len(text.splitlines())} lines after preprocessing)")


def split_arguments(text):
    """Top-level comma-separated pieces of text, MATLAB quoting respected."""
    pieces, depth, current, quoted, previous = [], 0, "", False, ""
    for ch in text:
        if quoted:
            current += ch
            quoted = ch != "'"
            continue
        if ch == "'" and (previous in "([{,=" or previous == ""):
            quoted = True
        elif ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        elif ch == "," and depth == 0:
            pieces.append(current.strip())
            current, previous = "", ","
            continue
        current += ch
        if not ch.isspace():
            previous = ch
    if current.strip():
        pieces.append(current.strip())
    return pieces


def calllib_calls(path):
    """(lhs count or None, library, routine, arguments) per calllib call."""
    code = open(path, encoding="utf-8").read()
    code = re.sub(r"\.\.\.[^\n]*\n", " ", code)                     # continuations
    code = "\n".join(re.sub(r"%.*", "", line) for line in code.splitlines())
    calls = []
    for m in re.finditer(r"(?:(\[[^\]]*\]|\w+)\s*=\s*)?calllib\s*\(", code):
        depth, end = 1, m.end()
        while depth and end < len(code):
            depth += {"(": 1, ")": -1}.get(code[end], 0)
            end += 1
        arguments = split_arguments(code[m.end():end - 1])
        lhs = m.group(1)
        count = None if lhs is None else (len(split_arguments(lhs[1:-1])) if lhs.startswith("[") else 1)
        calls.append((count, arguments[0].strip("'"), arguments[1].strip("'"), arguments[2:]))
    return calls


def declarations(headers):
    """Per library name: {function: (arguments, most outputs calllib gives)}."""
    libraries = {}
    for header in headers:
        name = os.path.splitext(os.path.basename(header))[0]
        if name == "qorvel_run":
            functions, _ = c_run_header.read_header(header)
            libraries[name] = {
                f.name: (len(f.parameters),
                         (f.returns.base != "void" or f.returns.pointers > 0)
                         + sum(p.type.pointers > 0 for p in f.parameters))
                for f in functions.values()}
        else:
            # The eleven routines return nothing and take every argument by address.
            libraries[name] = {r.name: (len(r.parameters), len(r.parameters))
                               for r in c_header.read_routines(header)}
    return libraries


def check_wrappers(kit, libraries):
    called = set()
    files = sorted(glob.glob(os.path.join(kit, "**", "*.m"), recursive=True))
    loader = "\n".join(open(f, encoding="utf-8").read() for f in files)
    aliases = set(re.findall(r"loadlibrary\([^;]*'alias',\s*'(\w+)'", loader))
    if not aliases:
        fail("no loadlibrary(..., 'alias', NAME) in the kit")
        return
    for alias in sorted(aliases - set(libraries)):
        fail(f"the kit loads {alias!r}, for which no header was given")
    for path in files:
        for lhs, library, routine, arguments in calllib_calls(path):
            where = f"{os.path.relpath(path, kit)}: {routine}"
            if library not in aliases:
                fail(f"{where}: calls library {library!r}, loaded as {sorted(aliases)}")
                continue
            routines = libraries.get(library, {})
            if routine not in routines:
                fail(f"{where}: no such function in {library}.h")
                continue
            called.add((library, routine))
            declared, outputs = routines[routine]
            if len(arguments) != declared:
                fail(f"{where}: {len(arguments)} arguments, the header declares {declared}")
            if lhs is not None and lhs > outputs:
                fail(f"{where}: asks for {lhs} outputs, calllib gives at most {outputs}")
            print(f"{where}: {len(arguments)} arguments")
    for routine in sorted(libraries.get("qorvel_results", {})):
        if ("qorvel_results", routine) not in called:
            fail(f"no wrapper calls {routine}")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cc", default="gcc")
    parser.add_argument("--header", action="append", required=True)
    parser.add_argument("--kit", required=True)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as stub_dir:
        for name, content in STUB_HEADERS.items():
            with open(os.path.join(stub_dir, name), "w") as f:
                f.write(content)
        for header in args.header:
            check_header(args.cc, header, stub_dir)
    check_wrappers(args.kit, declarations(args.header))
    if failures:
        sys.exit(f"{len(failures)} problem(s)")
    print("MATLAB kit: OK")


if __name__ == "__main__":
    main()
