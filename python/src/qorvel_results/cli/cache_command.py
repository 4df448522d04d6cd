"""``cache info`` and ``cache clear``: the series cache in the user's cache folder."""
from qorvel_results import series_cache
from qorvel_results.cli import arguments


def register(subparsers, common):
    parser = arguments.subcommand(
        subparsers, "cache", "the series cache: where it is, what it holds, clear it",
        "One node's series are read from a node-major copy kept in the user's cache "
        "folder (never beside the runs), built in the background for the series asked "
        "for and checked against the run on every use. 'info' shows its folder, size "
        "and cap and the runs it holds; 'clear' deletes it. QORVEL_CACHE=off turns it "
        "off; QORVEL_CACHE_SIZE sets the cap (e.g. 500M; default 2G), beyond which the "
        "least recently used series go first.",
        ["qorvel-results cache info", "qorvel-results cache clear"], parents=[common])
    parser.add_argument("action", choices=["info", "clear"], help="show the cache, or delete it")
    parser.set_defaults(handler=run_cache)


def run_cache(args):
    if args.action == "clear":
        freed = series_cache.clear()
        print(f"cleared {series_cache.cache_folder()}: {_size(freed)} freed")
        return 0
    used = series_cache.usage()
    state = "on" if series_cache.cache_enabled() else "off (QORVEL_CACHE)"
    lines = [("folder", str(used.folder)), ("state", state),
             ("size", f"{_size(used.bytes)} of {_size(series_cache.size_cap())} in {used.tiles} tiles"),
             ("runs", str(len(used.runs)))]
    width = max(len(key) for key, _ in lines)
    for key, value in lines:
        print(f"{key:<{width}}  {value}")
    for name, tiles, size in sorted(used.runs, key=lambda run: -run[2]):
        print(f"  {_size(size):>10}  {tiles:>5} tiles  {name}")
    return 0


def _size(count):
    for unit, scale in (("GiB", 1024 ** 3), ("MiB", 1024 ** 2), ("KiB", 1024)):
        if count >= scale:
            return f"{count / scale:.1f} {unit}"
    return f"{count} B"
