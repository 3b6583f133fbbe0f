/*
 * Runs a corpus from Python as the command line does. runCorpus plans the files and their
 * annotations with planRun, picks the number of workers, builds one set of detector components per
 * worker (the Python callable, or the described detector), then releases the GIL and calls
 * runFiles. The per-file callback collects each record and polls for Ctrl-C. Afterwards the
 * records become an evaluation report, returned with the per-file outcomes, times and the
 * warnings. Unusable inputs raise InputError, a detector that cannot be set up raises
 * DetectorError, and conflicting arguments throw std::invalid_argument, which Python sees as
 * ValueError.
 */
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "detectors/description.h"
#include "detectors/plugin_loader.h"
#include "eval/eval_report.h"
#include "python/src/bindings.h"
#include "python/src/errors.h"
#include "python/src/python_detector.h"
#include "replay/corpus.h"
#include "run/plan.h"
#include "run/run.h"
#include "run/run_inputs.h"

namespace py = pybind11;
namespace fs = std::filesystem;

namespace tv::python {
namespace {

// What a run is asked for: the keyword arguments of tv_replay.run, each defaulting to the
// command line's default.
struct RunRequest {
  std::string corpus;  // echoed into the report as written
  std::string manifest;
  std::string events;
  std::string tags;
  std::string group_by;
  std::string sweep;
  std::optional<double> target_false_accepts_per_hour;
  std::optional<double> early_s;
  std::optional<double> late_s;
  double confidence = 0.95;
  bool timeline = false;
  // Unset means one worker per hardware thread, as workersFor decides.
  std::optional<std::size_t> jobs;
  std::uint32_t rate = 48000;
  std::int32_t max_duration = 600;
  bool carry_state = false;
  bool read_to_end = false;
  bool allow_empty = false;
  std::optional<std::int32_t> expect;
  std::int32_t tolerance = 0;
  std::vector<std::string> extensions = kDefaultExtensions;
  int fault_limit = kDefaultFaultLimit;
  DetectorDescription detector;
  py::object callable = py::none();  // a Python detector instead of `detector`'s own
  // Passed to each PythonDetector as its max_batch.
  std::size_t batch = kBatchBlocks;
  // Names the callable in the report's settings and in the detector's error messages.
  std::string callable_name;
};

// What tv_replay.run gives back: the report's text and what the report does not hold.
struct RunResult {
  std::string report_json;
  // One entry per file record in the order runFiles delivered them, so after an interrupt or a
  // fault stop the list can be shorter than planned_files.
  std::vector<std::string> outcomes;   // per file: passed, expectation_missed, load_failed, ...
  std::vector<double> replay_seconds;  // per file
  std::vector<std::string> warnings;
  bool stopped_by_faults = false;
  bool interrupted = false;
  std::size_t planned_files = 0;
};

// kDetectorFailed, and any value outside the four names, falls through to "detector_failed".
const char* outcomeName(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::kPassed:
      return "passed";
    case FileOutcome::kExpectationMissed:
      return "expectation_missed";
    case FileOutcome::kLoadFailed:
      return "load_failed";
    case FileOutcome::kDetectorFailed:
      break;
  }
  return "detector_failed";
}

// The files and their annotations, as the command line plans them.
struct RunPlan {
  std::vector<PlannedFile> files;
  std::optional<PlanAnnotations> annotations;
  MatchWindow window;
  std::vector<double> thresholds;
  std::vector<GroupingKey> grouping;
  std::vector<std::string> warnings;
};

void readAnnotationsInto(const RunRequest& request, RunPlan& plan) {
  try {
    plan.annotations = readPlanAnnotations(request.manifest, request.events);
    if (plan.annotations) {
      // The match window comes from the annotations and the optional early/late overrides; without
      // annotations, plan.window keeps its default.
      plan.window = matchWindowOf(plan.annotations->annotations, request.early_s, request.late_s);
    }
    if (!request.sweep.empty()) plan.thresholds = parseThresholds(request.sweep);
    if (!request.group_by.empty()) plan.grouping = parseGroupBy(request.group_by);
    // A sweep or a grouping is refused when there are no annotated events.
    if (!plan.annotations && (!plan.thresholds.empty() || !plan.grouping.empty())) {
      throw std::invalid_argument(
          "sweep and group_by need annotated events (\"events\" in the manifest, or events=)");
    }
  } catch (const AnnotationConflict& e) {
    throw std::invalid_argument(e.what());
  } catch (const AnnotationError& e) {
    raise(errorTypes().input, e.what());
  }
}

RunPlan planRun(const RunRequest& request) {
  const fs::path corpus = request.corpus;
  // Existence is checked before anything is read, so a missing corpus raises InputError.
  if (!fs::exists(corpus)) raise(errorTypes().input, "not found: " + request.corpus);
  RunPlan plan;
  readAnnotationsInto(request, plan);
  if (fs::is_directory(corpus)) {
    // expect describes a single file, so it is refused for a directory.
    if (request.expect) {
      throw std::invalid_argument("expect needs a single file; " + request.corpus +
                                  " is a directory (use a manifest)");
    }
    const Manifest manifest = readManifest(request.manifest);
    if (manifest.error) {
      raise(errorTypes().input,
            "cannot read manifest " + request.manifest + ": " + *manifest.error);
    }
    CorpusPlan corpus_plan = planCorpus(manifest, corpus, request.extensions);
    // An empty corpus is refused unless allow_empty is set.
    if (corpus_plan.files.empty() && !request.allow_empty) {
      raise(errorTypes().input, "no recordings found under " + request.corpus +
                                    " (allow_empty=True accepts an empty corpus)");
    }
    for (const std::string& key : corpus_plan.unmatched_keys) {
      // A manifest key that matches no file is only a warning; the run still goes ahead.
      plan.warnings.push_back("manifest entry matches no file: " + key);
    }
    plan.files = std::move(corpus_plan.files);
  } else {
    // The reverse case: a manifest with a single-file corpus is refused.
    if (!request.manifest.empty()) {
      throw std::invalid_argument("a manifest needs a corpus directory; " + request.corpus +
                                  " is a file (use expect=)");
    }
    std::optional<Expectation> expectation;
    if (request.expect) expectation = Expectation{*request.expect, request.tolerance};
    // A single file gives a plan of exactly one entry, carrying the expectation if one was given.
    plan.files = {planSingleFile(corpus, expectation)};
  }
  if (plan.annotations) {
    annotatePlan(*plan.annotations, plan.files);
    // Only annotations from an events table are checked for names that match no planned file.
    if (plan.annotations->from_events_table) {
      for (const std::string& file :
           unplannedAnnotations(plan.annotations->annotations, plan.files)) {
        plan.warnings.push_back("events table names a file that matches no recording: " + file);
      }
    }
  }
  try {
    // Tags and the grouping keys are applied last, to the annotated file list.
    groupPlan(runTags(plan.annotations, request.tags), plan.grouping, plan.files);
  } catch (const AnnotationError& e) {
    raise(errorTypes().input, e.what());
  }
  return plan;
}

std::size_t workersFor(const RunRequest& request) {
  // A single file, or carried state, runs on one worker.
  if (!fs::is_directory(request.corpus) || request.carry_state) return 1;
  // max with 1u covers hardware_concurrency returning 0 when the count is unknown.
  return request.jobs.value_or(std::max(1u, std::thread::hardware_concurrency()));
}

// One set of components per worker: the Python callable's, or the description's.
std::vector<WorkerComponents> makeWorkers(RunRequest& request, std::size_t count) {
  std::vector<WorkerComponents> workers;
  if (!request.callable.is_none()) {
    for (std::size_t i = 0; i < count; ++i) {
      auto detector =
          std::make_unique<PythonDetector>(request.callable, request.batch, request.callable_name);
      WorkerComponents worker;
      // The raw batch pointer stays valid after the move below, because moving the unique_ptr does
      // not move the detector it owns.
      worker.batch = detector.get();
      worker.pair.detector = std::move(detector);
      // A Python callable still uses the request's threshold trigger settings for its state
      // machine.
      worker.pair.state_machine = std::make_unique<ThresholdTrigger>(request.detector.trigger);
      workers.push_back(std::move(worker));
    }
    return workers;
  }
  try {
    ProcessHooks hooks;
    // Straight to the process's stderr: the line may come from a thread that cannot take the GIL.
    hooks.stderr_line = [](const std::string& line) { std::cerr << line + "\n" << std::flush; };
    const WorkerFactory factory = detectorFactory(request.detector, request.rate, hooks);
    // Each call of the factory builds one worker's own components.
    for (std::size_t i = 0; i < count; ++i) workers.push_back(factory());
  } catch (const PluginError& e) {
    // A plugin that fails to load raises DetectorError with the loader's message.
    raise(errorTypes().detector, e.what());
  }
  return workers;
}

// The report's settings of the request, naming `detector` (what ran, as identified after the run).
nlohmann::json settingsOf(const RunRequest& request, const DetectorDescription& detector) {
  nlohmann::json settings = runSettingsJson(detector, request.carry_state, request.max_duration);
  // For a Python callable, the detector entry is replaced with "python" and the callable's name.
  if (!request.callable.is_none()) {
    settings["detector"] = {{"name", "python"}, {"callable", request.callable_name}};
  }
  return settings;
}

RunSettings runSettingsFor(const RunRequest& request, const RunPlan& plan, std::size_t workers,
                           const std::atomic<bool>& stop) {
  RunSettings settings;
  settings.cfg.target_rate = request.rate;
  settings.cfg.max_duration_s = request.max_duration;
  settings.stream.max_duration_s = request.max_duration;
  settings.stream.read_to_end = request.read_to_end;
  // Decoding ahead is turned on only when there are fewer workers than hardware threads, leaving
  // cores free for it.
  settings.stream.decode_ahead = workers < std::thread::hardware_concurrency();
  settings.jobs = workers;
  settings.carry_state = request.carry_state;
  settings.fault_limit = request.fault_limit;
  settings.window = plan.window;
  settings.keep_timelines = request.timeline;
  settings.thresholds = plan.thresholds;
  settings.sweep_trigger = request.detector.trigger;
  // The lambda reads stop by reference, so stop, a local in runCorpus, must outlive runFiles,
  // which it does.
  settings.stop_requested = [&stop] { return stop.load(); };
  return settings;
}

// True once Ctrl-C was pressed: Python's handler ran and left KeyboardInterrupt, which is taken.
bool interruptPending() {
  // The callback runs without the GIL, so it takes the GIL here.
  py::gil_scoped_acquire gil;
  // PyErr_CheckSignals runs Python's signal handlers and returns nonzero when one of them raised.
  if (PyErr_CheckSignals() == 0) return false;
  if (PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
    PyErr_Clear();
    return true;
  }
  // Any exception other than KeyboardInterrupt stays set and is thrown on to the caller.
  throw py::error_already_set();
}

RunResult runCorpus(RunRequest& request) {
  // Planning and building the workers run with the GIL held, because both may raise Python errors
  // and may create PythonDetector objects.
  RunPlan plan = planRun(request);
  const std::size_t count = workersFor(request);
  std::vector<WorkerComponents> workers = makeWorkers(request, count);
  std::atomic<bool> stop{false};
  RunResult result;
  result.planned_files = plan.files.size();
  std::vector<FileRecord> records;
  {
    py::gil_scoped_release unlocked;
    try {
      const RunRecords run =
          runFiles(plan.files, workers, runSettingsFor(request, plan, count, stop),
                   [&](const FileRecord& record) {
                     records.push_back(record);
                     // Setting stop makes stop_requested return true, and runFiles checks that;
                     // records already delivered are kept.
                     if (interruptPending()) stop = true;
                   });
      result.stopped_by_faults = run.stopped_by_faults;
    } catch (const InterruptedInDetector&) {
      // A KeyboardInterrupt inside the Python callable ends runFiles; the records collected so far
      // still make the report.
      stop = true;
    }
  }
  // Covers both ways of interrupting: Ctrl-C seen in the callback, and an interrupt raised inside
  // the callable.
  result.interrupted = stop.load();
  if (result.stopped_by_faults) {
    // The number not replayed is planned minus recorded; for example, 10 planned files and 4
    // records give 6.
    plan.warnings.push_back("stopping: the detector failed on " +
                            std::to_string(request.fault_limit) +
                            " files in a row; files not replayed: " +
                            std::to_string(plan.files.size() - records.size()));
  }
  FigureSettings wanted;
  // Scoring happens only when there are annotations; without them the report holds no scored
  // metrics.
  wanted.scored = plan.annotations.has_value();
  wanted.confidence = request.confidence;
  wanted.grouped = !plan.grouping.empty();
  wanted.thresholds = plan.thresholds;
  wanted.target_false_accepts_per_hour = request.target_false_accepts_per_hour;
  RunIdentity identity;
  // The detector is identified after the run, from the workers, so the report names what actually
  // ran.
  const DetectorDescription ran = identifiedDetector(request.detector, workers);
  identity.settings = settingsOf(request, ran);
  identity.detector_times = ran.reports_detections;
  identity.corpus_root = fs::path(request.corpus).generic_string();
  identity.target_rate = request.rate;
  identity.match = plan.window;
  if (result.interrupted) identity.interrupted_by = "SIGINT";
  result.report_json = evalReportJson(evalReportOf(records, runFigures(records, wanted), identity));
  // outcomes and replay_seconds run in parallel with the records.
  for (const FileRecord& record : records) {
    result.outcomes.push_back(outcomeName(record.outcome));
    result.replay_seconds.push_back(record.replay_s);
  }
  // workers is destroyed when this function returns, after the GIL has been taken back, as
  // PythonDetector requires.
  result.warnings = std::move(plan.warnings);
  return result;
}

}  // namespace

