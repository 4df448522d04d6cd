"""``nodes RUN`` and ``variables RUN``: one per line with its position."""
from qorvel_results.cli import arguments, run_access

SELECTION_RULE = (
    "Positions count from 0, as in Python. -n and -v on every subcommand accept "
    "what this prints as it stands: the label or name (its letter case and "
    "trailing blanks do not count, and a label holding * ? [ is still taken as "
    "it is), or the position. A text that is no label is a wildcard pattern; a "
    "plain number that is no label is a position, except in a run whose labels "
    "are numbers (a combined file's \"1\", \"2\" ...), where every number is a label.")


def register(subparsers, common):
    for kind, plural, flag, example in (("node", "nodes", "-n", "'BR*'"),
                                        ("variable", "variables", "-v", "stage")):
        parser = arguments.subcommand(
            subparsers, plural, f"the run's {plural}, one per line with its position",
            f"List the run's {plural} in file order, each after its position. "
            f"{flag} keeps those it selects. " + SELECTION_RULE,
            [f"qorvel-results {plural} runs/storm.zzl {flag} {example}"], parents=[common])
        arguments.add_run(parser)
        parser.add_argument(flag, f"--{kind}", "--match", dest="chosen", metavar=kind.upper(),
                            action="append", default=[],
                            help=f"keep the {plural} it selects: a {kind} as listed, a wildcard "
                                 f"pattern (* ? [..]) or a position (repeatable; --match is "
                                 f"the same)")
        parser.set_defaults(handler=list_names, kind=kind, plural=plural)


def list_names(args):
    with run_access.open_run(args.run) as run:
        names = run.nodes if args.kind == "node" else run.variables
        chosen = run_access.select(args.run, names, args.chosen, args.kind)
    width = len(str(max(len(names) - 1, 0)))
    for position in sorted(chosen):
        print(f"{position:>{width}}  {names[position]}")
    return 0
