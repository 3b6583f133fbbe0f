// Corpus replay: the manifest of expected trigger counts, the collection of a corpus's WAV files,
// the lookup of one file's expectation, and the replay of every file judged against the manifest.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "replay/detection.h"
#include "replay/records.h"

namespace tv {

// Expectations by manifest key: a path relative to the corpus directory or a bare file name,
// compared as exact strings.
using ExpectationTable = std::map<std::string, Expectation>;

// What reading a manifest gave. Reading stops at the first error; the entries read before it stay.
struct Manifest {
  ExpectationTable expectations;     // a later entry with the same key replaces an earlier one
  std::vector<std::string> keys;     // the keys stored, each once, in the order first read
  std::optional<std::string> error;  // why reading stopped early
};

// Reads a manifest: a JSON array of entries, or an object whose "files" member holds them (an
// array, an object whose member values are the entries, null for none, any other value being one
// entry). Each entry is an object with "wav" (string, default ""), "expected_triggers" and
// "tolerance" (numbers, default 0, fractions truncated toward zero, true/false as 1/0); entries
// with an empty "wav" are skipped once all three are read. A malformed text, a wrong shape or type,
// a number outside the 32-bit signed range or nesting deeper than 64 levels stops reading with
// `error` set. Prints nothing: every error ends up in `error`.
Manifest readManifest(std::istream& in);

// An empty path, or one naming nothing, gives an empty manifest without error; a directory or a
// file that cannot be opened reads as empty input. Throws std::filesystem::filesystem_error when
// the existence of `manifest_path` cannot be determined.
Manifest readManifest(const std::filesystem::path& manifest_path);

// The regular files (links to regular files included) ending in ".wav", case-sensitively, at any
// depth under `corpus_dir`, without following links to directories; each path is `corpus_dir`
// followed by the names below it, and the list is in path order (element by element, so "a/b.wav"
// sorts before "a.wav"). Empty when `corpus_dir` is missing or not a directory. Throws
// std::filesystem::filesystem_error when the walk or an entry's status fails.
std::vector<std::filesystem::path> collectWavFiles(const std::filesystem::path& corpus_dir);

// Which files a corpus walk takes, judged by each path as the walk names it.
using FilePredicate = std::function<bool(const std::filesystem::path& file)>;

// An entry of a corpus the walk could not take: a link whose target cannot be resolved (a loop),
// a directory that cannot be opened or read, and why.
struct CorpusProblem {
  std::filesystem::path path;  // `corpus_dir` followed by the names below it
  std::string reason;          // the operating system's text, e.g. "Permission denied"
};

// What a corpus walk found: the files taken and the entries it could not take.
struct CorpusListing {
  std::vector<std::filesystem::path> files;  // in path order, as collectWavFiles orders them
  std::vector<CorpusProblem> problems;       // in path order
};

// The walk of collectWavFiles with `wanted` in place of the ".wav" test, which never throws for
// the corpus's content: every entry whose type cannot be read and every directory that cannot be
// opened or read is listed as a problem, and the walk goes on past it. `wanted` is asked about
// regular files only (links to them included). Empty when `corpus_dir` is missing or not a
// directory; a `corpus_dir` that cannot be opened is itself a problem.
CorpusListing collectFiles(const std::filesystem::path& corpus_dir, const FilePredicate& wanted);

// The manifest entry that applies to one file, with the key it was found under.
struct ExpectationMatch {
  std::string key;
  Expectation expectation;
};

// Looks `wav` up by its path relative to `corpus_dir`, both made canonical (links resolved, native
// separators), then by its own file name. Throws std::filesystem::filesystem_error when either
// path cannot be made canonical.
std::optional<ExpectationMatch> findExpectation(const ExpectationTable& expectations,
                                                const std::filesystem::path& corpus_dir,
                                                const std::filesystem::path& wav);

// findExpectation for a file that a corpus walk reached as `corpus_dir` followed by the names below
// it. The walk enters real directories only, never links to them, so for a file that is not a link
// those names already are the canonical relative path: only a link is resolved, which spares the
// file-system queries of two canonical paths per file. Throws std::filesystem::filesystem_error
// when a link cannot be resolved.
std::optional<ExpectationMatch> findWalkedExpectation(const ExpectationTable& expectations,
                                                      const std::filesystem::path& corpus_dir,
                                                      const std::filesystem::path& wav);

// Called around each file of a corpus replay; an empty function is not called. `index` counts
// from 0 in replay order, `total` is the number of files.
struct CorpusObserver {
  std::function<void(std::size_t index, std::size_t total, const std::filesystem::path& wav)>
      before_file;
  std::function<void(const ReplayResult& result)> after_file;
};

// "Replay corpus: P/N passed\n": the line replayCorpus prints, kept byte-stable (scripts and CI
// jobs parse it).
std::string corpusSummaryLine(const ReplaySummary& summary);

// Replays every file of collectWavFiles(corpus_dir), in order, with replayFile and the expectation
// findExpectation would give (none, tolerance 0, when there is no entry), through the same two
// components, never reset. Only links are resolved for the lookup: the walk reaches every other
// file through real directories, so the names below `corpus_dir` are its relative path. Counts
// passes and failures and, unless `cfg.quiet`, prints "Replay corpus: P/N passed\n" on std::cout.
// Exceptions from the walk, the lookup, the components and the observer pass to the caller, and
// then nothing is printed for the corpus.
ReplaySummary replayCorpus(const std::filesystem::path& corpus_dir, const ReplayConfig& cfg,
                           DetectorPipeline& detector, TriggerStateMachine& state_machine,
                           const ExpectationTable& expectations,
                           const CorpusObserver& observer = {});

// readManifest(manifest_path), with "manifest parse failed: <error>\n" on std::cerr when reading
// stopped early, then the replay above with the expectations read.
ReplaySummary replayCorpus(const std::filesystem::path& corpus_dir, const ReplayConfig& cfg,
                           DetectorPipeline& detector, TriggerStateMachine& state_machine,
                           const std::filesystem::path& manifest_path);

}  // namespace tv
