// How the tool turns a file's outcome (or a plug-in's refusal) into an exit status, in one table,
// and the exit status of a run: the most severe of its files'.
#pragma once

#include <string>
#include <vector>

#include "detectors/plugin_loader.h"
#include "replay/detection.h"
#include "replay/records.h"
#include "run/run.h"

namespace tv::cli {

// The exit status a file's outcome calls for: kExitOk, kExitExpectationMissed, or kExitLoadFailed
// for a file that failed to load or whose detector failed on it.
int statusOf(FileOutcome outcome);

// The outcome of a result the pipeline did not judge (a load-only check, the JUnit view of a
// result): a load failure, a pass or a missed expectation.
FileOutcome outcomeOfResult(const ReplayResult& r);

// True when `r` is a file that could not be loaded: it was never replayed and has no verdict.
bool failedToLoad(const ReplayResult& r);

// statusOf(outcomeOfResult(r)).
int fileStatus(const ReplayResult& r);

// The most severe status of the files; kExitOk for none.
int worstStatus(const std::vector<ReplayResult>& results);
// The same over records, counting the detector failures of an argument sweep's other values.
int worstRecordStatus(const std::vector<FileRecord>& records);

// The status a plug-in's refusal ends the tool with: kExitBadInput when it cannot be loaded or
// lacks a function, kExitUsage for another ABI version or refused arguments.
int pluginFailureStatus(const PluginError& error);

// The line that refuses a plug-in: the error's text, pointing to --target-rate for a rate it does
// not accept.
std::string pluginRefusalText(const PluginError& error);

// The verdict text and line are the library's (tv::verdictText, tv::verdictLine): the console and
// JUnit show the same words as the library's own replay.
using tv::verdictLine;
using tv::verdictText;

}  // namespace tv::cli
