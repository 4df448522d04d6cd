"""The command's entry point: its subcommands, and the one place where
failures become a one-line message and an exit status.

Exit status: 0 done, 1 differences found (diff), 2 bad usage or a bad file.
"""
import argparse
import os
import sys

import qorvel_results
from qorvel_results.cli import (arguments, diff_command, envelope_command, extract_command,
                                info_command, list_commands, plot_command, view_command)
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
    for module in (info_command, list_commands, extract_command, envelope_command,
                   plot_command, diff_command, view_command):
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


def main(argv=None):
    """Run the command with ``argv`` (default: the process's arguments); returns the exit status."""
    args = build_parser().parse_args(argv)
    try:
        return args.handler(args)
    except qorvel_results.QorvelError as error:
        return _fail(_read_failure(error))
    except CommandError as error:
        return _fail(str(error))
    except KeyboardInterrupt:
        sys.stderr.write(f"{PROG}: interrupted\n")
        return 130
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
