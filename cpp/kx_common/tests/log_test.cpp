/*
 * Exercises logging through a sink that keeps each record in memory, so tests can check level,
 * target and exact text. The installed sink is shared state outside the tests, so the fixture sets
 * it before each one and removes it afterwards. Events yield one record, while spans yield several
 * over their lifetime.
 */
#include <gtest/gtest.h>

#include "kx_common/log.h"

namespace kx_common::log {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { replace_sink(capture_); }
  void TearDown() override { replace_sink(nullptr); }
  // Accepts everything from Trace up, so the detail records of spans are captured too. A new
  // fixture object is made for each test, so the list starts empty.
  std::shared_ptr<CaptureSink> capture_ = std::make_shared<CaptureSink>(Level::Trace);
};

TEST_F(LogTest, EventTextIsMessageThenFields) {
  // Fields follow the message in the order given. Strings are quoted and escaped, a Raw field is
  // copied as it stands, and 100.0 keeps its decimal.
  event(Level::Info, "kx_core::orchestrator", "phase 1/6: signal bars loaded",
        {{"symbols", uint32_t{3}},
         {"name", "a \"b\""},
         {"delta", int64_t{-2}},
         {"ratio", 100.0},
         {"ok", true},
         {"interval", Field::Raw{"Minutes(5)"}}});
  auto records = capture_->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Info);
  EXPECT_EQ(records[0].target, "kx_core::orchestrator");
  EXPECT_EQ(records[0].text,
            "phase 1/6: signal bars loaded symbols=3 name=\"a \\\"b\\\"\" delta=-2 ratio=100.0 "
            "ok=true interval=Minutes(5)");
}

TEST_F(LogTest, SpanLifecycleRecords) {
  {
    Span span(Level::Debug, "kx_strategy::compiler", "compile_strategy", {{"signals", 2}});
    // The guard must be kept in a variable, as its destruction is the leave record. It is declared
    // after the span, so it goes first and leave precedes close.
    auto entered = span.enter();
    span.record({"nodes", uint64_t{11}});
  }
  {
    Span bare(Level::Info, "kx_core::orchestrator", "run");
  }
  auto records = capture_->records();
  // The first span gives five records: open, enter, added field, leave and close. The second is
  // never entered and gives only open and close.
  ASSERT_EQ(records.size(), 7u);
  EXPECT_EQ(records[0].text, "compile_strategy; signals=2");
  EXPECT_EQ(records[0].level, Level::Debug);
  EXPECT_EQ(records[1].level, Level::Trace);
  EXPECT_EQ(records[2].text, "compile_strategy; nodes=11");
  EXPECT_EQ(records[2].level, Level::Debug);
  EXPECT_EQ(records[3].level, Level::Trace);  // leave
  EXPECT_EQ(records[4].level, Level::Trace);  // close
  EXPECT_EQ(records[5].text, "run;");
  EXPECT_EQ(records[5].level, Level::Info);
  EXPECT_EQ(records[6].level, Level::Trace);
}

TEST_F(LogTest, ThresholdDropsLowerLevelsAndFirstSinkStays) {
  auto debug_only = std::make_shared<CaptureSink>(Level::Debug);
  replace_sink(debug_only);
  EXPECT_FALSE(enabled(Level::Trace));
  EXPECT_TRUE(enabled(Level::Debug));
  KX_TRACE("kx_expr::evaluator", "never");
  KX_DEBUG("kx_expr::evaluator", "kept", {"rows", 5});
  { Span span(Level::Debug, "kx_expr::evaluator", "evaluate"); }
  auto records = debug_only->records();
  // The span contributes just its opening record, because its closing one is at Trace and falls
  // below the threshold.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "kept rows=5");
  EXPECT_EQ(records[1].text, "evaluate;");

  // install_sink does not displace a sink already in place, unlike replace_sink. Once the sink is
  // cleared, even Error is disabled and installing succeeds.
  EXPECT_FALSE(install_sink(std::make_shared<CaptureSink>()));
  EXPECT_EQ(installed_sink(), debug_only);
  replace_sink(nullptr);
  EXPECT_FALSE(enabled(Level::Error));
  EXPECT_TRUE(install_sink(capture_));
}

TEST_F(LogTest, FieldsAreNotEvaluatedWhenLevelIsOff) {
  replace_sink(std::make_shared<CaptureSink>(Level::Warn));
  int evaluated = 0;
  auto costly = [&] {
    ++evaluated;
    return 1;
  };
  KX_DEBUG("kx_data::store", "skipped", {"value", costly()});
  KX_WARN("kx_data::store", "kept", {"value", costly()});
  // Only the KX_WARN call ran costly(). The macros test the level before evaluating their fields,
  // so arguments with needed side effects do not belong in them.
  EXPECT_EQ(evaluated, 1);
}

}  // namespace
}  // namespace kx_common::log
