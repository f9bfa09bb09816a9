#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kx_analytics::testing {

// One named case of a reference fixture: every line "key v1 v2 ..." after "case NAME".
struct FixtureCase {
  std::string name;
  std::map<std::string, std::vector<std::string>> fields;

  std::vector<double> doubles(const std::string& key) const;
  std::vector<int64_t> integers(const std::string& key) const;
  double scalar(const std::string& key) const;
};

// Reads tests/fixtures/<file_name>; fails the calling test when the file is missing or empty.
std::vector<FixtureCase> read_fixture(const std::string& file_name);

// |actual - expected| within 1e-9 of |expected| (and 1e-15 absolute for values near zero).
void expect_relative_near(double actual, double expected, const std::string& what);

}  // namespace kx_analytics::testing
