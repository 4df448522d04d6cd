#!/usr/bin/env python3
"""Runs a command in a new empty directory, removed afterwards, and exits
with its status: for test programs that write their own files.

    in_fresh_directory.py [RUNNER...] PROGRAM [ARGS...]"""

import os
import subprocess
import sys
import tempfile

with tempfile.TemporaryDirectory(prefix="qorvel_host_") as directory:
    command = [os.path.abspath(c) if os.path.exists(c) else c for c in sys.argv[1:]]
    sys.exit(subprocess.run(command, cwd=directory, timeout=600).returncode)
