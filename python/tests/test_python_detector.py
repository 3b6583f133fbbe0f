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
