/*
 * Test fixture that gives each test its own directory, and reads back the SQLite database that a
 * test leaves there. SetUp must run before the path helpers or query are used, since they all
 * build on dir_.
 */
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kx_etl::testing {

// A fresh directory per test, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kx_etl_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The path holds the process id and the test name but not the suite name, so leftovers of an
    // earlier run or of a namesake test may lie here.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string data_root() const { return (dir_ / "data").string(); }
  std::string metadata_db() const { return (dir_ / "meta" / "metadata.sqlite").string(); }

  // The rows of a query as texts ("NULL" for null), one vector per row.
  std::vector<std::vector<std::string>> query(const std::string& sql) const {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    // Without the create flag a missing database fails to open, and the caller gets no rows, just
    // as for an empty result. SQLite may hand out a handle even on failure, hence the close.
    if (sqlite3_open_v2(metadata_db().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return rows;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
          const auto* text = sqlite3_column_text(statement, column);
          // SQLite's text pointer lasts only until the next step, so it is copied.
          row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        rows.push_back(std::move(row));
      }
    }
    // Must come before the close, which refuses while a statement is open; finalizing null does
    // nothing.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
  }

  std::filesystem::path dir_;
};

}  // namespace kx_etl::testing
