"""Replay recorded audio through sound-trigger and wake-word detectors, from Python.

The same library as the ``tv-replay`` tool, with numpy in and out:

* :func:`load`, :func:`probe` and :func:`blocks` read recordings exactly as a replay does;
* :func:`run` replays a corpus through the built-in detector, a plug-in, a detector process or a
  Python callable, and returns a :class:`Run` whose :meth:`Run.to_json` is the evaluation report
  ``tv-replay run --eval-report`` writes for the same settings;
* :func:`score` scores detections you already have; :func:`diff` compares two runs.
"""
from __future__ import annotations

import json
import os
import warnings
from dataclasses import dataclass, field, fields
from typing import Any, Callable as _Callable, Iterable, Mapping, Optional, Sequence, Union

from . import _core
from ._core import (
    BLOCK_FRAMES,
    BlockIterator,
    DetectorError,
    Error,
    InputError,
    LoadError,
    __version__,
    blocks,
    load,
    probe,
)

__all__ = [
    "BLOCK_FRAMES", "BATCH_LIMIT", "BlockIterator", "Callable", "Command", "DetectorError", "Diff",
    "Error", "Event", "FalseAccept", "FileResult", "Group", "Hit", "InputError", "Interval",
    "LabelMetrics", "LoadError", "Metrics", "Miss", "Plugin", "Reference", "Run", "RunWarning",
    "Score", "SweepRow", "Trigger", "__version__", "blocks", "diff", "load", "probe", "run", "score",
]

PathLike = Union[str, "os.PathLike[str]"]

#: Most blocks a Python detector is handed in one call.
BATCH_LIMIT: int = _core.BATCH_BLOCKS


class RunWarning(UserWarning):
    """Something a run noticed and went on with: a manifest entry matching no file, say."""


# ---- Detectors -----------------------------------------------------------------------------------


@dataclass(frozen=True)
class Reference:
    """The built-in block-energy detector: a block's RMS level mapped onto 0..1 between the floor
    and the ceiling (dBFS)."""

    floor_db: float = -60.0
    ceiling_db: float = 0.0


@dataclass(frozen=True)
class Plugin:
    """A detector plug-in: a shared library speaking the C plug-in ABI, with its argument string."""

    path: PathLike
    args: str = ""


@dataclass(frozen=True)
class Command:
    """A detector process started from `command` (split like a shell would, but run without one),
    speaking the process protocol; `timeout` is the longest wait for one block's answer, seconds."""

    command: str
    timeout: float = 10.0


@dataclass(frozen=True)
class Callable:
    """A detector written in Python.

    `fn` gets a 2-D float32 array of blocks (rows x 480 frames, at most `batch` rows; a stream's
    last, shorter block comes alone as a 1 x n array) and returns one confidence per row. An object
    with a ``reset()`` method has it called before each file (unless ``carry_state``). The same
    `fn` serves every worker, one call at a time. `name` names it in the report's settings and in
    errors; by default its module and qualified name.
    """

    fn: _Callable[[Any], Any]
    batch: int = 256
    name: Optional[str] = None


DetectorSpec = Union[None, Reference, Plugin, Command, Callable, _Callable[[Any], Any]]


def _callable_name(fn: Any) -> str:
    target = fn if hasattr(fn, "__qualname__") else type(fn)
    return f"{getattr(target, '__module__', '?')}.{getattr(target, '__qualname__', repr(target))}"


def _configure_detector(request: Any, detector: DetectorSpec) -> None:
    if detector is None:
        detector = Reference()
    if isinstance(detector, Reference):
        request.use_reference(float(detector.floor_db), float(detector.ceiling_db))
    elif isinstance(detector, Plugin):
        request.use_plugin(os.fspath(detector.path), detector.args)
    elif isinstance(detector, Command):
        request.use_command(detector.command, float(detector.timeout))
    elif isinstance(detector, Callable) or callable(detector):
        spec = detector if isinstance(detector, Callable) else Callable(
            detector, int(getattr(detector, "batch", BATCH_LIMIT)))
        if not 1 <= spec.batch <= BATCH_LIMIT:
            raise ValueError(f"batch must be 1 to {BATCH_LIMIT} blocks, not {spec.batch}")
        request.callable = spec.fn
        request.batch = spec.batch
        request.callable_name = spec.name or _callable_name(spec.fn)
    else:
        raise TypeError(f"detector must be Reference, Plugin, Command or a callable, not "
                        f"{type(detector).__name__}")


