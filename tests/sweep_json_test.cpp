#include "eval/sweep_json.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "eval/eval_report.h"

namespace tv {
namespace {

using nlohmann::json;

// The sweep as a tree, the way the report was written before its rows went straight to text:
// serialising this tree is the layout the direct writer must give byte for byte.
json confidenceTree(const std::optional<float>& value) {
  return value && std::isfinite(*value) ? json(static_cast<double>(*value)) : json(nullptr);
}
json numberTree(const std::optional<double>& value) { return value ? json(*value) : json(nullptr); }
json eventTree(const AnnotatedEvent& e) {
  return {{"start", e.start_s}, {"end", e.end_s}, {"label", e.label}};
}
json triggerTree(const TriggerEvent& t) {
  return {{"t_s", t.t_s}, {"confidence", confidenceTree(t.confidence)}};
}
json sweepTree(const std::vector<SweepRow>& rows) {
  json out = json::array();
  for (const SweepRow& row : rows) {
    json files = json::array();
    for (const SweepFileRow& file : row.files) {
      json hits = json::array();
      for (const Hit& h : file.score.hits) {
        hits.push_back({{"event", eventTree(h.event)},
                        {"trigger", triggerTree(h.trigger)},
                        {"latency_from_start_s", h.latency_from_start_s},
                        {"latency_from_end_s", h.latency_from_end_s}});
      }
      json misses = json::array();
      for (const Miss& m : file.score.misses) {
        misses.push_back({{"event", eventTree(m.event)},
                          {"peak_confidence", confidenceTree(m.peak_confidence)},
                          {"hit_threshold", numberTree(m.hit_threshold)}});
      }
      json fas = json::array();
      for (const FalseAccept& fa : file.score.false_accepts) {
        fas.push_back({{"trigger", triggerTree(fa.trigger)},
                       {"repeat", fa.repeat},
                       {"peak_confidence", confidenceTree(fa.peak_confidence)}});
      }
      files.push_back({{"key", file.key},
                       {"audio_s", file.score.audio_s},
                       {"hits", hits},
                       {"misses", misses},
                       {"false_accepts", fas}});
    }
    out.push_back({{"threshold", row.threshold},
                   {"miss_rate", numberTree(row.miss_rate)},
                   {"false_accepts_per_hour", numberTree(row.false_accepts_per_hour)},
                   {"latency_p90_s", numberTree(row.latency_p90_s)},
                   {"files", files}});
  }
  return out;
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every kind of value a row holds: numbers at the edges of the serializer's forms (integral,
// fixed, exponent, negative zero, subnormal, largest), widened float confidences, absent and
// non-finite figures, empty arrays, and strings that need escaping.
std::vector<SweepRow> craftedRows() {
  FileScore busy;
  busy.audio_s = 3600.0;
  busy.hits = {Hit{{1.2, 1.85, "door\"bell\\"}, TriggerEvent{1.9, 0.8f, "Triggered"}, 0.7, -0.05},
               Hit{{1e-05, 1e+20, "tab\there\nline"}, TriggerEvent{-0.0, 0.1f}, 1e16, 1e15}};
  busy.misses = {Miss{{4, 5, ""}, 0.3f, 0.25}, Miss{{7, 8, "caf\xc3\xa9 \x01 \x7f"}, std::nullopt},
                 Miss{{5e-324, 1.7976931348623157e308, "bad \xff byte"},
                      std::numeric_limits<float>::quiet_NaN(),
                      kInf}};
  busy.false_accepts = {FalseAccept{TriggerEvent{2.2, 0.6f}, true, 0.65f},
                        FalseAccept{TriggerEvent{123456789.125, -1.5f}, false}};
  FileScore quiet;
  quiet.audio_s = 0.1 + 0.2;
  SweepRow first{
      0.05, 0.5, 1.0 / 3.0, std::nullopt, {{"sub dir/a \"quoted\".wav", busy}, {"b.wav", quiet}}};
  SweepRow second{1.0, std::nullopt, kNan, 0.0001, {{"b.wav", quiet}}};
  SweepRow empty{0.30000000000000004, 0.0, 0.0, 12.0, {}};
  return {first, second, empty};
}

TEST(SweepJson, WritesTheBytesOfTheSerialisedTree) {
  const std::vector<SweepRow> rows = craftedRows();
  std::string text;
  appendSweepJson(text, rows, 0);
  EXPECT_EQ(text, sweepTree(rows).dump(2, ' ', false, json::error_handler_t::replace));
  std::string none;
  appendSweepJson(none, {}, 0);
  EXPECT_EQ(none, "[]");
}

// Nested in a document, every line after the first moves right by two spaces per level.
TEST(SweepJson, IndentsAsAMemberOfTheReport) {
  const std::vector<SweepRow> rows = craftedRows();
  std::string text = "{\n  \"a\": 1,\n  \"sweep\": ";
  appendSweepJson(text, rows, 1);
  text += "\n}";
  const json doc = {{"a", 1}, {"sweep", sweepTree(rows)}};
  EXPECT_EQ(text, doc.dump(2, ' ', false, json::error_handler_t::replace));
}

// The whole report keeps its layout around the sweep, and reads back to the same rows.
TEST(SweepJson, TheReportHoldsTheSweepWhereTheTreeDid) {
  EvalReport report;
  report.tool_version = "1";
  report.sweep = craftedRows();
  report.operating_point = OperatingPoint{1.0, 0};
  report.stopped_by = "x";
  const std::string text = evalReportJson(report);
  json expected = json::parse(text);
  expected["sweep"] = sweepTree(report.sweep);
  EXPECT_EQ(text, expected.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
  const EvalReport back = parseEvalReport(text, "r.json");
  ASSERT_EQ(back.sweep.size(), 3u);
  EXPECT_EQ(back.sweep[0].files.at(0).key, "sub dir/a \"quoted\".wav");
  EXPECT_EQ(back.sweep[0].files.at(0).score.misses.at(0).event.label, "");
}

}  // namespace
}  // namespace tv
