// Clips for triage: which stretch of which recording to cut for each false accept, miss (and,
// when asked, hit) of an evaluation report, the clip files' names, and their index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "eval/annotations.h"
#include "eval/eval_report.h"

namespace tv {

enum class ClipKind { false_accept, miss, hit };

// "false_accept", "miss" or "hit": the index's kind and the end of a clip's name.
const char* clipKindName(ClipKind kind);

struct ClipSettings {
  double context_s = 1.0;  // seconds kept before and after what is clipped
  bool hits = false;       // clip the hits too
};

// One clip: the stretch [start_s, end_s) of the file with corpus key `key`.
struct ClipSpan {
  std::string key;
  std::size_t file_index = 0;  // the file's place in the report
  ClipKind kind = ClipKind::false_accept;
  double time_s = 0.0;   // the trigger's time (false accepts, hits) or the event's start (misses)
  double start_s = 0.0;  // time_s's trigger or event, with the context, within the recording
  double end_s = 0.0;
  std::optional<float> peak_confidence;  // the peak the report gives (a hit: its trigger's)
  std::string label;                     // the event's label; empty for false accepts
  Tags tags;
  std::string name;  // the clip's file name: sorts by file, then time
};

// The clips of the report's scored files that loaded, in report order and, within a file, by
// time: every false accept (repeats too), every miss, and with `settings.hits` every hit. A
// false accept's or hit's span is its trigger time +- context; a miss's its event's start -
// context to its end + context; both cut to [0, the file's duration]. Tags are `tags`' for the
// file's key when it has any, else the file's group in the report.
std::vector<ClipSpan> clipSpans(const EvalReport& report, const ClipSettings& settings,
                                const TagsByKey& tags = {});

// The index: one row per clip, "name,key,kind,time_s,start_s,end_s,peak_confidence,label,tags"
// with a header line; tags as "name=value" joined by ';'; fields quoted as CSV needs.
std::string clipIndexCsv(const std::vector<ClipSpan>& clips);

// The same rows as a JSON array of objects (keys sorted, indent 2, final newline); a missing
// peak is null.
std::string clipIndexJson(const std::vector<ClipSpan>& clips);

// The first frame and frame count of `clip` in a recording at `rate` frames per second.
std::pair<std::uint64_t, std::uint64_t> clipFrames(const ClipSpan& clip, std::uint32_t rate);

}  // namespace tv
