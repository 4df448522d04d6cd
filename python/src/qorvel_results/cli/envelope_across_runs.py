"""``envelope RUN... --across-runs``: the worst of an ensemble, and which run gave it.

Each run's envelope is computed in C, runs in parallel on Dask's threads
(one per core), and they fold in the order given: a row per node and
variable with the maximum, its time and its run, and the same for the
minimum. The progress bar counts runs.
"""
from qorvel_results.cli import arguments, run_access
from qorvel_results.cli.problems import CommandError, require_module
from qorvel_results.cli.progress import Progress
from qorvel_results.cli.table_netcdf import netcdf_file, netcdf_text
from qorvel_results.cli.table_rows import DECIMALS, CsvRows, ExcelRows, check_fits_excel
from qorvel_results.cli.tables import destination, output_format, value_cells, value_texts

def add_arguments(parser):
    parser.add_argument(
        "--across-runs", action="store_true",
        help="RUN... are runs of one network (same nodes, variables and times): report, "
             "for each node and variable, the extreme over all of them, its time and the "
             "run that holds it; patterns such as 'runs/*.zzl' are expanded here too")


def run_envelope_across_runs(args):
    require_module("dask", "python3-dask", "--across-runs")
    from qorvel_results.envelope_across_runs import envelope_across_runs
    from qorvel_results.many_runs import run_paths

    axis, from_hours, to_hours = arguments.window(args)
    fmt = output_format(args.output)
    paths = run_paths(args.run)
    with run_access.open_run(paths[0], arguments.units(args), axis.start) as first:
        nodes = run_access.select(paths[0], first.nodes, args.node, "node")
        variables = run_access.select(paths[0], first.variables, args.variable, "variable")
        run_access.window_steps(first, paths[0], from_hours, to_hours,
                                window=arguments.window_rule(args), empty=True, axis=axis)
        about = run_access.about(first)
        units = run_access.chosen_units(first, variables)
    if fmt == "xlsx":
        check_fits_excel(args.output, 1 + len(nodes) * len(variables), 8,
                         "select fewer nodes or variables (-n, -v)")
    with Progress(len(paths), "envelope across runs", args.quiet) as progress:
        worst = envelope_across_runs(paths, variables, nodes, from_hours, to_hours,
                                     window=arguments.window_rule(args), progress=progress.advance)
    with destination(args.output, fmt) as target:
        if fmt == "netcdf":
            write_netcdf(target, about, axis, worst, units)
        else:
            write_rows(target, fmt, axis, worst, units, args.decimals)
    return 0


def write_rows(target, fmt, axis, worst, units=None, decimals=DECIMALS):
    sink = ExcelRows(target, "envelope", decimals=decimals) if fmt == "xlsx" else CsvRows(target)
    # The column names of RunsEnvelope.to_frame(); times are hours, or dates with --start.
    sink.write([["node", "variable", "max", axis.named("time_of_max"), "run_of_max",
                 "min", axis.named("time_of_min"), "run_of_min"] + (["unit"] if units else [])])
    if fmt == "xlsx":
        times, values = axis.cells, value_cells
    else:
        times, values = axis.texts, (lambda array: value_texts(array).ravel().tolist())
    # A series with no value in any run (run -1) has empty cells.
    maxima = [None if run < 0 else value
              for value, run in zip(values(worst.maxima), worst.max_runs.ravel())]
    minima = [None if run < 0 else value
              for value, run in zip(values(worst.minima), worst.min_runs.ravel())]
    max_times = times(worst.max_seconds.ravel() / 3600.0)
    min_times = times(worst.min_seconds.ravel() / 3600.0)
    names = list(worst.runs)
    max_runs = [None if run < 0 else names[run] for run in worst.max_runs.ravel()]
    min_runs = [None if run < 0 else names[run] for run in worst.min_runs.ravel()]
    rows = []
    for j, node in enumerate(worst.nodes):
        for v, variable in enumerate(worst.variables):
            k = j * len(worst.variables) + v
            rows.append([node, variable,
                         maxima[k], max_times[k], max_runs[k],
                         minima[k], min_times[k], min_runs[k]]
                        + ([units[v]] if units else []))
    sink.write(rows)
    sink.finish()


def write_netcdf(path, about, axis, worst, units=None):
    """(node, variable) arrays of extremes, their times and runs; the runs' names and files."""
    with netcdf_file(path) as dataset:
        for name, size in (("node", len(worst.nodes)), ("variable", len(worst.variables)),
                           ("run", len(worst.runs))):
            dataset.createDimension(name, size)
        for key, value in about.items():
            if key not in ("source", "title"):
                dataset.setncattr(key, netcdf_text(value))
        dataset.setncattr("title", "envelope across runs")
        for name, labels in (("node", worst.nodes), ("variable", worst.variables),
                             ("run", worst.runs), ("path", worst.paths)):
            array = dataset.createVariable(name, str, ("run",) if name == "path" else (name,))
            for i, label in enumerate(labels):
                array[i] = netcdf_text(label)
        if units:
            unit = dataset.createVariable("unit", str, ("variable",))
            for i, text in enumerate(units):
                unit[i] = netcdf_text(text)
        for which, values, seconds, runs in (
                ("max", worst.maxima, worst.max_seconds, worst.max_runs),
                ("min", worst.minima, worst.min_seconds, worst.min_runs)):
            dataset.createVariable(which, "f4", ("node", "variable"))[:, :] = values
            times = dataset.createVariable(f"time_of_{which}", "f8", ("node", "variable"))
            times.units = axis.netcdf_units()
            times[:, :] = axis.netcdf_values(seconds / 3600.0)
            index = dataset.createVariable(f"run_of_{which}", "i4", ("node", "variable"))
            index.long_name = f"position in run of the run that holds the {which}imum"
            index[:, :] = runs


def check_arguments(args):
    """One run, unless --across-runs says there are many."""
    if args.across_runs and args.every != 1:
        raise CommandError("--every is for one run's envelope; the envelope across runs "
                           "takes every saved step")
    if len(args.run) > 1 and not args.across_runs:
        raise CommandError(f"envelope got {len(args.run)} runs; give --across-runs for the "
                           "envelope across them, or one run")
