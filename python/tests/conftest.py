"""Shared fixtures: the built tool, the example detectors and a demo corpus made by the tool."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE_DIR = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE_DIR / "examples"))


def _setting(name):
    value = os.environ.get(name)
    if not value:
        pytest.skip(f"{name} is not set (ctest sets it)")
    return value


@pytest.fixture(scope="session")
def cli():
    return _setting("TV_REPLAY_CLI")


@pytest.fixture(scope="session")
def energy_plugin():
    return _setting("TV_ENERGY_PLUGIN")


@pytest.fixture(scope="session")
def demo(tmp_path_factory, cli):
    """The tool's demo corpus: five recordings under two folders, with a manifest of events."""
    root = tmp_path_factory.mktemp("demo") / "corpus"
    subprocess.run([cli, "demo", str(root)], check=True, capture_output=True)
    return root


def run_cli(cli, *args):
    """Runs the built tool; its exit status, stdout and stderr."""
    done = subprocess.run([cli, *map(str, args)], capture_output=True, text=True)
    return done.returncode, done.stdout, done.stderr
