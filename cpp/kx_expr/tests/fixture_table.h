/*
 * Loads reference series from CSV fixtures and compares computed series with them. The constructor
 * reads the whole file into one vector per header name, column() hands out references into that
 * map, and matches_reference() takes such a vector as its expected side. Load problems are
 * recorded as test failures without stopping the test.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kx_expr::testing {

// A CSV file of named float columns written by tests/reference/make_series_fixtures.py; "nan"
// cells are NaN.
class FixtureTable {
 public:
  explicit FixtureTable(const std::string& name) {
    const std::string path = std::string(KX_EXPR_FIXTURE_DIR) + "/" + name;
    std::ifstream file(path);
    EXPECT_TRUE(file.good()) << "cannot open " << path;
    std::string line;
    std::getline(file, line);
    std::vector<std::string> names = split(line);
    // Creates an empty series for each header name, so a file with no data rows still has its
    // columns.
    for (const std::string& column : names) columns_[column];
    while (std::getline(file, line)) {
      if (line.empty()) continue;
      const std::vector<std::string> cells = split(line);
      EXPECT_EQ(cells.size(), names.size()) << line;
      // The size check above does not stop the loop, so both bounds are needed to keep a short or
      // long row from indexing past either vector.
      for (size_t k = 0; k < names.size() && k < cells.size(); ++k) {
        columns_[names[k]].push_back(std::strtod(cells[k].c_str(), nullptr));
      }
    }
  }

  const std::vector<double>& column(const std::string& name) const {
    // Static, because the function returns a reference that must outlive the call when the name is
    // unknown.
    static const std::vector<double> kMissing;
    auto found = columns_.find(name);
    EXPECT_NE(found, columns_.end()) << "no fixture column " << name;
    return found == columns_.end() ? kMissing : found->second;
  }

 private:
  static std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream stream(line);
    std::string cell;
    while (std::getline(stream, cell, ',')) cells.push_back(cell);
    return cells;
  }

  std::map<std::string, std::vector<double>> columns_;
};

// Agreement with an independent implementation: NaN exactly where the reference has NaN, values
// within `relative` of each other (with an absolute floor for values that cancel to about 0).
inline ::testing::AssertionResult matches_reference(const std::vector<double>& actual,
                                                    const std::vector<double>& expected,
                                                    double relative = 1e-9,
                                                    double absolute = 1e-12) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "length " << actual.size() << ", expected " << expected.size();
  }
  size_t compared = 0;
  for (size_t row = 0; row < actual.size(); ++row) {
    const double a = actual[row];
    const double e = expected[row];
    if (std::isnan(a) || std::isnan(e)) {
      if (std::isnan(a) != std::isnan(e)) {
        return ::testing::AssertionFailure() << "row " << row << ": " << a << ", expected " << e;
      }
      continue;
    }
    ++compared;
    // For finite values near 1000 the default bound is about 1e-6, nearly all of it relative; near
    // 0 only the 1e-12 floor is left.
    const double bound = relative * std::max(std::fabs(a), std::fabs(e)) + absolute;
    if (!(std::fabs(a - e) <= bound)) {
      return ::testing::AssertionFailure()
             << "row " << row << ": " << std::setprecision(17) << a << ", expected " << e;
    }
  }
  // Without this, two empty series, or two that are NaN on every row, would pass with nothing
  // compared.
  if (compared == 0) return ::testing::AssertionFailure() << "no row with a value to compare";
  return ::testing::AssertionSuccess();
}

}  // namespace kx_expr::testing