void bindRun(py::module_& module) {
  module.attr("BATCH_BLOCKS") = kBatchBlocks;
  // The detector description is not exposed as a field; it is set through the use_* and
  // set_trigger methods.
  py::class_<RunRequest>(module, "RunRequest", "What tv_replay.run is asked for.")
      .def(py::init<>())
      .def_readwrite("corpus", &RunRequest::corpus)
      .def_readwrite("manifest", &RunRequest::manifest)
      .def_readwrite("events", &RunRequest::events)
      .def_readwrite("tags", &RunRequest::tags)
      .def_readwrite("group_by", &RunRequest::group_by)
      .def_readwrite("sweep", &RunRequest::sweep)
      .def_readwrite("target_false_accepts_per_hour", &RunRequest::target_false_accepts_per_hour)
      .def_readwrite("early_s", &RunRequest::early_s)
      .def_readwrite("late_s", &RunRequest::late_s)
      .def_readwrite("confidence", &RunRequest::confidence)
      .def_readwrite("timeline", &RunRequest::timeline)
      .def_readwrite("jobs", &RunRequest::jobs)
      .def_readwrite("rate", &RunRequest::rate)
      .def_readwrite("max_duration", &RunRequest::max_duration)
      .def_readwrite("carry_state", &RunRequest::carry_state)
      .def_readwrite("read_to_end", &RunRequest::read_to_end)
      .def_readwrite("allow_empty", &RunRequest::allow_empty)
      .def_readwrite("expect", &RunRequest::expect)
      .def_readwrite("tolerance", &RunRequest::tolerance)
      .def_readwrite("extensions", &RunRequest::extensions)
      .def_readwrite("fault_limit", &RunRequest::fault_limit)
      .def_readwrite("callable", &RunRequest::callable)
      .def_readwrite("batch", &RunRequest::batch)
      .def_readwrite("callable_name", &RunRequest::callable_name)
      .def(
          "use_reference",
          [](RunRequest& r, double floor_db, double ceiling_db) {
            // Each use_* method sets the kind and that kind's own fields; fields of other kinds
            // are left as they were.
            r.detector.kind = DetectorKind::kReference;
            r.detector.energy = EnergySettings{floor_db, ceiling_db};
          },
          py::arg("floor_db"), py::arg("ceiling_db"))
      .def(
          "use_plugin",
          [](RunRequest& r, const std::string& path, const std::string& args) {
            r.detector.kind = DetectorKind::kPlugin;
            r.detector.plugin = path;
            r.detector.plugin_args = args;
          },
          py::arg("path"), py::arg("args"))
      .def(
          "use_command",
          [](RunRequest& r, const std::string& command, double timeout_s) {
            r.detector.kind = DetectorKind::kProcess;
            r.detector.command = command;
            r.detector.timeout_s = timeout_s;
          },
          py::arg("command"), py::arg("timeout_s"))
      .def(
          "set_trigger",
          [](RunRequest& r, float on_threshold, std::int64_t min_above_ms,
             std::int64_t release_ms) {
            // The trigger settings are used by every kind, including the Python callable's state
            // machine and the sweep.
            r.detector.trigger = TriggerSettings{on_threshold, min_above_ms, release_ms};
          },
          py::arg("on_threshold"), py::arg("min_above_ms"), py::arg("release_ms"));
  py::class_<RunResult>(module, "RunResult", "What a run gave: its report and per-file extras.")
      .def_readonly("report_json", &RunResult::report_json)
      .def_readonly("outcomes", &RunResult::outcomes)
      .def_readonly("replay_seconds", &RunResult::replay_seconds)
      .def_readonly("warnings", &RunResult::warnings)
      .def_readonly("stopped_by_faults", &RunResult::stopped_by_faults)
      .def_readonly("interrupted", &RunResult::interrupted)
      .def_readonly("planned_files", &RunResult::planned_files);
  // The result holds the report as JSON text.
  module.def("run_request", &runCorpus, py::arg("request"),
             "Runs `request` through the library's pipeline; the GIL is released while files are "
             "decoded and replayed.");
}

}  // namespace tv::python