# ---- What a run gives --------------------------------------------------------------------------


@dataclass(frozen=True)
class Interval:
    """A confidence interval: low and high limits."""

    low: float
    high: float


@dataclass(frozen=True)
class Trigger:
    """A rising edge into the triggered state, at the start of its block."""

    t_s: float
    confidence: Optional[float]


@dataclass(frozen=True)
class Event:
    """An annotated sound, seconds from the start of its file."""

    start: float
    end: float
    label: str = ""


@dataclass(frozen=True)
class Hit:
    event: Event
    trigger: Trigger
    latency_from_start_s: float
    latency_from_end_s: float


@dataclass(frozen=True)
class Miss:
    event: Event
    peak_confidence: Optional[float] = None
    hit_threshold: Optional[float] = None


@dataclass(frozen=True)
class FalseAccept:
    trigger: Trigger
    repeat: bool = False
    peak_confidence: Optional[float] = None


@dataclass(frozen=True)
class LabelMetrics:
    """The event figures of one label."""

    label: str
    events: int
    hits: int
    misses: int
    miss_rate: Optional[float]
    miss_rate_ci: Optional[Interval]
    recall: Optional[float]
    recall_ci: Optional[Interval]
    latency_median_s: Optional[float]
    latency_median_s_ci: Optional[Interval]
    latency_p90_s: Optional[float]
    latency_p90_s_ci: Optional[Interval]
    latency_max_s: Optional[float]


@dataclass(frozen=True)
class Metrics:
    """Corpus figures over the scored files, each rate with its interval at `confidence`.
    Latencies are from the event's end; false accepts per hour over all scored audio and over the
    negative recordings."""

    files: int
    negative_files: int
    events: int
    hits: int
    misses: int
    miss_rate: Optional[float]
    miss_rate_ci: Optional[Interval]
    recall: Optional[float]
    recall_ci: Optional[Interval]
    false_accepts: int
    repeats: int
    negative_false_accepts: int
    false_accepts_per_hour_all: Optional[float]
    false_accepts_per_hour_all_ci: Optional[Interval]
    false_accepts_per_hour_negatives: Optional[float]
    false_accepts_per_hour_negatives_ci: Optional[Interval]
    latency_median_s: Optional[float]
    latency_median_s_ci: Optional[Interval]
    latency_p90_s: Optional[float]
    latency_p90_s_ci: Optional[Interval]
    latency_max_s: Optional[float]
    audio_s: float
    negative_audio_s: float
    confidence: float
    labels: list[LabelMetrics] = field(default_factory=list)


@dataclass(frozen=True)
class Group:
    """One group of a grouped run: its values (key -> value) and its metrics."""

    group: dict[str, str]
    metrics: Metrics


@dataclass(frozen=True)
class SweepRow:
    """The figures at one threshold of a sweep over the recorded confidences."""

    threshold: float
    miss_rate: Optional[float]
    false_accepts_per_hour: Optional[float]
    latency_p90_s: Optional[float]


@dataclass(frozen=True)
class FileResult:
    """One file of a run: how it ended (`outcome`: passed, expectation_missed, load_failed,
    detector_failed), what the replay saw and, for an annotated file, its score."""

    key: str
    outcome: str
    error: Optional[str]
    duration_s: float
    source: Optional[dict[str, Any]]
    triggers: list[Trigger]
    expected_triggers: Optional[int]
    tolerance: int
    count_pass: bool
    scored: bool
    hits: list[Hit]
    misses: list[Miss]
    false_accepts: list[FalseAccept]
    verdict: Optional[dict[str, bool]]
    group: dict[str, str]
    timeline: Optional[dict[str, Any]]
    replay_s: float

    @property
    def passed(self) -> bool:
        return self.outcome == "passed"


def _interval(value: Any) -> Optional[Interval]:
    return None if value is None else Interval(float(value[0]), float(value[1]))


def _trigger(d: Mapping[str, Any]) -> Trigger:
    return Trigger(d["t_s"], d.get("confidence"))


def _event(d: Mapping[str, Any]) -> Event:
    return Event(d["start"], d["end"], d.get("label", ""))


