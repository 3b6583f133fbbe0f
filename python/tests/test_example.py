"""The notebook-style example runs as a user runs it and prints its tables."""
import os
import subprocess
import sys

from conftest import SOURCE_DIR


def test_notebook_example_prints_the_table_and_the_sweep(demo):
    done = subprocess.run([sys.executable, str(SOURCE_DIR / "examples" / "notebook.py"),
                           str(demo)], capture_output=True, text=True, env=dict(os.environ))
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert any(line.startswith("alarm/garage/beeps_3.wav") for line in lines)
    assert any(line.startswith("miss rate ") for line in lines)
    sweep = lines.index(f"{'threshold':>9} {'miss_rate':>9} {'FA/h':>8}")
    # "0.3:0.9:0.2": four thresholds, one row each.
    assert [line.split()[0] for line in lines[sweep + 1:sweep + 5]] == ["0.30", "0.50", "0.70",
                                                                         "0.90"]
