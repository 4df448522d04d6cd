"""The command's entry point: its subcommands, and the one place where
failures become a one-line message and an exit status.

Exit status: 0 done, 1 differences found (diff), 2 bad usage or a bad file.
"""
import argparse
import os
import signal
import sys
import threading
import warnings

import qorvel_results
from qorvel_results.cli import (arguments, cache_command, critical_duration_command, diff_command,
                                envelope_command, events_command, extract_command, info_command,
                                list_commands, plot_command, stats_command, view_command)
from qorvel_results.cli.problems import CommandError

PROG = "qorvel-results"


def build_parser():
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Read the result files of a hydraulic network simulation: what is in a "
                    "run, what happened at its nodes, and what changed between two runs.",
        epilog="example:\n  qorvel-results info runs/storm.zzl\n"
               "  qorvel-results extract runs/storm.zzl -n 'BR*' -v stage -o stage.csv\n\n"
               "'qorvel-results SUBCOMMAND --help' tells more about each.",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", action="version",
                        version=f"{PROG} {getattr(qorvel_results, '__version__', 'unknown')}")
    subparsers = parser.add_subparsers(dest="command", metavar="SUBCOMMAND", required=True)
    common = arguments.quiet_option()
    for module in (info_command, list_commands, extract_command, envelope_command, stats_command,
                   events_command, critical_duration_command, plot_command, diff_command,
                   view_command, cache_command):
        module.register(subparsers, common)
    return parser


def _read_failure(error):
    """The run's message, with the saved step and record when it does not say them."""
    message = str(error)
    where = []
    step, record = getattr(error, "saved_step", None), getattr(error, "record", None)
    if step is not None and step >= 0 and "saved step" not in message:
        where.append(f"saved step {step}")
    if record is not None and record >= 0 and "record" not in message:
        where.append(f"record {record}")
    return message + (f" ({', '.join(where)})" if where else "")


def _fail(message):
    sys.stderr.write(f"{PROG}: {message}\n")
    return 2


class Stopped(BaseException):
    """The process was told to stop (SIGTERM, SIGHUP). It unwinds as Ctrl-C
    does, so a partial output and the writers' temporaries go with it."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _stop(signum, frame):
    # Once stopping, a second signal must not cut the cleanup short.
    for name in STOP_SIGNALS:
        signal.signal(getattr(signal, name), signal.SIG_IGN)
    raise Stopped(signum)


STOP_SIGNALS = [name for name in ("SIGTERM", "SIGHUP") if hasattr(signal, name)]


def _stop_on_signals():
    """Catches the stop signals that are at their default (one ignored, as
    under nohup, stays ignored); returns what to put back."""
    kept = {}
    if threading.current_thread() is not threading.main_thread():
        return kept
    for name in STOP_SIGNALS:
        signum = getattr(signal, name)
        if signal.getsignal(signum) == signal.SIG_DFL:
            kept[signum] = signal.signal(signum, _stop)
    return kept


def _end_at_once(status):
    # The writer's library would crash in its exit handlers: skip them.
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(status)


def _say_warning(message, category, filename, lineno, file=None, line=None):
    # The package's warnings are for the user, not a trace: one line each, as
    # the command's other notes; anything else keeps Python's form.
    if issubclass(category, (qorvel_results.CutShortWarning, qorvel_results.UnnamedNodesWarning)):
        sys.stderr.write(f"{PROG}: {message}\n")
    else:
        sys.stderr.write(warnings.formatwarning(message, category, filename, lineno, line))


def _plot_kind_help(argv):
    """``plot hydrograph --help`` asks for the kind's help, which needs no run; argparse
    would take the kind for the run and show plot's help. A stand-in run goes first."""
    if len(argv) >= 2 and argv[0] == "plot" and argv[1] in plot_command.KINDS \
            and ("-h" in argv or "--help" in argv):
        return ["plot", "RUN"] + argv[1:]
    return argv


def main(argv=None):
    """Run the command with ``argv`` (default: the process's arguments); returns the exit status."""
    args = build_parser().parse_args(_plot_kind_help(sys.argv[1:] if argv is None else list(argv)))
    kept = _stop_on_signals()
    try:
        with warnings.catch_warnings():
            warnings.showwarning = _say_warning
            return _run(args)
    finally:
        for signum, handler in kept.items():
            signal.signal(signum, handler)


def _run(args):
    try:
        return args.handler(args)
    except qorvel_results.QorvelError as error:
        return _fail(_read_failure(error))
    except CommandError as error:
        status = _fail(str(error))
        if getattr(error, "exit_at_once", False):
            _end_at_once(status)
        return status
    except KeyboardInterrupt:
        sys.stderr.write(f"{PROG}: interrupted\n")
        return 130
    except Stopped as stop:
        sys.stderr.write(f"{PROG}: stopped by {signal.Signals(stop.signum).name}\n")
        return 128 + stop.signum
    except BrokenPipeError:
        # The reader of standard output went away (| head): not an error of
        # ours. Point stdout at nothing so the exit flush stays quiet.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 0
    except MemoryError:
        return _fail("out of memory")
    except OSError as error:
        where = f"{error.filename}: " if error.filename else ""
        return _fail(f"{where}{error.strerror or error}")