def _from_json(cls: Any, d: Mapping[str, Any]) -> Any:
    """A record of `cls` from its report object: intervals for the *_ci members."""
    values = {}
    for f in fields(cls):
        if f.name not in d:
            continue
        value = d[f.name]
        values[f.name] = _interval(value) if f.name.endswith("_ci") else value
    return cls(**values)


def _metrics(d: Mapping[str, Any]) -> Metrics:
    labels = [_from_json(LabelMetrics, label) for label in d.get("labels", [])]
    return _from_json(Metrics, {**d, "labels": labels})


def _hits(d: Mapping[str, Any]) -> list[Hit]:
    return [Hit(_event(h["event"]), _trigger(h["trigger"]), h["latency_from_start_s"],
                h["latency_from_end_s"]) for h in d.get("hits", [])]


def _misses(d: Mapping[str, Any]) -> list[Miss]:
    return [Miss(_event(m["event"]), m.get("peak_confidence"), m.get("hit_threshold"))
            for m in d.get("misses", [])]


def _false_accepts(d: Mapping[str, Any]) -> list[FalseAccept]:
    return [FalseAccept(_trigger(f["trigger"]), f.get("repeat", False), f.get("peak_confidence"))
            for f in d.get("false_accepts", [])]


def _file_result(d: Mapping[str, Any], outcome: str, replay_s: float) -> FileResult:
    return FileResult(
        key=d["key"], outcome=outcome, error=d.get("error"), duration_s=d["duration_s"],
        source=d.get("source"), triggers=[_trigger(t) for t in d.get("triggers", [])],
        expected_triggers=d.get("expected_triggers"), tolerance=d.get("tolerance", 0),
        count_pass=d.get("count_pass", True), scored=d.get("scored", False), hits=_hits(d),
        misses=_misses(d), false_accepts=_false_accepts(d), verdict=d.get("verdict"),
        group=d.get("group", {}), timeline=d.get("timeline"), replay_s=replay_s)


def _pandas() -> Any:
    try:
        import pandas
    except ImportError as error:
        raise ImportError("files_frame() and groups_frame() need pandas (apt-get install "
                          "python3-pandas)") from error
    return pandas


def _interval_columns(name: str, interval: Optional[Interval]) -> dict[str, Optional[float]]:
    return {f"{name}_ci_low": interval.low if interval else None,
            f"{name}_ci_high": interval.high if interval else None}


class Run:
    """The result of :func:`run`: per-file records, corpus metrics with intervals, groups and the
    sweep, and the evaluation report itself (:meth:`to_json`)."""

    def __init__(self, result: Any) -> None:
        self._json: str = result.report_json
        report = json.loads(self._json)
        self.report: dict[str, Any] = report
        self.files: list[FileResult] = [
            _file_result(d, outcome, seconds)
            for d, outcome, seconds in zip(report["files"], result.outcomes, result.replay_seconds)
        ]
        self.metrics: Metrics = _metrics(report["metrics"])
        self.groups: Optional[list[Group]] = (
            None if "groups" not in report else
            [Group(g.get("group", {}), _metrics(g)) for g in report["groups"]])
        self.sweep: list[SweepRow] = [_from_json(SweepRow, row) for row in report.get("sweep", [])]
        self.operating_point: Optional[dict[str, Any]] = report.get("operating_point")
        self.settings: dict[str, Any] = report["settings"]
        self.warnings: list[str] = list(result.warnings)
        self.stopped_by_faults: bool = result.stopped_by_faults
        self.interrupted: bool = result.interrupted
        self.planned_files: int = result.planned_files

    def to_json(self) -> str:
        """The evaluation report, byte for byte what ``tv-replay run --eval-report`` writes."""
        return self._json

    @property
    def passed(self) -> bool:
        """Every file passed (and the run was not cut short)."""
        return (all(f.passed for f in self.files) and not self.stopped_by_faults
                and not self.interrupted)

    def files_frame(self) -> Any:
        """One row per file (pandas DataFrame): outcome, counts and figures."""
        rows = []
        for f in self.files:
            rows.append({
                "key": f.key, "outcome": f.outcome, "duration_s": f.duration_s,
                "triggers": len(f.triggers), "expected_triggers": f.expected_triggers,
                "scored": f.scored,
                "events": len(f.hits) + len(f.misses) if f.scored else None,
                "hits": len(f.hits) if f.scored else None,
                "misses": len(f.misses) if f.scored else None,
                "false_accepts": len(f.false_accepts) if f.scored else None,
                "error": f.error, "replay_s": f.replay_s,
                **{f"group.{k}": v for k, v in f.group.items()},
            })
        return _pandas().DataFrame(rows)

    def groups_frame(self) -> Any:
        """One row per group (pandas DataFrame): its values and its metrics with intervals.
        Empty when the run was not grouped."""
        rows = []
        for g in self.groups or []:
            m = g.metrics
            rows.append({
                **g.group, "files": m.files, "events": m.events, "hits": m.hits,
                "misses": m.misses, "miss_rate": m.miss_rate,
                **_interval_columns("miss_rate", m.miss_rate_ci),
                "false_accepts": m.false_accepts,
                "false_accepts_per_hour": m.false_accepts_per_hour_all,
                **_interval_columns("false_accepts_per_hour", m.false_accepts_per_hour_all_ci),
                "latency_p90_s": m.latency_p90_s,
            })
        return _pandas().DataFrame(rows)

    def __repr__(self) -> str:
        passed = sum(f.passed for f in self.files)
        return f"<tv_replay.Run files={len(self.files)} passed={passed}>"


