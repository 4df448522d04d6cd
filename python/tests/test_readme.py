"""The README's Python example runs as written, on a generated run."""
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import SOURCE, classic_spec
from run_writer import classic_zzl

README = Path(__file__).resolve().parents[2] / "README.md"


@pytest.mark.skipif(not README.is_file(), reason="not in a source checkout")
def test_readme_example(tmp_path):
    text = README.read_text()
    section = text[text.index("## Python"):]
    example = re.search(r"```python\n(.*?)```", section, re.DOTALL).group(1)
    assert len(example.strip().splitlines()) <= 5
    plan = classic_spec()
    (tmp_path / "RUN.ZZL").write_bytes(classic_zzl(plan))
    (tmp_path / "RUN.ZZN").write_bytes(plan.values().tobytes())
    ran = subprocess.run([sys.executable, "-c", f"import sys; sys.path.insert(0, {str(SOURCE)!r})\n" + example],
                         cwd=tmp_path, capture_output=True, text=True,
                         env={**os.environ, "MPLBACKEND": "Agg"})
    assert ran.returncode == 0, ran.stderr
    assert (tmp_path / "N001_stage.png").stat().st_size > 0
    assert "time_of_max" in ran.stdout and "N001" in ran.stdout
