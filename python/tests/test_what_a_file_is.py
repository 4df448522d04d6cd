"""A file that is no run, or half of a classic pair, is told in one line that says so."""
import os

import pytest

import qorvel_results
from run_writer import write_classic

from cli_runs import one_line_error, run_cli
from conftest import classic_spec

PNG = b"\x89PNG\r\n\x1a\n" + b"\x00\x00\x00\rIHDR" + bytes(300)
CSV = b"time,stage\n0,1.25\n0.5,1.5\n"

# Header arithmetic that would only confuse someone holding the wrong file.
ARITHMETIC = ("node count", "variable count", "bytes", "record", "2^40", "inside the header")


def not_a_run(directory, name, content):
    path = directory / name
    path.write_bytes(content)
    return path, "not a results file"


def classic_without(directory, missing):
    header = write_classic(directory, classic_spec(), stem="run")
    partner = header.with_suffix(missing)
    os.remove(partner)
    given = header if missing == ".zzn" else header.with_suffix(".zzn")
    return given, f"missing partner {partner.name}"


CASES = {
    "csv": lambda d: not_a_run(d, "levels.csv", CSV),
    "png renamed .zzl": lambda d: not_a_run(d, "picture.zzl", PNG),
    "png renamed .zzn": lambda d: not_a_run(d, "picture.ZZN", PNG),
    "empty file": lambda d: not_a_run(d, "empty.dat", b""),
    "zzl without its zzn": lambda d: classic_without(d, ".zzn"),
    "zzn without its zzl": lambda d: classic_without(d, ".zzl"),
}


@pytest.mark.parametrize("case", CASES)
def test_python_says_what_the_file_is(tmp_path, case):
    path, says = CASES[case](tmp_path)
    with pytest.raises(qorvel_results.QorvelError) as caught:
        qorvel_results.open(path)
    message = str(caught.value)
    assert message.startswith(f"{path}: {says}"), message
    assert not any(words in message for words in ARITHMETIC), message
    expected = (qorvel_results.RunNotFoundError if says.startswith("missing")
                else qorvel_results.BadRunFileError)
    assert isinstance(caught.value, expected)


@pytest.mark.parametrize("case", ["csv", "png renamed .zzl", "zzl without its zzn"])
def test_the_command_says_it_in_one_line(tmp_path, case):
    path, says = CASES[case](tmp_path)
    message = one_line_error(run_cli("info", path))
    assert message.startswith(f"qorvel-results: {path}: {says}"), message
    assert not any(words in message for words in ARITHMETIC), message