def _sweep_text(sweep: Union[None, str, Sequence[float]]) -> str:
    if sweep is None:
        return ""
    if isinstance(sweep, str):
        return sweep
    return ",".join(repr(float(t)) for t in sweep)


def run(corpus: PathLike, manifest: Optional[PathLike] = None, events: Optional[PathLike] = None,
        detector: DetectorSpec = None, jobs: Optional[int] = None,
        sweep: Union[None, str, Sequence[float]] = None, group_by: Optional[str] = None,
        tags: Optional[PathLike] = None, *, rate: int = 48000, max_duration: int = 600,
        on_threshold: float = 0.5, min_above_ms: int = 20, release_ms: int = 100,
        carry_state: bool = False, read_to_end: bool = False, allow_empty: bool = False,
        expect: Optional[int] = None, tolerance: int = 0, early: Optional[float] = None,
        late: Optional[float] = None, confidence: float = 0.95,
        target_fa_per_hour: Optional[float] = None, timeline: bool = False,
        extensions: Optional[Sequence[str]] = None, fault_limit: int = 3) -> Run:
    """Replays `corpus` (a directory, or one file) and scores it, as ``tv-replay run`` does.

    Every keyword defaults to the command line's default; `corpus` is echoed into the report as
    written. `detector` is None (the built-in detector), :class:`Reference`, :class:`Plugin`,
    :class:`Command`, :class:`Callable` or any callable (see :class:`Callable`). `jobs` defaults
    to one worker per core; `sweep` is "FROM:TO:STEP", a comma list or a sequence of thresholds;
    `group_by` is "snr,room" or "dir:N"; `tags` a tags table. A file that fails (it cannot be read,
    or its detector fails) is recorded as such and the run goes on; after `fault_limit` detector
    faults in a row the run stops (0: never).

    Ctrl-C stops the run once the files in flight are done and raises KeyboardInterrupt; its
    ``run`` attribute holds the :class:`Run` of the files done.

    Raises InputError for a corpus, manifest, events or tags table that cannot be used, DetectorError
    for a plug-in that does not load, ValueError for settings that do not fit together.
    """
    request = _core.RunRequest()
    request.corpus = os.fspath(corpus)
    request.manifest = os.fspath(manifest) if manifest is not None else ""
    request.events = os.fspath(events) if events is not None else ""
    request.tags = os.fspath(tags) if tags is not None else ""
    request.group_by = group_by or ""
    request.sweep = _sweep_text(sweep)
    request.target_false_accepts_per_hour = target_fa_per_hour
    request.early_s = early
    request.late_s = late
    request.confidence = confidence
    request.timeline = timeline
    if jobs is not None and jobs < 1:
        raise ValueError(f"jobs must be at least 1, not {jobs}")
    request.jobs = jobs
    request.rate = rate
    request.max_duration = max_duration
    request.carry_state = carry_state
    request.read_to_end = read_to_end
    request.allow_empty = allow_empty
    request.expect = expect
    request.tolerance = tolerance
    if extensions is not None:
        request.extensions = [e if e.startswith(".") else "." + e for e in extensions]
    request.fault_limit = fault_limit
    request.set_trigger(on_threshold, min_above_ms, release_ms)
    _configure_detector(request, detector)
    result = Run(_core.run_request(request))
    for message in result.warnings:
        warnings.warn(message, RunWarning, stacklevel=2)
    if result.interrupted:
        interrupt = KeyboardInterrupt()
        interrupt.run = result  # type: ignore[attr-defined]
        raise interrupt
    return result


