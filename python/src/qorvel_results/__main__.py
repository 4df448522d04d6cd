"""``python3 -m qorvel_results``: the command line."""
from qorvel_results.cli import main

raise SystemExit(main())
