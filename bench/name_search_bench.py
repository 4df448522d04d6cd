"""Times a search of node labels by name over 10^7 labels: the numbers of a combined
run, and blank-padded labels of a classic one. The first search makes the text of the
labels' keys once; the later ones, which the viewer's search box sends, scan it.

    PYTHONPATH=python/src /usr/bin/python3 bench/name_search_bench.py [count]
"""
import os
import sys
import time

from qorvel_results.numbered_labels import NumberedLabels
from qorvel_results.selection import NameTable

PATTERNS = ["1234*", "*99?9", "node0000[12]*", "zz*", "Node00001234"]


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 10**7
    print(f"{count} labels; load average {os.getloadavg()[0]:.1f}")
    for what, names in [("numbered", lambda: NumberedLabels(count)),
                        ("classic", lambda: tuple(f"Node{k:08d}  " for k in range(count)))]:
        table = NameTable(names(), "node")
        started = time.perf_counter()
        table.matches("zz*")
        print(f"{what:9} first search, the text made  {time.perf_counter() - started:7.3f} s")
        for pattern in PATTERNS:
            started = time.perf_counter()
            found = table.matches(pattern)
            print(f"{what:9} {pattern:16} {time.perf_counter() - started:7.3f} s  {len(found)} found")


if __name__ == "__main__":
    main()
