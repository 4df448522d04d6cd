"""The routines of include/qorvel_results.h as data, for checking host
declarations against the header: each routine's parameters in order with
their C types, and the width of each text parameter as the header's
comments state it ("file_name  char[255] in", "names  char[32] x n out")."""

import re
from dataclasses import dataclass


@dataclass
class Parameter:
    name: str
    c_type: str            # without const and *: int32_t, float, char, qorvel_flag32
    const: bool
    width: int = 0         # characters, for char parameters
    is_list: bool = False  # width characters per item ("char[32] x n")


@dataclass
class Routine:
    name: str
    parameters: list


PROTOTYPE = re.compile(r"QORVEL_API\s+void\s+QORVEL_CALL\s+([A-Z_]+)\s*\(([^)]*)\)\s*QORVEL_NOEXCEPT\s*;")
TEXT_WIDTH = re.compile(r"^\s*\*\s+([A-Za-z_]+)\s+char\[(\d+)\](\s+x\s+\w+)?", re.M)


def read_routines(header_path):
    text = open(header_path, encoding="ascii").read()
    # Widths by parameter name, or by routine name for one-line probe entries
    # such as "DUMMY_CHAR  char[1] out"; one name has one width throughout.
    widths = {}
    for name, width, is_list in TEXT_WIDTH.findall(text):
        entry = (int(width), bool(is_list))
        if widths.setdefault(name, entry) != entry:
            raise ValueError(f"{name} has two widths in the header: {widths[name]} and {entry}")
    routines = []
    for name, parameter_text in PROTOTYPE.findall(text):
        parameters = []
        for declaration in parameter_text.split(","):
            m = re.fullmatch(r"\s*(const\s+)?(\w+)\s*\*\s*(\w+)\s*", declaration)
            if not m:
                raise ValueError(f"{name}: cannot read parameter {declaration.strip()!r}")
            parameter = Parameter(m.group(3), m.group(2), bool(m.group(1)))
            if parameter.c_type == "char":
                width = widths.get(parameter.name) or widths.get(name)
                if width is None:
                    raise ValueError(f"{name}: the header gives no width for {parameter.name}")
                parameter.width, parameter.is_list = width
            parameters.append(parameter)
        routines.append(Routine(name, parameters))
    if not routines:
        raise ValueError(f"{header_path}: no routine declarations found")
    return routines
