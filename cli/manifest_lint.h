// The tool's own reading of a manifest's text, beside the library's reader (which keeps its
// rules): each entry the reader would take silently in a way its author likely did not mean is a
// warning naming the entry's index and key, and the first entry the reader refuses is named.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "replay/corpus.h"
#include "run/plan.h"

namespace tv::cli {

struct ManifestLint {
  // "entry 3 ("a/x.wav"): ..." per problem, in entry order: entries without "wav" (an object's
  // member names are not keys), unknown members ("file"), negative or fractional counts, true or
  // false as counts, keys repeated.
  std::vector<std::string> warnings;
  // The first entry the reader cannot take, e.g.
  // entry 12 ("a/x.wav"): "expected_triggers" must be a number
  std::optional<std::string> type_error;
};

// Lints the manifest `text`; a text that does not parse gives nothing (the reader's own error
// names the place).
ManifestLint lintManifest(const std::string& text);

// One warning per key without a '/' that, as a bare file name, names several of the planned files:
// the first of them in path order takes it and the others go unjudged by it.
std::vector<std::string> bareNameWarnings(const Manifest& manifest,
                                          const std::vector<PlannedFile>& files);

// The system's reason a named manifest cannot be read ("Is a directory", "Permission denied"), or
// nothing when it can.
std::optional<std::string> unreadableReason(const std::filesystem::path& manifest_path);

// Reads the named manifest's text for lintManifest; nothing when it cannot be read.
std::optional<std::string> manifestText(const std::filesystem::path& manifest_path);

// Prints "warning: manifest <warning>" for each lint and bare-name warning of a corpus run, and
// under --strict also "warning: no expectation for <path>" for each planned file without one; then
// under --strict, when any of these or an unmatched entry was found, the line
// "tv-replay: --strict: N manifest problems; nothing replayed" and kExitBadInput. Else 0.
int reportManifestProblems(const RunOptions& options, const Manifest& manifest,
                           const ManifestLint& lint, const CorpusPlan& plan);

}  // namespace tv::cli
