#include "eval/sweep_json.h"

#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

namespace tv {
namespace {

// Writes one document's pretty-printed text, as nlohmann::json's serializer writes it with an
// indent of 2: each member or item on a line of its own, `level` indents deep.
class PrettyText {
 public:
  explicit PrettyText(std::string& out) : out_(out) {}

  // A member's separator, line and key: ",\n" after an earlier member, "\n" before the first.
  void key(const char* name, int level, bool first) {
    newItem(level, first);
    out_ += '"';
    out_ += name;
    out_ += "\": ";
  }
  // An array item's separator and line.
  void newItem(int level, bool first) {
    out_ += first ? "\n" : ",\n";
    out_.append(2 * static_cast<std::size_t>(level), ' ');
  }
  // The line that closes an object or array opened `level` indents deep.
  void close(char bracket, int level) {
    out_ += '\n';
    out_.append(2 * static_cast<std::size_t>(level), ' ');
    out_ += bracket;
  }

  // The serializer's float form (the shortest text that reads back as `value`, "1.0" for one),
  // and null for what is not finite.
  void number(double value) {
    if (!std::isfinite(value)) {
      out_ += "null";
      return;
    }
    char buffer[64];
    const char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, static_cast<std::size_t>(end - buffer));
  }
  void number(const std::optional<double>& value) {
    if (value) {
      number(*value);
    } else {
      out_ += "null";
    }
  }
  void confidence(const std::optional<float>& value) {
    number(value ? std::optional<double>(static_cast<double>(*value)) : std::nullopt);
  }
  void boolean(bool value) { out_ += value ? "true" : "false"; }

  // Printable ASCII without quotes or backslashes is written as it is; any other text as the
  // serializer escapes it (control characters, and U+FFFD for bytes that are not UTF-8).
  void string(const std::string& text) {
    for (const char c : text) {
      if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
        out_ += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return;
      }
    }
    out_ += '"';
    out_ += text;
    out_ += '"';
  }

 private:
  std::string& out_;
};

void appendEvent(PrettyText& text, const AnnotatedEvent& event, int level) {
  text.key("end", level + 1, true);
  text.number(event.end_s);
  text.key("label", level + 1, false);
  text.string(event.label);
  text.key("start", level + 1, false);
  text.number(event.start_s);
  text.close('}', level);
}

void appendTrigger(PrettyText& text, const TriggerEvent& trigger, int level) {
  text.key("confidence", level + 1, true);
  text.confidence(trigger.confidence);
  text.key("t_s", level + 1, false);
  text.number(trigger.t_s);
  text.close('}', level);
}

// Writes "key": [items] at `level`, each item an object written by `append_item`.
template <typename T, typename AppendItem>
void appendArray(std::string& out, PrettyText& text, const char* name, const std::vector<T>& items,
                 int level, bool first, AppendItem&& append_item) {
  text.key(name, level, first);
  if (items.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    text.newItem(level + 1, i == 0);
    out += '{';
    append_item(items[i], level + 1);
  }
  text.close(']', level);
}

void appendFileRow(std::string& out, PrettyText& text, const SweepFileRow& row, int level) {
  const FileScore& score = row.score;
  const int inner = level + 1;
  text.key("audio_s", inner, true);
  text.number(score.audio_s);
  appendArray(out, text, "false_accepts", score.false_accepts, inner, false,
              [&](const FalseAccept& fa, int at) {
                text.key("peak_confidence", at + 1, true);
                text.confidence(fa.peak_confidence);
                text.key("repeat", at + 1, false);
                text.boolean(fa.repeat);
                text.key("trigger", at + 1, false);
                out += '{';
                appendTrigger(text, fa.trigger, at + 1);
                text.close('}', at);
              });
  appendArray(out, text, "hits", score.hits, inner, false, [&](const Hit& hit, int at) {
    text.key("event", at + 1, true);
    out += '{';
    appendEvent(text, hit.event, at + 1);
    text.key("latency_from_end_s", at + 1, false);
    text.number(hit.latency_from_end_s);
    text.key("latency_from_start_s", at + 1, false);
    text.number(hit.latency_from_start_s);
    text.key("trigger", at + 1, false);
    out += '{';
    appendTrigger(text, hit.trigger, at + 1);
    text.close('}', at);
  });
  text.key("key", inner, false);
  text.string(row.key);
  appendArray(out, text, "misses", score.misses, inner, false, [&](const Miss& miss, int at) {
    text.key("event", at + 1, true);
    out += '{';
    appendEvent(text, miss.event, at + 1);
    text.key("hit_threshold", at + 1, false);
    text.number(miss.hit_threshold);
    text.key("peak_confidence", at + 1, false);
    text.confidence(miss.peak_confidence);
    text.close('}', at);
  });
  text.close('}', level);
}

void appendRow(std::string& out, PrettyText& text, const SweepRow& row, int level) {
  const int inner = level + 1;
  text.key("false_accepts_per_hour", inner, true);
  text.number(row.false_accepts_per_hour);
  appendArray(out, text, "files", row.files, inner, false,
              [&](const SweepFileRow& file, int at) { appendFileRow(out, text, file, at); });
  text.key("latency_p90_s", inner, false);
  text.number(row.latency_p90_s);
  text.key("miss_rate", inner, false);
  text.number(row.miss_rate);
  text.key("threshold", inner, false);
  text.number(row.threshold);
  text.close('}', level);
}

}  // namespace

void appendSweepJson(std::string& out, const std::vector<SweepRow>& rows, int depth) {
  if (rows.empty()) {
    out += "[]";
    return;
  }
  PrettyText text(out);
  out += '[';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    text.newItem(depth + 1, i == 0);
    out += '{';
    appendRow(out, text, rows[i], depth + 1);
  }
  text.close(']', depth);
}

}  // namespace tv
