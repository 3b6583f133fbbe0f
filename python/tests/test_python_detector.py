"""Python callables as detectors: batches, faults under the run's fault policy, and Ctrl-C."""
import numpy as np
import pytest

import tv_replay


def manifest_of(demo):
    return str(demo / "manifest.json")


def test_batches_hold_whole_blocks_up_to_the_limit(demo):
    shapes = []

    def silent(blocks):
        shapes.append(blocks.shape)
        assert blocks.dtype == np.float32 and blocks.flags.c_contiguous
        return np.zeros(len(blocks), dtype=np.float32)

    tv_replay.run(str(demo / "doorbell" / "back_door_1.wav"), rate=16000,
                  detector=tv_replay.Callable(silent, batch=16))
    # 1.6 s at 16 kHz: 25600 frames = 53 whole blocks of 480 and one of 160; at most 16 a call.
    assert max(rows for rows, _ in shapes) == 16
    assert sum(rows for rows, width in shapes if width == 480) == 53
    assert shapes[-1] == (1, 160)


def test_an_exception_fails_the_file_naming_the_traceback_last_line(demo):
    calls = {"n": 0}

    def flaky(blocks):
        calls["n"] += 1
        if calls["n"] == 1:
            raise ValueError("bad block")
        return np.zeros(len(blocks))

    run = tv_replay.run(str(demo), manifest=manifest_of(demo), jobs=1,
                        detector=tv_replay.Callable(flaky, name="flaky"))
    first, *rest = run.files
    assert first.outcome == "detector_failed"
    assert first.error == "detector flaky raised ValueError: bad block"
    assert all(f.outcome != "detector_failed" for f in rest)


@pytest.mark.parametrize("answer, error", [
    (lambda blocks: np.zeros(len(blocks) + 1), "confidences for"),
    (lambda blocks: np.full(len(blocks), np.nan), "detector confidence is nan at block 0"),
])
def test_wrong_answers_fail_the_file(demo, answer, error):
    run = tv_replay.run(str(demo / "alarm" / "kitchen" / "hum_0.wav"), detector=answer)
    (only,) = run.files
    assert only.outcome == "detector_failed"
    assert error in only.error


def test_faults_in_a_row_stop_the_run(demo):
    def broken(blocks):
        raise RuntimeError("no model")

    with pytest.warns(tv_replay.RunWarning, match="failed on 3 files in a row"):
        run = tv_replay.run(str(demo), jobs=1, detector=broken)
    assert [f.outcome for f in run.files] == ["detector_failed"] * 3
    assert run.stopped_by_faults and run.planned_files == 5
    never = tv_replay.run(str(demo), jobs=2, detector=broken, fault_limit=0)
    assert len(never.files) == 5


def test_ctrl_c_stops_the_run_and_keeps_the_files_done(demo):
    seen = set()

    class Interrupting:
        def __call__(self, blocks):
            return np.zeros(len(blocks))

        def reset(self):
            seen.add(len(seen))
            if len(seen) == 3:  # Ctrl-C while the third file starts
                raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt) as raised:
        tv_replay.run(str(demo), manifest=manifest_of(demo), jobs=1, detector=Interrupting())
    run = raised.value.run
    assert len(run.files) == 2 and run.interrupted
    assert run.report["interrupted_by"] == "SIGINT" and run.report["incomplete"] is True


def test_the_numpy_example_gives_the_builtin_confidences_to_the_last_bit(tmp_path):
    # 1003 frames: two whole blocks and a last one of 43 frames, whose 3 odd samples go to lane 0.
    # With fewer blocks than timeline points, the timeline holds every block's confidence.
    from numpy_energy import NumpyEnergy
    from test_loading import write_wav

    rng = np.random.default_rng(3)
    path = write_wav(tmp_path / "odd.wav", list(rng.integers(-20000, 20000, 1003)))

    def confidences(detector):
        run = tv_replay.run(str(path), rate=16000, timeline=True, detector=detector)
        return run.files[0].timeline["confidences"]

    builtin = confidences(None)
    assert len(builtin) == 3
    assert confidences(NumpyEnergy(floor_db=-60.0)) == builtin


# A detector process that answers 0 to every block and sends SIGINT to the Python process that
# started it as the second file begins: Ctrl-C arriving while the library replays, GIL released.
INTERRUPTING_PROCESS = r'''
import os, signal, struct, sys
i, o = sys.stdin.buffer, sys.stdout.buffer
i.read(20)
o.write(b"TVDP" + struct.pack("<I", 1)); o.flush()
files = 0
while True:
    tag = i.read(1)
    if not tag:
        break
    if tag == b"S":
        (n,) = struct.unpack("<I", i.read(4)); i.read(n + 8)
        files += 1
        if files == 2:
            os.kill(os.getppid(), signal.SIGINT)
    elif tag == b"B":
        (n,) = struct.unpack("<I", i.read(4)); i.read(4 * n)
        o.write(struct.pack("<f", 0.0)); o.flush()
    elif tag == b"E":
        o.write(b"TVDE"); o.flush()
'''


def test_ctrl_c_during_the_replay_stops_after_the_file_in_flight(demo, tmp_path):
    import sys

    script = tmp_path / "interrupting.py"
    script.write_text(INTERRUPTING_PROCESS)
    with pytest.raises(KeyboardInterrupt) as raised:
        tv_replay.run(str(demo), jobs=1, detector=tv_replay.Command(f"{sys.executable} {script}"))
    run = raised.value.run
    assert [f.outcome for f in run.files] == ["passed", "passed"]
    assert run.report["interrupted_by"] == "SIGINT"


def test_arrays_a_detector_keeps_stay_as_they_were(demo):
    # The module refills the last call's array only when the detector let go of it.
    wav = str(demo / "alarm" / "kitchen" / "smoke_4.wav")
    kept = []

    def keeping(blocks):
        kept.append(blocks)
        return np.zeros(len(blocks))

    tv_replay.run(wav, rate=16000, detector=tv_replay.Callable(keeping, batch=8))
    samples, _ = tv_replay.load(wav, rate=16000)
    assert np.array_equal(np.concatenate([b.ravel() for b in kept]), samples)
