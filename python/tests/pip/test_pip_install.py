"""`pip install --no-build-isolation .` into a fresh virtual environment, offline."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[3]


def test_pip_installs_a_working_module_offline(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = venv / "bin" / "python"
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)  # the module must come from the environment, not the build tree
    env["PIP_NO_INDEX"] = "1"  # offline: nothing may be fetched
    if shutil.which("ccache"):
        env["CMAKE_ARGS"] = ("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache "
                             "-DCMAKE_C_COMPILER_LAUNCHER=ccache")
        env.setdefault("CCACHE_BASEDIR", str(SOURCE_DIR.parent))
    subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index",
                    str(SOURCE_DIR)], check=True, env=env, cwd=tmp_path)
    wav = tmp_path / "tone.wav"
    script = f"""
import wave, struct, numpy as np, tv_replay
with wave.open({str(wav)!r}, "wb") as out:
    out.setnchannels(1); out.setsampwidth(2); out.setframerate(16000)
    out.writeframes(struct.pack("<4h", 0, 16384, -32768, 8192))
samples, info = tv_replay.load({str(wav)!r}, rate=16000)
assert samples.tolist() == [0.0, 0.5, -1.0, 0.25], samples
run = tv_replay.run({str(wav)!r}, detector=lambda blocks: np.zeros(len(blocks)))
assert run.files[0].outcome == "passed"
print(tv_replay.__file__)
"""
    done = subprocess.run([str(python), "-c", script], check=True, env=env, cwd=tmp_path,
                          capture_output=True, text=True)
    assert done.stdout.strip().startswith(str(venv))
