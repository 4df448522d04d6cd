"""``nodes RUN`` and ``variables RUN``: one per line with its position."""
from qorvel_results.cli import arguments, run_access


def register(subparsers, common):
    for kind, plural, example in (("node", "nodes", "'BR*'"), ("variable", "variables", "stage")):
        parser = arguments.subcommand(
            subparsers, plural, f"the run's {plural}, one per line with its position",
            f"List the run's {plural} in file order, each with its position (from 1). "
            f"--match keeps those whose name matches a pattern.",
            [f"qorvel-results {plural} runs/storm.zzl --match {example}"], parents=[common])
        arguments.add_run(parser)
        parser.add_argument("--match", metavar="PATTERN", action="append", default=[],
                            help="keep names matching PATTERN (wildcards * ? [..]; case does "
                                 "not count; repeatable)")
        parser.set_defaults(handler=list_names, kind=kind, plural=plural)


def list_names(args):
    with run_access.open_run(args.run) as run:
        names = run.nodes if args.kind == "node" else run.variables
        chosen = run_access.select(args.run, names, args.match, args.kind)
    width = len(str(len(names)))
    for position in sorted(chosen):
        print(f"{position + 1:>{width}}  {names[position]}")
    return 0
