"""Scoring detections a user already has, and comparing runs as the tool does."""
import pytest

import tv_replay
from conftest import run_cli


def test_score_matches_detections_to_events():
    # Events 1.0-1.5 and 3.0-3.2 with the default window (early 0, late 1 s): 1.2 hits the first
    # (0.2 s from its start, -0.3 from its end), 1.4 repeats inside its window, 9.0 is a false
    # accept, the second event is missed.
    result = tv_replay.score([1.2, (1.4, 0.9), 9.0], [(3.0, 3.2, "bell"), (1.0, 1.5, "bell")], 10.0)
    (hit,) = result.hits
    assert hit.event == tv_replay.Event(1.0, 1.5, "bell")
    assert hit.latency_from_start_s == pytest.approx(0.2)
    assert hit.latency_from_end_s == pytest.approx(-0.3)
    assert [m.event.start for m in result.misses] == [3.0]
    assert [(f.trigger.t_s, f.repeat) for f in result.false_accepts] == [(1.4, True), (9.0, False)]
    m = result.metrics
    assert (m.events, m.hits, m.misses, m.false_accepts, m.repeats) == (2, 1, 1, 2, 1)
    # Two false accepts over 10 s: 720 per hour.
    assert m.false_accepts_per_hour_all == pytest.approx(720.0)
    assert m.miss_rate == 0.5 and m.miss_rate_ci.low < 0.5 < m.miss_rate_ci.high


def test_score_by_file_and_bad_events():
    result = tv_replay.score({"a.wav": [0.5], "b.wav": [2.0]}, {"a.wav": [(0.4, 0.6)]},
                             {"a.wav": 1.0, "b.wav": 3.0}, late=0.0)
    assert result.metrics.files == 2 and result.metrics.negative_files == 1
    assert len(result.files["b.wav"].false_accepts) == 1
    with pytest.raises(ValueError, match="overlap"):
        tv_replay.score([], [(0.0, 1.0), (0.5, 2.0)], 3.0)
    with pytest.raises(ValueError, match="start <= end"):
        tv_replay.score([], [(2.0, 1.0)], 3.0)


def test_diff_prints_the_tools_table(cli, demo, tmp_path):
    manifest = demo / "manifest.json"
    base = tv_replay.run(str(demo), manifest=str(manifest))
    new = tv_replay.run(str(demo), manifest=str(manifest), on_threshold=0.75)
    (tmp_path / "base.json").write_text(base.to_json())
    (tmp_path / "new.json").write_text(new.to_json())
    status, table, _ = run_cli(cli, "diff", tmp_path / "base.json", tmp_path / "new.json")
    d = tv_replay.diff(str(tmp_path / "base.json"), str(tmp_path / "new.json"))
    assert str(d) == table
    assert status == 1 and d.regressed and d.settings_differ
    same = tv_replay.diff(base, base)
    assert not same.regressed and same.changed == [] and "No regression." in same.table
    with pytest.raises(tv_replay.InputError, match="cannot read evaluation report"):
        tv_replay.diff(str(tmp_path / "missing.json"), base)
