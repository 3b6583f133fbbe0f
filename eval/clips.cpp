/*
 * Turns an evaluation report into triage clips. clipSpans walks each scored file's false accepts,
 * misses and, when asked, hits, widens each by the context and clamps it to the recording. It then
 * sorts a file's clips by time and names them. Each name leads with the file's zero-padded report
 * index and a fixed-width time, so a plain sort of the names orders clips by file, then by time.
 * clipIndexCsv and clipIndexJson write the same rows from the finished spans, and clipFrames turns
 * a span into the frame range to cut at a given sample rate.
 */
#include "eval/clips.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

namespace tv {
namespace {

// Longest part of a clip's name taken from the file's key, so that names stay well within a
// file system's limit.
constexpr std::size_t kMaxKeyChars = 80;

// The key with every character outside [A-Za-z0-9._-] as '_', cut to kMaxKeyChars: a name that
// is safe in any shell, page or file system. Keys that become alike stay apart by the file's
// index before it.
std::string safeName(const std::string& key) {
  std::string out;
  // Cuts before replacing, so this part of the name is at most 80 characters; each byte of a
  // multi-byte UTF-8 character becomes its own '_'.
  for (const char c : key.substr(0, kMaxKeyChars)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    out += plain ? c : '_';
  }
  return out;
}

std::string clipName(const ClipSpan& clip, std::size_t index_digits) {
  char index[32];
  // The index is zero-padded to index_digits, e.g. file 42 with 5 digits gives "00042", so names
  // sort in report order.
  std::snprintf(index, sizeof index, "%0*zu", static_cast<int>(index_digits), clip.file_index);
  char time[32];
  // Width 11 with three decimals zero-pads the time, e.g. 12.5 s gives "0000012.500", so times up
  // to 9999999.999 s sort correctly as text; a negative time is written as 0.
  std::snprintf(time, sizeof time, "%011.3f", std::max(clip.time_s, 0.0));  // sorts to 10^7 s
  return std::string(index) + "_" + safeName(clip.key) + "_" + time + "s_" +
         clipKindName(clip.kind) + ".wav";
}

ClipSpan spanAround(const EvalFile& file, std::size_t index, ClipKind kind, double time_s,
                    double from_s, double to_s, const ClipSettings& settings) {
  ClipSpan clip;
  clip.key = file.key;
  clip.file_index = index;
  clip.kind = kind;
  clip.time_s = time_s;
  // Both ends are clamped into the recording, and end_s never falls below start_s; e.g. a trigger
  // at 0.4 s with 1 s of context in a 10 s file gives [0, 1.4].
  clip.start_s = std::clamp(from_s - settings.context_s, 0.0, file.duration_s);
  clip.end_s = std::clamp(to_s + settings.context_s, clip.start_s, file.duration_s);
  return clip;
}

std::string tagsText(const Tags& tags) {
  std::string text;
  for (const auto& [name, value] : tags) text += (text.empty() ? "" : ";") + name + "=" + value;
  return text;
}

std::string csvField(const std::string& text) {
  // Only a field holding a comma, quote, CR or LF is quoted, with its quotes doubled: a"b becomes
  // "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", value);
  return buffer;
}

}  // namespace

const char* clipKindName(ClipKind kind) {
  switch (kind) {
    case ClipKind::false_accept:
      return "false_accept";
    case ClipKind::miss:
      return "miss";
    case ClipKind::hit:
      return "hit";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

std::vector<ClipSpan> clipSpans(const EvalReport& report, const ClipSettings& settings,
                                const TagsByKey& tags) {
  std::vector<ClipSpan> clips;
  // The index width goes past five digits only for large reports, e.g. 123456 files give six, so
  // every name in one run has the same index width.
  const std::size_t digits = std::max<std::size_t>(5, std::to_string(report.files.size()).size());
  for (std::size_t index = 0; index < report.files.size(); ++index) {
    const EvalFile& file = report.files[index];
    // Unscored files and files whose run failed give no clips.
    if (!file.scored || file.error) continue;
    std::vector<ClipSpan> own;
    for (const FalseAccept& fa : file.score.false_accepts) {
      ClipSpan clip = spanAround(file, index, ClipKind::false_accept, fa.trigger.t_s,
                                 fa.trigger.t_s, fa.trigger.t_s, settings);
      // A false accept without its own peak falls back to its trigger's confidence.
      clip.peak_confidence = fa.peak_confidence.value_or(fa.trigger.confidence);
      own.push_back(std::move(clip));
    }
    for (const Miss& miss : file.score.misses) {
      ClipSpan clip = spanAround(file, index, ClipKind::miss, miss.event.start_s,
                                 miss.event.start_s, miss.event.end_s, settings);
      clip.peak_confidence = miss.peak_confidence;
      clip.label = miss.event.label;
      own.push_back(std::move(clip));
    }
    if (settings.hits) {
      for (const Hit& hit : file.score.hits) {
        // A hit's span covers both the event and its trigger, even when the trigger fires before
        // the event starts or after it ends.
        ClipSpan clip = spanAround(file, index, ClipKind::hit, hit.trigger.t_s,
                                   std::min(hit.event.start_s, hit.trigger.t_s),
                                   std::max(hit.event.end_s, hit.trigger.t_s), settings);
        clip.peak_confidence = hit.trigger.confidence;
        clip.label = hit.event.label;
        own.push_back(std::move(clip));
      }
    }
    // The sort is stable, so clips at the same time keep the order false accepts, misses, hits.
    std::stable_sort(own.begin(), own.end(),
                     [](const ClipSpan& a, const ClipSpan& b) { return a.time_s < b.time_s; });
    const Tags found = findTags(tags, file.key);
    for (ClipSpan& clip : own) {
      // A tags-table entry wholly replaces the report's group for the file; the two are never
      // merged.
      clip.tags = found.empty() ? Tags(file.group.begin(), file.group.end()) : found;
      clip.name = clipName(clip, digits);
      clips.push_back(std::move(clip));
    }
  }
  return clips;
}

std::string clipIndexCsv(const std::vector<ClipSpan>& clips) {
  std::string text = "name,key,kind,time_s,start_s,end_s,peak_confidence,label,tags\n";
  for (const ClipSpan& clip : clips) {
    text += csvField(clip.name) + "," + csvField(clip.key) + "," + clipKindName(clip.kind) + "," +
            number(clip.time_s) + "," + number(clip.start_s) + "," + number(clip.end_s) + "," +
            (clip.peak_confidence ? number(static_cast<double>(*clip.peak_confidence)) : "") + "," +
            csvField(clip.label) + "," + csvField(tagsText(clip.tags)) + "\n";
  }
  return text;
}

std::string clipIndexJson(const std::vector<ClipSpan>& clips) {
  nlohmann::json rows = nlohmann::json::array();
  for (const ClipSpan& clip : clips) {
    nlohmann::json peak = nullptr;
    // A non-finite peak is written as null, the same as a missing one.
    if (clip.peak_confidence && std::isfinite(*clip.peak_confidence)) {
      peak = static_cast<double>(*clip.peak_confidence);
    }
    rows.push_back({{"name", clip.name},
                    {"key", clip.key},
                    {"kind", clipKindName(clip.kind)},
                    {"time_s", clip.time_s},
                    {"start_s", clip.start_s},
                    {"end_s", clip.end_s},
                    {"peak_confidence", peak},
                    {"label", clip.label},
                    {"tags", clip.tags}});
  }
  // The replace handler turns invalid UTF-8 in keys, labels or tags into U+FFFD instead of
  // throwing; keys come out sorted because nlohmann::json objects are ordered maps.
  return rows.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::pair<std::uint64_t, std::uint64_t> clipFrames(const ClipSpan& clip, std::uint32_t rate) {
  const auto frame = [rate](double t) {
    // Times round to the nearest frame, and a negative time counts as 0.
    return static_cast<std::uint64_t>(std::llround(std::max(t, 0.0) * rate));
  };
  const std::uint64_t first = frame(clip.start_s);
  // The count is never negative: an end frame before the first frame gives 0. E.g. 1.25 s to 2.0 s
  // at 16000 Hz gives first 20000 and count 12000.
  return {first, std::max(frame(clip.end_s), first) - first};
}

}  // namespace tv
