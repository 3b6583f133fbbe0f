/*
 * Checks the default values of the replay records and the equality of trigger events, which
 * compares every field exactly: state is case-sensitive, times one ulp apart differ, signed zeros
 * match, and a NaN time never equals itself.
 */
#include "replay/records.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tv {
namespace {

TEST(Records, DefaultsBelongToTheRecords) {
  const ReplayConfig cfg;
  EXPECT_TRUE(cfg.config_path.empty());
  EXPECT_TRUE(cfg.profile_path.empty());
  EXPECT_EQ(cfg.target_rate, 48000u);
  EXPECT_EQ(cfg.reserved_size, 2048u);
  EXPECT_EQ(cfg.max_duration_s, 600);
  EXPECT_FALSE(cfg.quiet);
  EXPECT_FALSE(cfg.verbose);

  const ReplayResult r;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.pass);
  EXPECT_EQ(r.channels, 1);
  EXPECT_EQ(r.sample_rate, 0u);
  EXPECT_EQ(r.frames_out, 0u);
  EXPECT_EQ(r.duration_s, 0.0);
  EXPECT_FALSE(r.expected_triggers.has_value());
  EXPECT_EQ(r.observed_triggers, 0);
  EXPECT_EQ(r.tolerance, 0);
  EXPECT_FALSE(r.error.has_value());
  EXPECT_TRUE(r.triggers.empty());
  EXPECT_TRUE(r.trigger_output.empty());

  const TriggerEvent ev;
  EXPECT_EQ(ev.t_s, 0.0);
  EXPECT_EQ(ev.confidence, 0.0f);
  EXPECT_EQ(ev.state, "Triggered");

  // Expectation is aggregate-initialized in field order, so {3, -1} sets expected_triggers to 3
  // and tolerance to -1, and the negative tolerance is stored unchanged.
  const Expectation e{3, -1};
  EXPECT_EQ(e.expected_triggers, 3);
  EXPECT_EQ(e.tolerance, -1);
}

TEST(Records, EventEqualityIsExact) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    TriggerEvent a, b;
    bool equal;
  };
  const Case cases[] = {
      {"same fields", {1.5, 0.75f, "Triggered"}, {1.5, 0.75f, "Triggered"}, true},
      {"state differs", {1.5, 0.75f, "Triggered"}, {1.5, 0.75f, "triggered"}, false},
      {"time one ulp apart",
       {0.1, 0.5f, "Triggered"},
       {std::nextafter(0.1, 1.0), 0.5f, "Triggered"},
       false},
      {"confidence differs", {0.0, 0.5f, "Triggered"}, {0.0, 0.25f, "Triggered"}, false},
      {"signed zeros", {0.0, 0.0f, "Triggered"}, {-0.0, -0.0f, "Triggered"}, true},
      {"NaN time", {nan, 0.0f, "Triggered"}, {nan, 0.0f, "Triggered"}, false},
  };
  // SCOPED_TRACE labels any failure with the case's description; both == and != are checked so the
  // two operators cannot disagree.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
}

TEST(Records, EventListsCompareByLengthThenElements) {
  const std::vector<TriggerEvent> empty;
  const std::vector<TriggerEvent> one{{0.01, 0.5f, "Triggered"}};
  std::vector<TriggerEvent> nan_event{{std::nan(""), 0.5f, "Triggered"}};
  EXPECT_EQ(empty, std::vector<TriggerEvent>{});
  EXPECT_NE(empty, one);
  EXPECT_EQ(one, (std::vector<TriggerEvent>{{0.01, 0.5f, "Triggered"}}));
  // Vectors compare equal only when their lengths match and each element pair is equal, so one NaN
  // event makes a vector unequal even to itself.
  EXPECT_NE(nan_event, nan_event);
}

}  // namespace
}  // namespace tv
