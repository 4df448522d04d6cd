"""Parts of the command tested in-process: times, the progress bar, and
outputs that appear only when complete."""
import io
import os

import pytest

from qorvel_results.cli.output_file import written_in_place_of
from qorvel_results.cli.problems import CommandError
from qorvel_results.cli.progress import Progress
from qorvel_results.cli.time_axis import parse_start, parse_time


@pytest.mark.parametrize("text, hours", [
    ("1.5", 1.5), ("0", 0.0), ("-2", -2.0), (".25", 0.25), ("1:30", 1.5), ("0:05", 5 / 60),
    ("2:00:36", 2.01), ("1e1", 10.0), ("2024-05-01T07:30", 1.5), ("2024-05-01 05:00", -1.0)])
def test_times(text, hours):
    assert parse_time(text, "--from", parse_start("2024-05-01T06:00")) == pytest.approx(hours)


class Terminal(io.StringIO):
    def __init__(self, tty=True):
        super().__init__()
        self.tty = tty

    def isatty(self):
        return self.tty


class Clock:
    def __init__(self):
        self.now = 100.0

    def __call__(self):
        return self.now


def test_progress_shows_only_on_a_terminal_after_a_second():
    clock = Clock()
    terminal = Terminal()
    bar = Progress(10, "extract", stream=terminal, clock=clock)
    bar.advance(2)
    clock.now += 0.5
    bar.advance(2)
    assert terminal.getvalue() == ""  # quick work stays silent
    clock.now += 1.0
    bar.advance(1)
    assert terminal.getvalue().startswith("\rextract [###############...............]  50%")
    bar.close()
    assert terminal.getvalue().endswith("\r")
    for quiet, tty in ((True, True), (False, False)):
        stream = Terminal(tty)
        bar = Progress(10, "extract", quiet=quiet, stream=stream, clock=clock)
        clock.now += 5
        bar.advance(10)
        bar.close()
        assert stream.getvalue() == ""


def test_output_appears_only_when_complete(tmp_path):
    out = tmp_path / "table.csv"
    out.write_text("old")
    with pytest.raises(KeyboardInterrupt):
        with written_in_place_of(str(out)) as temporary:
            with open(temporary, "w") as stream:
                stream.write("half")
            raise KeyboardInterrupt
    assert out.read_text() == "old" and os.listdir(tmp_path) == ["table.csv"]
    with written_in_place_of(str(out)) as temporary:
        with open(temporary, "w") as stream:
            stream.write("new")
        assert out.read_text() == "old"
    assert out.read_text() == "new" and os.listdir(tmp_path) == ["table.csv"]
    mask = os.umask(0)
    os.umask(mask)
    assert out.stat().st_mode & 0o777 == 0o666 & ~mask
    with pytest.raises(CommandError, match="cannot write here"):
        with written_in_place_of(str(tmp_path / "missing" / "x.csv")):
            pass


@pytest.mark.parametrize("command", [["info"], ["nodes"], ["variables"], ["extract"], ["envelope"],
                                     ["plot", "RUN", "hydrograph"], ["plot", "RUN", "envelope"],
                                     ["plot", "section"], ["plot", "hydrograph"],
                                     ["diff"], []])
def test_every_help_shows_an_example(command, capsys):
    from qorvel_results.cli.app import main

    with pytest.raises(SystemExit) as exit_status:
        main(command + ["--help"])
    assert exit_status.value.code == 0
    text = capsys.readouterr().out
    example = [line for line in text.splitlines() if line.startswith("  qorvel-results ")]
    assert "example" in text and example
    assert all(word in example[0].split() for word in command if word != "RUN")
