"""Units of result variables, as the user gives them.

The run files store no units, and none is ever guessed: a variable has a
unit only when the user names one, in Python with
``qorvel_results.open(path, units={"Stage": "m"})`` and on the command line
with ``--units Stage=m``. Everything that shows a variable takes its unit
from here: xarray's CF ``units`` attribute, NetCDF variables, a table's
unit row or column, a plot's axis label.
"""
from __future__ import annotations

import numbers
from typing import Dict, List, Mapping, Optional, Sequence, Union

from .errors import SelectionError
from .selection import NameTable

__all__ = ["UnitsLike", "units_of", "units_by_position", "with_unit", "parse_unit_option",
           "axis_label"]

#: What open() takes: a mapping from variable name (or wildcard pattern) to unit text.
UnitsLike = Optional[Mapping[Union[str, int], Optional[str]]]


def units_of(given: UnitsLike, variables: NameTable) -> Dict[str, str]:
    """The unit of each variable a user's mapping names, keyed by the run's own names.

    A key is chosen as a variable is everywhere (a name in any letter case,
    a wildcard pattern, or an int position), so ``{"stage": "m"}`` gives the
    run's "Stage" its unit. Where several keys name one variable the last
    one counts: ``{"*": "m", "Flow": "m3/s"}`` gives every variable metres
    but Flow. A value of None leaves a variable without a unit.

    Parameters
    ----------
    given : mapping or None
        Variable name (or pattern, or position) -> unit text.
    variables : NameTable
        The run's variable names.

    Returns
    -------
    dict
        The run's variable name -> unit, in file order; variables without a
        unit are left out.

    Raises
    ------
    SelectionError
        For a key that names no variable of the run (the message names the key).
    TypeError
        For a unit that is not text.

    Examples
    --------
    >>> units_of({"stage": "m"}, NameTable(["Flow", "Stage"], "variable"))
    {'Stage': 'm'}
    """
    if not given:
        return {}
    chosen: Dict[int, Optional[str]] = {}
    for key, unit in given.items():
        if not isinstance(key, (str, numbers.Integral)) or isinstance(key, bool):
            raise TypeError(f"units are keyed by variable name or position, not by "
                            f"{type(key).__name__}")
        if unit is not None and not isinstance(unit, str):
            raise TypeError(f"the unit of {key!r} is text, not {type(unit).__name__}")
        try:
            positions = variables.positions(key)
        except SelectionError as error:
            where = f"{variables.source}: " if variables.source else ""
            raise SelectionError(f"{where}a unit is given for {key!r}, which names no variable "
                                 f"(the variables are {_some(variables.names)})",
                                 path=variables.source) from error
        for position in positions.tolist():
            chosen[position] = unit.strip() if unit is not None else None
    return {variables.names[position]: chosen[position] for position in sorted(chosen)
            if chosen[position]}


def units_by_position(given: UnitsLike, names: Sequence[str],
                      source: Optional[str] = None) -> List[Optional[str]]:
    """The unit of each variable in file order (None where none is given), by the rule of units_of."""
    found = units_of(given, NameTable(names, "variable", source))
    return [found.get(name) for name in names]


def with_unit(attributes: Mapping[str, object], unit: Optional[str]) -> Dict[str, object]:
    """A variable's attributes with the CF ``units`` attribute, when it has a unit."""
    result = dict(attributes)
    if unit:
        result["units"] = unit
    return result


def _some(names: Sequence[str], shown: int = 8) -> str:
    listed = ", ".join(name.rstrip() for name in names[:shown])
    return listed + (f" and {len(names) - shown} more" if len(names) > shown else "")


def parse_unit_option(text: str) -> tuple:
    """``NAME=UNIT`` from the command line as (name, unit).

    The name is everything before the first ``=``, so a unit may hold one
    (``--units "Froude number=-"``); neither may be empty.

    Raises
    ------
    ValueError
        When the text has no ``=``, or an empty name or unit.
    """
    name, equals, unit = text.partition("=")
    if not equals or not name.strip() or not unit.strip():
        raise ValueError(f"{text!r} is not NAME=UNIT (for example Stage=m)")
    return name.strip(), unit.strip()


def axis_label(name: str, unit: Optional[str]) -> str:
    """A variable's name for an axis or a heading, with its unit where one is given.

    Examples
    --------
    >>> axis_label("Stage", "m"), axis_label("Flow", None)
    ('Stage (m)', 'Flow')
    """
    name = name.rstrip()
    return f"{name} ({unit})" if unit else name