# ---- Scoring and comparing -----------------------------------------------------------------------


@dataclass(frozen=True)
class Score:
    """Detections scored against annotated events: per file its hits, misses and false accepts,
    and the metrics over all of them."""

    hits: list[Hit]
    misses: list[Miss]
    false_accepts: list[FalseAccept]
    metrics: Metrics
    files: dict[str, FileResult]


Detections = Iterable[Union[float, tuple[float, float]]]
Events = Iterable[Union[tuple[float, float], tuple[float, float, str]]]


def _detections(items: Detections) -> list[tuple[float, float]]:
    pairs = []
    for item in items:
        if isinstance(item, (tuple, list)):
            pairs.append((float(item[0]), float(item[1])))
        else:
            pairs.append((float(item), float("nan")))
    return pairs


def _events(items: Events) -> list[tuple[float, float, str]]:
    return [(float(e[0]), float(e[1]), str(e[2]) if len(e) > 2 else "") for e in items]


def score(detections: Union[Detections, Mapping[str, Detections]],
          events: Union[Events, Mapping[str, Events]],
          duration: Union[float, Mapping[str, float]], *, early: float = 0.0, late: float = 1.0,
          confidence: float = 0.95) -> Score:
    """Scores detections you already have with the run's matching and figures.

    `detections` are times in seconds (or (time, confidence) pairs), `events` (start, end[,
    label]) tuples and `duration` the audio's length in seconds: for one file, or dicts by file
    key for several (a key without events is a negative recording). `early` and `late` widen each
    event's match window (the manifest's "match" defaults).
    """
    if isinstance(detections, Mapping):
        if not isinstance(events, Mapping) or not isinstance(duration, Mapping):
            raise TypeError("with detections by file, events and duration are by file too")
        keys = list(detections)
        files = [(k, _detections(detections[k]), _events(events.get(k, ())), float(duration[k]))
                 for k in keys]
    else:
        if isinstance(events, Mapping) or isinstance(duration, Mapping):
            raise TypeError("with one file's detections, events and duration are one file's too")
        files = [("detections", _detections(detections), _events(events), float(duration))]
    report = json.loads(_core.score_report(files, early, late, confidence))
    results = {d["key"]: _file_result(d, "passed", 0.0) for d in report["files"]}
    return Score(
        hits=[h for r in results.values() for h in r.hits],
        misses=[m for r in results.values() for m in r.misses],
        false_accepts=[f for r in results.values() for f in r.false_accepts],
        metrics=_metrics(report["metrics"]), files=results)


@dataclass(frozen=True)
class Diff:
    """Two runs compared as ``tv-replay diff`` compares them."""

    regressions: list[str]
    not_significant: list[str]
    added: list[str]
    removed: list[str]
    changed: list[str]
    metrics: list[tuple[str, Optional[float], Optional[float]]]
    settings_differ: bool
    table: str
    markdown: str

    @property
    def regressed(self) -> bool:
        return bool(self.regressions)

    def __str__(self) -> str:
        return self.table


def _report_text(report: Union[Run, PathLike, str]) -> tuple[str, str]:
    if isinstance(report, Run):
        return report.to_json(), "run"
    if isinstance(report, str) and report.lstrip().startswith("{"):
        return report, "report"
    path = os.fspath(report)
    try:
        with open(path, encoding="utf-8") as text:
            return text.read(), path
    except OSError as error:
        raise InputError(f"cannot read evaluation report {path}: {error.strerror}") from None


def diff(base: Union[Run, PathLike, str], new: Union[Run, PathLike, str], *,
         latency_slack_ms: float = 20.0, alpha: Optional[float] = None) -> Diff:
    """Compares `new` with `base`: each a :class:`Run`, an evaluation report's path or its text.
    ``str(result)`` is the table ``tv-replay diff`` prints."""
    base_text, base_name = _report_text(base)
    new_text, new_name = _report_text(new)
    d = _core.diff_reports(base_text, base_name, new_text, new_name, latency_slack_ms, alpha)
    return Diff(**d)
