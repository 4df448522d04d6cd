"""JSON as browsers parse it: a number that is not finite travels as text.

Python writes Infinity and NaN as bare words, which JSON.parse refuses, so
one such number (a save interval that overflows, a series gone unstable)
would break the page. Here +-inf become "Infinity" and "-Infinity" and NaN
"NaN", which the page turns back with Number(); everything else is strict JSON.
"""
import json
import math


def dumps(value):
    return json.dumps(_plain(value), allow_nan=False)


def _plain(value):
    if isinstance(value, float):
        return value if math.isfinite(value) else _TEXT[math.copysign(1, value) if math.isinf(value) else 0]
    if isinstance(value, dict):
        return {key: _plain(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [_plain(item) for item in value]
    return value


_TEXT = {1: "Infinity", -1: "-Infinity", 0: "NaN"}
