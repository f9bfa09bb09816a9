/*
 * Loads reference cases for tests from whitespace-separated text. read_fixture stores every value
 * as a string token under its case and key, and the FixtureCase accessors convert the tokens only
 * when a test asks for them, so one format serves both integers and doubles.
 */
#include "fixture_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kx_analytics::testing {

namespace {
// Throwing on an absent key keeps a misspelt name from passing as an empty list.
const std::vector<std::string>& field(const FixtureCase& fixture, const std::string& key) {
  const auto found = fixture.fields.find(key);
  if (found == fixture.fields.end()) {
    throw std::runtime_error("fixture case " + fixture.name + " has no field " + key);
  }
  return found->second;
}
}  // namespace

std::vector<double> FixtureCase::doubles(const std::string& key) const {
  std::vector<double> values;
  // strtod also reads "nan" and "inf", and yields 0 for a token that is no number; stoll in
  // integers() throws on such a token.
  for (const std::string& token : field(*this, key))
    values.push_back(std::strtod(token.c_str(), nullptr));
  return values;
}

std::vector<int64_t> FixtureCase::integers(const std::string& key) const {
  std::vector<int64_t> values;
  for (const std::string& token : field(*this, key)) values.push_back(std::stoll(token));
  return values;
}

double FixtureCase::scalar(const std::string& key) const {
  const std::vector<double> values = doubles(key);
  if (values.size() != 1) throw std::runtime_error(name + ": " + key + " is not one value");
  return values.front();
}

std::vector<FixtureCase> read_fixture(const std::string& file_name) {
  const std::string path = std::string(KX_ANALYTICS_FIXTURES) + "/" + file_name;
  std::ifstream input(path);
  // ASSERT_TRUE cannot be used in a function that returns a value, so a missing file is recorded
  // here and an empty list is returned.
  EXPECT_TRUE(input.good()) << "cannot open " << path;
  std::vector<FixtureCase> cases;
  std::string line;
  while (std::getline(input, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "case") {
      cases.emplace_back();
      words >> cases.back().name;
      continue;
    }
    if (cases.empty()) throw std::runtime_error(path + ": field before the first case");
    // A key repeated within a case appends to its earlier values.
    std::vector<std::string>& values = cases.back().fields[key];
    for (std::string token; words >> token;) values.push_back(token);
  }
  EXPECT_FALSE(cases.empty()) << path << " holds no case";
  return cases;
}

void expect_relative_near(double actual, double expected, const std::string& what) {
  // For an expected 2.0 the allowance is about 2e-9. A NaN on either side fails, since the
  // comparison is then false.
  EXPECT_LE(std::abs(actual - expected), 1e-9 * std::abs(expected) + 1e-15)
      << what << ": actual " << actual << ", expected " << expected;
}

}  // namespace kx_analytics::testing
