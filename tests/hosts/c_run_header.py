"""The functions and structs of include/qorvel_run.h as data, for checking
host declarations (VBA, MATLAB) against the header: each function's return
type and parameters, each struct's members with their sizes and offsets on
a 64-bit target, and the names a .def file exports."""

import re
from dataclasses import dataclass, field

# Size in bytes and kind of each scalar type on 64-bit Windows and Linux.
SCALARS = {
    "int32_t": (4, "int32"), "uint32_t": (4, "int32"), "float": (4, "float32"),
    "int64_t": (8, "int64"), "uint64_t": (8, "int64"), "size_t": (8, "int64"),
    "double": (8, "float64"), "char": (1, "char"),
}
POINTER = (8, "pointer")


@dataclass
class CType:
    base: str            # int32_t, char, qorvel_run_error, qorvel_run, void ...
    pointers: int = 0    # 1 for T *, 2 for T **
    const: bool = False

    def __str__(self):
        return (("const " if self.const else "") + self.base + " " + "*" * self.pointers).strip()


@dataclass
class Parameter:
    name: str
    type: CType


@dataclass
class Function:
    name: str
    returns: CType
    parameters: list


@dataclass
class Member:
    name: str
    type: CType
    count: int           # array elements, 1 for a scalar
    offset: int = 0
    size: int = 0        # of one element
    kind: str = ""


@dataclass
class Struct:
    name: str
    members: list = field(default_factory=list)
    size: int = 0


def parse_type(text):
    text = text.strip()
    const = bool(re.match(r"const\b", text))
    text = re.sub(r"\bconst\b", "", text)
    pointers = text.count("*")
    return CType(text.replace("*", "").strip(), pointers, const)


def parse_declaration(text):
    """'const char *path' -> ('path', CType('char', 1, True))."""
    m = re.fullmatch(r"\s*(.*?)(\w+)\s*", text, re.S)
    if not m:
        raise ValueError(f"cannot read {text!r}")
    return m.group(2), parse_type(m.group(1))


def _strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def read_header(path):
    """(functions by name, structs by name) of the header at path."""
    text = _strip_comments(open(path, encoding="utf-8").read())
    defines = {name: int(value) for name, value in re.findall(r"#define\s+(\w+)\s+(\d+)\b", text)}
    functions = {}
    for returns, name, parameters in re.findall(
            r"QORVEL_RUN_API\s+([^;{}()]*?)\s*\b(qorvel_run_\w+)\s*\(([^)]*)\)\s*QORVEL_RUN_NOEXCEPT\s*;",
            text, re.S):
        parsed = []
        if parameters.strip() != "void":
            for declaration in parameters.split(","):
                parsed.append(Parameter(*parse_declaration(declaration)))
        functions[name] = Function(name, parse_type(returns), parsed)
    structs = {}
    for name, body in re.findall(r"typedef\s+struct\s+(\w+)\s*\{(.*?)\}\s*\w+\s*;", text, re.S):
        struct = Struct(name)
        offset, alignment = 0, 1
        for line in body.split(";"):
            if not line.strip():
                continue
            m = re.fullmatch(r"\s*(.*?)\s*\[\s*(\w+)\s*\]\s*", line, re.S)
            count = 1
            if m:
                line = m.group(1)
                count = int(defines.get(m.group(2), m.group(2)))
            member_name, ctype = parse_declaration(line)
            size, kind = POINTER if ctype.pointers else SCALARS[ctype.base]
            offset = (offset + size - 1) // size * size
            struct.members.append(Member(member_name, ctype, count, offset, size, kind))
            offset += size * count
            alignment = max(alignment, size)
        struct.size = (offset + alignment - 1) // alignment * alignment
        structs[name] = struct
    if not functions:
        raise ValueError(f"{path}: no qorvel_run functions found")
    return functions, structs


def read_exports(def_path):
    """Names exported by a .def file."""
    names = set()
    exporting = False
    for line in open(def_path, encoding="utf-8"):
        line = line.split(";", 1)[0].strip()
        if not line:
            continue
        if line.upper() == "EXPORTS":
            exporting = True
        elif exporting:
            names.add(line.split()[0])
    return names
