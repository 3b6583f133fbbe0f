"""tv_replay.run against the built tool: the same evaluation report, byte for byte."""
import json
import shlex
import sys

import pytest

import tv_replay
from conftest import SOURCE_DIR, run_cli
from numpy_energy import NumpyEnergy


def cli_report(cli, tmp_path, *args):
    out = tmp_path / "cli.json"
    status, _, err = run_cli(cli, "run", *args, "--eval-report", out)
    assert status in (0, 1), err
    return out.read_text()


# (name, CLI arguments after the corpus and manifest, the same as keywords of run)
SETTINGS = [
    ("defaults", [], {}),
    ("one job at 16 kHz", ["--jobs", "1", "--target-rate", "16000"], {"jobs": 1, "rate": 16000}),
    ("sweep, groups, operating point and timelines",
     ["--sweep", "0.2:0.8:0.1", "--group-by", "dir:1", "--target-fa-per-hour", "500",
      "--timeline", "--jobs", "2"],
     {"sweep": "0.2:0.8:0.1", "group_by": "dir:1", "target_fa_per_hour": 500, "timeline": True,
      "jobs": 2}),
    ("trigger and detector settings",
     ["--on-threshold", "0.7", "--min-above", "10", "--release", "50", "--floor-db", "-50",
      "--late", "0.5", "--confidence", "0.9", "--carry-state"],
     {"on_threshold": 0.7, "min_above_ms": 10, "release_ms": 50,
      "detector": tv_replay.Reference(floor_db=-50.0), "late": 0.5, "confidence": 0.9,
      "carry_state": True}),
]


@pytest.mark.parametrize("name, args, keywords", SETTINGS, ids=[s[0] for s in SETTINGS])
def test_report_equals_the_tools(cli, demo, tmp_path, name, args, keywords):
    manifest = demo / "manifest.json"
    expected = cli_report(cli, tmp_path, demo, "--manifest", manifest, *args)
    got = tv_replay.run(str(demo), manifest=str(manifest), **keywords)
    assert got.to_json() == expected


def test_plugin_and_command_reports_equal_the_tools(cli, demo, tmp_path, energy_plugin):
    manifest = demo / "manifest.json"
    plugin_cli = cli_report(cli, tmp_path, demo, "--manifest", manifest, "--detector-plugin",
                            energy_plugin, "--detector-args", "--floor-db -55")
    plugin = tv_replay.run(str(demo), manifest=str(manifest),
                           detector=tv_replay.Plugin(energy_plugin, "--floor-db -55"))
    assert plugin.to_json() == plugin_cli
    command = f"{shlex.quote(sys.executable)} {SOURCE_DIR}/examples/energy_detector.py"
    command_cli = cli_report(cli, tmp_path, demo, "--manifest", manifest, "--detector-cmd",
                             command)
    process = tv_replay.run(str(demo), manifest=str(manifest), detector=tv_replay.Command(command))
    assert process.to_json() == command_cli


def test_a_numpy_detector_equal_to_the_builtin_gives_the_same_report(cli, demo, tmp_path):
    manifest = demo / "manifest.json"
    args = ["--sweep", "0.3:0.7:0.1", "--jobs", "2"]
    expected = json.loads(cli_report(cli, tmp_path, demo, "--manifest", manifest, *args))
    got = json.loads(tv_replay.run(str(demo), manifest=str(manifest), sweep="0.3:0.7:0.1",
                                   jobs=2, detector=NumpyEnergy(batch=7)).to_json())
    assert got["settings"]["detector"] == {"name": "python",
                                           "callable": "numpy_energy.NumpyEnergy"}
    got["settings"]["detector"] = expected["settings"]["detector"]
    assert got == expected


def test_run_holds_records_metrics_groups_and_sweep(demo):
    run = tv_replay.run(str(demo), manifest=str(demo / "manifest.json"), jobs=1,
                        sweep=[0.3, 0.5], group_by="dir:1")
    assert [f.key for f in run.files] == [
        "alarm/garage/beeps_3.wav", "alarm/kitchen/hum_0.wav", "alarm/kitchen/smoke_4.wav",
        "doorbell/back_door_1.wav", "doorbell/front_door_2.wav"]
    # The demo's bursts are all caught at the default threshold: 10 events, 10 hits.
    assert (run.metrics.events, run.metrics.hits, run.metrics.misses) == (10, 10, 0)
    assert run.metrics.miss_rate == 0.0
    assert run.metrics.miss_rate_ci.low == 0.0 and 0.0 < run.metrics.miss_rate_ci.high < 1.0
    assert [g.group for g in run.groups] == [{"dir:1": "alarm"}, {"dir:1": "doorbell"}]
    assert [g.metrics.events for g in run.groups] == [7, 3]
    assert [row.threshold for row in run.sweep] == [0.3, 0.5]
    beeps = run.files[0]
    assert beeps.passed and beeps.scored and len(beeps.hits) == 3
    assert beeps.hits[0].event == tv_replay.Event(0.5, 0.65, "alarm")
    assert beeps.group == {"dir:1": "alarm"}


def test_a_single_file_with_an_expectation(demo):
    wav = demo / "doorbell" / "back_door_1.wav"
    run = tv_replay.run(str(wav), expect=2)
    (only,) = run.files
    assert only.key == "back_door_1.wav" and only.outcome == "expectation_missed"
    assert len(only.triggers) == 1 and not run.passed


def test_bad_inputs_raise_with_the_reason(demo, tmp_path):
    with pytest.raises(tv_replay.InputError, match="not found"):
        tv_replay.run(str(tmp_path / "nothing"))
    broken = tmp_path / "broken.json"
    broken.write_text("[{")
    with pytest.raises(tv_replay.InputError, match="broken.json: .*parse error"):
        tv_replay.run(str(demo), manifest=str(broken))
    empty = tmp_path / "empty"
    empty.mkdir()
    with pytest.raises(tv_replay.InputError, match="no recordings"):
        tv_replay.run(str(empty))
    assert tv_replay.run(str(empty), allow_empty=True).files == []
    with pytest.raises(ValueError, match="annotated events"):
        tv_replay.run(str(demo), sweep="0.1:0.2:0.1")
    with pytest.raises(tv_replay.DetectorError):
        tv_replay.run(str(demo), detector=tv_replay.Plugin(str(tmp_path / "none.so")))


def test_unmatched_manifest_entries_warn(demo, tmp_path):
    manifest = tmp_path / "m.json"
    manifest.write_text('[{"wav": "gone.wav", "expected_triggers": 1}]')
    with pytest.warns(tv_replay.RunWarning, match="gone.wav"):
        run = tv_replay.run(str(demo), manifest=str(manifest))
    assert run.warnings == ["manifest entry matches no file: gone.wav"]


def test_frames_need_pandas_or_say_so(demo):
    run = tv_replay.run(str(demo), manifest=str(demo / "manifest.json"), group_by="dir:1")
    try:
        import pandas  # noqa: F401
    except ImportError:
        with pytest.raises(ImportError, match="pandas"):
            run.files_frame()
        return
    files = run.files_frame()
    assert list(files["key"]) == [f.key for f in run.files]
    assert list(run.groups_frame()["dir:1"]) == ["alarm", "doorbell"]
