/*
 * Checks how the simulation phase picks between the fast kernel and the bar loop, and what it
 * reports either way. The output does not name the kernel, so the tests infer it from captured log
 * records and from the gap-bar warning that only the bar loop gives. Each test builds a
 * configuration and a small fixture, calls the phase through run, then inspects the fills, the
 * warnings and the log texts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "kx_common/log.h"
#include "kx_core/pipeline/phases.h"
#include "kx_core/tests/support/simulation_fixtures.h"

namespace kx_core {
namespace {

namespace log = kx_common::log;
using testing::BarSpec;
using testing::Bars;
using testing::make_simulation;
using testing::steps;
using testing::units_config;

// Routes log output into a capture sink for the length of one test. GoogleTest constructs a new
// fixture object per test, so the records start out empty.
class SimulationPhaseTest : public ::testing::Test {
 protected:
  void SetUp() override { log::replace_sink(capture_); }
  // The sink is process-wide, so it is taken out here to keep later tests from logging into it.
  void TearDown() override { log::replace_sink(nullptr); }

  // Filters by target as well as level, so records from other components cannot upset the exact
  // counts the tests expect.
  std::vector<std::string> texts(log::Level level) const {
    std::vector<std::string> found;
    for (const auto& record : capture_->records()) {
      if (record.level == level && record.target == "kx_core::orchestrator") {
        found.push_back(record.text);
      }
    }
    return found;
  }

  static kx_common::Result<SimulationPhaseOutput> run(const BacktestConfig& config,
                                                     const testing::SimulationFixture& fixture,
                                                     Warnings& warnings) {
    return run_simulation_phase(config, fixture.inputs, fixture.symbols, fixture.rows, warnings);
  }

  // The level must be Debug, because the message naming the fast kernel is logged there and would
  // otherwise be missed.
  std::shared_ptr<log::CaptureSink> capture_ =
      std::make_shared<log::CaptureSink>(log::Level::Debug);
};

// Gap bars traded without skipping: the bar loop warns, the fast kernel does not.
testing::SimulationFixture gap_run(const BacktestConfig& config) {
  return make_simulation(config, {{Bars(steps(3), {10, 11, 12}).is_gap({true, false, false}),
                                   {1.0, 1.0, 1.0}}});
}

TEST_F(SimulationPhaseTest, EligibleRunTakesTheFastKernel) {
  const BacktestConfig config = units_config();
  const auto fixture = gap_run(config);
  // A warning already in the list shows that the phase appends to it and does not clear it.
  Warnings warnings = {"earlier"};
  auto output = run(config, fixture, warnings);
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(output->result.fills.size(), 1u);
  EXPECT_EQ(warnings, (std::vector<std::string>{"earlier"}));
  EXPECT_EQ(texts(log::Level::Debug),
            (std::vector<std::string>{"using fast-path simulation kernel"}));
  const auto info = texts(log::Level::Info);
  ASSERT_EQ(info.size(), 1u);
  // The elapsed time varies from run to run, so only its form is matched; the bar count is fixed
  // at 3.
  EXPECT_TRUE(std::regex_match(info[0],
                               std::regex("phase 5/6: simulation complete elapsed_ms=\\d+ bars=3")))
      << info[0];
  // The logged milliseconds are the microsecond figure cut down by integer division, so 2750 us is
  // logged as 2.
  EXPECT_EQ(output->simulation_us / 1000,
            std::stoull(std::regex_replace(info[0], std::regex(".*elapsed_ms=(\\d+).*"), "$1")));
}

TEST_F(SimulationPhaseTest, AnyOrderFeatureTakesTheBarLoopAndItsWarnings) {
  BacktestConfig config = units_config();
  // Having a take-profit configured is enough to leave the fast kernel. It does not fire here, as
  // the single fill below shows.
  config.execution.orders.take_profit = TakeProfitConfig{50.0};
  const auto fixture = gap_run(config);
  Warnings warnings = {"earlier"};
  auto output = run(config, fixture, warnings);
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(output->result.fills.size(), 1u);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "earlier", "trade executed on gap bar for SymbolId(1) at 0"}));
  // The debug record is written for the fast kernel only, so its absence confirms the other route.
  EXPECT_TRUE(texts(log::Level::Debug).empty());
  EXPECT_EQ(texts(log::Level::Info).size(), 1u);
}

TEST_F(SimulationPhaseTest, BarLoopErrorEndsThePhaseWithoutItsEvent) {
  BacktestConfig config = units_config();
  config.execution.skip_gap_bars = true;
  const BarSpec bars = Bars(steps(2), {10, 11});
  // BarSpec holds highs as plain doubles and cannot express a null, so the batch is altered after
  // it is built and passed to the fixture separately.
  const auto batch = testing::with_nulls(testing::make_bars(bars), "high", {0});
  const auto fixture = make_simulation(config, {{bars, {1.0, 1.0}}}, {batch});
  Warnings warnings;
  auto output = run(config, fixture, warnings);
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error().display(), "data error: column 'high' is null at row 0");
  // The completion event is logged only on success, so a failed phase leaves no info record.
  EXPECT_TRUE(texts(log::Level::Info).empty());
}

}  // namespace
}  // namespace kx_core
