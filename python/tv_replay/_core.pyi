"""Native part of tv_replay: the library's loader, run pipeline and scoring."""
from typing import Any, Callable, Iterator, Optional

import numpy
import numpy.typing

__version__: str
BLOCK_FRAMES: int
BATCH_BLOCKS: int

class Error(Exception): ...
class LoadError(Error): ...
class InputError(Error): ...
class DetectorError(Error): ...

def load(path: str, rate: int = 48000, max_duration: int = 600
         ) -> tuple[numpy.typing.NDArray[numpy.float32], dict[str, Any]]:
    """Loads a recording as the replay does: mono float32 samples at `rate` Hz and a dict of what
    was read. Raises LoadError with the loader's message when it refuses the file."""

def probe(path: str) -> dict[str, Any]:
    """The format of a recording as the decoder sees it, without decoding audio."""

class BlockIterator(Iterator[numpy.typing.NDArray[numpy.float32]]):
    def __iter__(self) -> "BlockIterator": ...
    def __next__(self) -> numpy.typing.NDArray[numpy.float32]: ...

def blocks(path: str, rate: int = 48000, max_duration: int = 600) -> BlockIterator:
    """The blocks the replay hands a detector: read-only views of 480 frames (the last one
    shorter) over the loaded samples."""

class RunRequest:
    corpus: str
    manifest: str
    events: str
    tags: str
    group_by: str
    sweep: str
    target_false_accepts_per_hour: Optional[float]
    early_s: Optional[float]
    late_s: Optional[float]
    confidence: float
    timeline: bool
    jobs: Optional[int]
    rate: int
    max_duration: int
    carry_state: bool
    read_to_end: bool
    allow_empty: bool
    expect: Optional[int]
    tolerance: int
    extensions: list[str]
    fault_limit: int
    callable: Optional[Callable[[Any], Any]]
    batch: int
    callable_name: str
    def __init__(self) -> None: ...
    def use_reference(self, floor_db: float, ceiling_db: float) -> None: ...
    def use_plugin(self, path: str, args: str) -> None: ...
    def use_command(self, command: str, timeout_s: float) -> None: ...
    def set_trigger(self, on_threshold: float, min_above_ms: int, release_ms: int) -> None: ...

class RunResult:
    @property
    def report_json(self) -> str: ...
    @property
    def outcomes(self) -> list[str]: ...
    @property
    def replay_seconds(self) -> list[float]: ...
    @property
    def warnings(self) -> list[str]: ...
    @property
    def stopped_by_faults(self) -> bool: ...
    @property
    def interrupted(self) -> bool: ...
    @property
    def planned_files(self) -> int: ...

def run_request(request: RunRequest) -> RunResult: ...

def score_report(files: list[tuple[str, list[tuple[float, float]], list[tuple[float, float, str]],
                                   float]],
                 early_s: float, late_s: float, confidence: float) -> str: ...

def diff_reports(base: str, base_name: str, new: str, new_name: str, latency_slack_ms: float,
                 alpha: Optional[float]) -> dict[str, Any]: ...
