/*
 * Exercises the helpers that a file store is built from: a lock that refuses service after a
 * writer fails midway, selection of rows by time, checks on names used in paths, a lock per file
 * and replacement of a file as a whole. The last two fit together: a new version is written to a
 * temporary file beside the target and moved in on commit, while taking the file's lock clears
 * away temporaries left by earlier writers. Time ranges are half-open throughout, with the end
 * excluded. Tests that touch the disk work in a scratch directory of their own, and the probe from
 * a second process forks a child.
 */
#include <arrow/api.h>
#include <arrow/io/interfaces.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <map>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kx_data/store_support/atomic_file.h"
#include "kx_data/store_support/batch_range.h"
#include "kx_data/store_support/file_write_lock.h"
#include "kx_data/store_support/path_components.h"
#include "kx_data/store_support/poisonable_lock.h"
#include "scratch_directory.h"

namespace kx_data {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchDirectory;

constexpr int64_t kSecond = 1'000'000'000;

// Gives the error text or "ok", so one comparison covers both outcomes; the value of a successful
// result is dropped.
template <typename T>
std::string display_of(const kx_common::Result<T>& result) {
  return result.ok() ? "ok" : result.error().display();
}

TEST(PoisonableLock, ServesUntilAWriterThrowsThenRefusesWithItsMessage) {
  PoisonableLock<std::map<int, int>> lock("cache lock poisoned");
  ASSERT_TRUE(lock.write([](auto& map) { map[1] = 10; }).ok());
  auto read = lock.read([](const auto& map) { return map.at(1); });
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, 10);

  // The writer has already inserted key 2 when it throws, so the map may be half changed. The
  // exception still reaches the caller, and the lock remembers that it happened.
  EXPECT_THROW((void)lock.write([](auto& map) -> int {
    map[2] = 20;
    throw std::runtime_error("half-way");
  }),
               std::runtime_error);
  EXPECT_TRUE(lock.poisoned());
  EXPECT_EQ(display_of(lock.read([](const auto& map) { return map.size(); })),
            "data error: cache lock poisoned");
  // Not even a writer that would clear the map is let in, so a poisoned lock cannot be repaired
  // through write.
  EXPECT_EQ(display_of(lock.write([](auto& map) { map.clear(); })),
            "data error: cache lock poisoned");
}

TEST(PoisonableLock, AnAllocationFailingInAWholeChangeLeavesTheLockUsable) {
  PoisonableLock<std::map<int, int>> lock("cache lock poisoned");
  // By using this call the writer promises that running out of memory leaves the value as it was.
  // That is why bad_alloc comes back as an error result here instead of passing through and
  // poisoning the lock.
  auto failed = lock.write_whole_changes([](auto&) -> int { throw std::bad_alloc(); });
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().is_out_of_memory());
  EXPECT_EQ(failed.error().display(), "data error: out of memory");
  EXPECT_FALSE(lock.poisoned());
  EXPECT_TRUE(lock.write_whole_changes([](auto& map) { map[1] = 10; }).ok());
  // Any other exception, and any exception of a plain writer, may have left half a change.
  EXPECT_THROW((void)lock.write_whole_changes([](auto&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_TRUE(lock.poisoned());
  PoisonableLock<int> plain("poisoned");
  // The same exception from plain write gets no such treatment: it passes through to the caller
  // and poisons the lock.
  EXPECT_THROW((void)plain.write([](int&) -> int { throw std::bad_alloc(); }), std::bad_alloc);
  EXPECT_TRUE(plain.poisoned());
}

TEST(PoisonableLock, AThrowingReaderLeavesTheLockUsable) {
  PoisonableLock<int> lock("poisoned");
  // A reader sees the value as const, so an exception from it cannot have left a partial change.
  EXPECT_THROW((void)lock.read([](const int&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_FALSE(lock.poisoned());
  EXPECT_TRUE(lock.write([](int& value) { value = 3; }).ok());
}

std::shared_ptr<arrow::RecordBatch> timestamps_batch(std::shared_ptr<arrow::DataType> type,
                                                     const std::vector<int64_t>& values,
                                                     const std::string& name = "timestamp") {
  // The timestamps go into column 1, behind a float column, so code that assumed they come first
  // would fail these tests.
  std::unique_ptr<arrow::ArrayBuilder> builder;
  EXPECT_TRUE(arrow::MakeBuilder(arrow::default_memory_pool(), type, &builder).ok());
  arrow::DoubleBuilder other;
  for (int64_t value : values) {
    // Only timestamp types and int64 are handled; the cast for the latter is unchecked.
    if (type->id() == arrow::Type::TIMESTAMP) {
      EXPECT_TRUE(static_cast<arrow::TimestampBuilder&>(*builder).Append(value).ok());
    } else {
      EXPECT_TRUE(static_cast<arrow::Int64Builder&>(*builder).Append(value).ok());
    }
    // Stores the same instant in seconds, 3000000000 as 3.0, so a test can tell from column 0
    // which rows survived and that both columns were filtered alike.
    EXPECT_TRUE(other.Append(static_cast<double>(value) / kSecond).ok());
  }
  auto schema = arrow::schema({arrow::field("value", arrow::float64()), arrow::field(name, type)});
  return arrow::RecordBatch::Make(schema, static_cast<int64_t>(values.size()),
                                  {*other.Finish(), *builder->Finish()});
}

TEST(TimestampColumn, NeedsANanosecondColumnOfThatName) {
  EXPECT_EQ(display_of(timestamp_column(*timestamps_batch(arrow::int64(), {1}, "time"))),
            "data error: missing timestamp column");
  EXPECT_EQ(display_of(timestamp_column(*timestamps_batch(arrow::int64(), {1}))),
            "data error: timestamp column has invalid type");
  EXPECT_EQ(display_of(timestamp_column(
                *timestamps_batch(arrow::timestamp(arrow::TimeUnit::MILLI, "UTC"), {1}))),
            "data error: timestamp column has invalid type");
  // Any zone, or none, is a nanosecond timestamp column.
  for (const auto& type : {arrow::timestamp(arrow::TimeUnit::NANO),
                           arrow::timestamp(arrow::TimeUnit::NANO, "+01:00")}) {
    // The batch is a temporary that is gone before the value is read, so the returned column must
    // not depend on it.
    auto column = timestamp_column(*timestamps_batch(type, {5}));
    ASSERT_TRUE(column.ok());
    EXPECT_EQ((*column)->Value(0), 5);
  }
}

TEST(FilterTimeRange, KeepsRowsFromStartUpToButNotIncludingEnd) {
  // Unsorted rows keep their order; the boundaries are start inclusive, end exclusive.
  auto batch = timestamps_batch(arrow::timestamp(arrow::TimeUnit::NANO, "UTC"),
                                {3 * kSecond, 1 * kSecond, 2 * kSecond, 4 * kSecond, 0});
  // The range is [1 s, 4 s). Of 3, 1, 2, 4 and 0 the first three stay: 1 sits on the included
  // start, 4 on the excluded end.
  auto filtered = filter_time_range(batch, kSecond, 4 * kSecond);
  ASSERT_TRUE(filtered.ok()) << filtered.error().display();
  ASSERT_EQ((*filtered)->num_rows(), 3);
  auto values = std::static_pointer_cast<arrow::DoubleArray>((*filtered)->column(0));
  EXPECT_EQ(values->Value(0), 3.0);
  EXPECT_EQ(values->Value(1), 1.0);
  EXPECT_EQ(values->Value(2), 2.0);
  EXPECT_TRUE((*filtered)->schema()->Equals(*batch->schema()));

  // A range that matches nothing is a success with zero rows and both columns, not an error.
  auto none = filter_time_range(batch, 10 * kSecond, 20 * kSecond);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ((*none)->num_rows(), 0);
  EXPECT_EQ((*none)->num_columns(), 2);
  EXPECT_EQ(display_of(filter_time_range(timestamps_batch(arrow::int64(), {1}, "t"), 0, 1)),
            "data error: missing timestamp column");
}

TEST(FilterTimeRange, MaskCoversBatchesLongerThanOneBitmapByte) {
  std::vector<int64_t> values;
  for (int64_t i = 0; i < 1000; ++i) values.push_back(i * kSecond);
  auto batch = timestamps_batch(arrow::timestamp(arrow::TimeUnit::NANO, "UTC"), values);
  // The slice drops rows 0 to 2 and so starts at an offset that is not a multiple of eight, which
  // would expose a mask built against the unsliced rows. Seconds 7 to 997 remain, 997 - 7 + 1 =
  // 991 rows, the last at index 990.
  auto filtered = filter_time_range(batch->Slice(3), 7 * kSecond, 998 * kSecond);
  ASSERT_TRUE(filtered.ok());
  ASSERT_EQ((*filtered)->num_rows(), 991);
  auto column = *timestamp_column(**filtered);
  EXPECT_EQ(column->Value(0), 7 * kSecond);
  EXPECT_EQ(column->Value(990), 997 * kSecond);
}

TEST(BatchTimeRange, EndsOneSecondAfterTheLatestRow) {
  const auto type = arrow::timestamp(arrow::TimeUnit::NANO, "UTC");
  struct Case {
    std::vector<int64_t> timestamps;
    const char* result;
  };
  const int64_t max = std::numeric_limits<int64_t>::max();
  // Earliest and latest are found by value, not by position: 5, -1, 2 s gives -1 s to 5 + 1 s. The
  // extra second makes the excluded end cover the latest row, and it can overflow. A latest row at
  // max - 1 s ends exactly at max; one nanosecond later is refused. An empty batch has no range at
  // all.
  const Case cases[] = {
      {{5 * kSecond, -kSecond, 2 * kSecond}, "[-1000000000, 6000000000)"},
      {{0}, "[0, 1000000000)"},
      {{max - kSecond}, "[9223372035854775807, 9223372036854775807)"},
      {{max - kSecond + 1}, "time range error: time range end overflow"},
      {{}, "data error: cannot compute dataset version time range from empty batch"},
  };
  for (const Case& c : cases) {
    auto range = batch_time_range(*timestamps_batch(type, c.timestamps));
    const std::string text = range.ok() ? "[" + std::to_string(range->start) + ", " +
                                              std::to_string(range->end) + ")"
                                        : range.error().display();
    EXPECT_EQ(text, c.result);
  }
}

TEST(PathComponents, RefusesAnythingButOnePlainName) {
  // Only the exact names "." and ".." are special, so "..." and ".hidden" pass. The string with a
  // zero byte is built with an explicit length, because a conversion from a plain literal would
  // stop after the a.
  const std::pair<std::string, bool> cases[] = {
      {"BTCUSDT", true},      {"1h", true},        {"binance", true},      {"a.b", true},
      {"...", true},          {".hidden", true},   {"", false},            {".", false},
      {"..", false},          {"a/b", false},      {"/etc", false},        {"../x", false},
      {"x/..", false},        {"/", false},        {std::string("a\0b", 3), false},
  };
  for (const auto& [text, admitted] : cases) {
    EXPECT_EQ(check_path_component("ticker", text).ok(), admitted) << text;
  }
  // The first argument only labels the message. The refused name is quoted and escaped, so the
  // zero byte in the next case is readable as \0.
  EXPECT_EQ(display_of(check_path_component("ticker", "../x")),
            "data error: invalid ticker \"../x\": not a single path component");
  EXPECT_EQ(display_of(check_path_component("exogenous series", std::string("a\0b", 3))),
            "data error: invalid exogenous series \"a\\0b\": not a single path component");
}

TEST(PathComponents, ProviderFileChecksEachOfItsThreeComponents) {
  auto path = provider_file_path("/data", "binance", "1m", "BTCUSDT");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(path->string(), "/data/binance/1m/BTCUSDT.arrow");
  // Each case spoils one component and leaves the other two valid, so the label in the message
  // proves which one was checked.
  EXPECT_EQ(display_of(provider_file_path("/data", "..", "1m", "BTCUSDT")),
            "data error: invalid exchange \"..\": not a single path component");
  EXPECT_EQ(display_of(provider_file_path("/data", "binance", "", "BTCUSDT")),
            "data error: invalid interval \"\": not a single path component");
  EXPECT_EQ(display_of(provider_file_path("/data", "binance", "1m", "BTC/USDT")),
            "data error: invalid ticker \"BTC/USDT\": not a single path component");
}

TEST(FileWriteLock, OneFileNamedThroughALinkOrDotsIsOneLock) {
  ScratchDirectory scratch("kx_file_lock");
  // Only the directories are made. No 7.arrow exists when the keys are compared, so a key must be
  // obtainable for a file that is yet to be written.
  fs::create_directories(scratch.path() / "real" / "bars_1m");
  fs::create_directory_symlink(scratch.path() / "real", scratch.path() / "link");
  const fs::path spellings[] = {
      scratch.path() / "real" / "bars_1m" / "7.arrow",
      scratch.path() / "link" / "bars_1m" / "7.arrow",
      scratch.path() / "real" / "bars_1m" / ".." / "bars_1m" / "7.arrow",
  };
  EXPECT_EQ(FileWriteLock::key_of(spellings[0]), FileWriteLock::key_of(spellings[1]));
  EXPECT_EQ(FileWriteLock::key_of(spellings[0]), FileWriteLock::key_of(spellings[2]));
  EXPECT_NE(FileWriteLock::key_of(spellings[0]),
            FileWriteLock::key_of(scratch.path() / "real" / "bars_1m" / "8.arrow"));

  // Holders that reach the file through different spellings are never inside together.
  std::atomic<int> inside{0};
  // The highest number of holders seen inside at once; 1 at the end means they took turns.
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // Threads start at different spellings and move on each round, so contenders often use
        // different ones: thread 0 in round 1 and thread 1 in round 0 both use the link.
        FileWriteLock lock(spellings[(t + round) % 3]);
        // fetch_add returns the count before the addition, so 1 is added to include this thread.
        const int now = inside.fetch_add(1) + 1;
        int seen = most.load();
        // Raises the maximum without losing a higher value from another thread. A failed exchange
        // reloads seen, and the loop ends once the stored value is at least now.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Gives other threads a chance to run while this one is inside, so a lock that failed to
        // exclude them would be noticed.
        std::this_thread::yield();
        // Runs before lock is destroyed at the end of the round, so the next holder starts
        // counting from zero.
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(most.load(), 1);
}

// Whether another process could take the lock file of `file` right now.
bool another_process_could_lock(const fs::path& file) {
  // Worked out before the fork, because building a path can allocate memory, which a child of a
  // threaded process must not do.
  const fs::path lock_file = FileWriteLock::lock_file_of(file);
  // The child opens the lock file itself. An flock belongs to the open file description, so a
  // descriptor inherited from the parent would share the parent's lock instead of competing with
  // it.
  const pid_t child = ::fork();
  if (child == 0) {
    // Only calls that are safe between fork and exit.
    const int fd = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
    // Exit codes carry the answer: 0 for lock taken, 1 for refused, 2 for no file to open. _exit
    // ends the child without running destructors, so the parent's scratch directory stays, and a
    // lock it took is released with it.
    if (fd < 0) ::_exit(2);
    ::_exit(::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  // Code 2 would otherwise also return false and pass for a lock that is held.
  EXPECT_NE(WEXITSTATUS(status), 2) << "no lock file at " << lock_file;
  return WEXITSTATUS(status) == 0;
}

TEST(FileWriteLock, HoldsAHiddenLockFileBesideTheFileAgainstOtherProcesses) {
  ScratchDirectory scratch("kx_file_lock_processes");
  const fs::path file = scratch.path() / "7.arrow";
  EXPECT_EQ(FileWriteLock::lock_file_of(file), scratch.path() / ".7.arrow.lock");
  {
    const FileWriteLock lock(file);
    ASSERT_TRUE(lock.status().ok()) << lock.status().error().display();
    EXPECT_FALSE(another_process_could_lock(file));
  }
  // The probe opens without O_CREAT, so success also shows that the lock file stays behind after
  // release.
  EXPECT_TRUE(another_process_could_lock(file));

  // Without its directory the lock across processes cannot be had, and says where.
  const FileWriteLock orphan(scratch.path() / "absent" / "7.arrow");
  ASSERT_FALSE(orphan.status().ok());
  EXPECT_EQ(orphan.status().error().display(),
            "io error: opening lock file " + (scratch.path() / "absent" / ".7.arrow.lock").string() +
                ": No such file or directory");
}

TEST(FileWriteLock, RemovesOnlyTheLeftoverTemporaryFilesOfItsFile) {
  ScratchDirectory scratch("kx_file_lock_leftovers");
  const fs::path file = scratch.path() / "7.arrow";
  // A leftover is a dot, the file's name, ".tmp-" and two numbers joined by a dash.
  const char* const leftovers[] = {".7.arrow.tmp-4242-0", ".7.arrow.tmp-1-17"};
  // Near misses that must survive: a temporary of 70.arrow, one with a letter where a number
  // belongs, the file itself, and one with a single number.
  const char* const others[] = {".70.arrow.tmp-4242-0", ".7.arrow.tmp-x-1", "7.arrow",
                                ".7.arrow.tmp-12"};
  for (const char* name : leftovers) std::ofstream(scratch.path() / name) << "partial";
  for (const char* name : others) std::ofstream(scratch.path() / name) << "kept";
  { const FileWriteLock lock(file); }
  for (const char* name : leftovers) EXPECT_FALSE(fs::exists(scratch.path() / name)) << name;
  for (const char* name : others) EXPECT_TRUE(fs::exists(scratch.path() / name)) << name;
}

std::string contents(const fs::path& path) {
  // A file that cannot be opened reads as an empty string, so compare with expected text and not
  // with emptiness.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t entries_in(const fs::path& directory) {
  // A default-made directory_iterator is the end. Hidden entries are counted too, which is what
  // makes a forgotten temporary file visible.
  return static_cast<size_t>(std::distance(fs::directory_iterator(directory), {}));
}

TEST(AtomicFile, CommitReplacesTheTargetWholeAndAbandoningLeavesItAsItWas) {
  ScratchDirectory scratch("kx_atomic_file");
  const fs::path target = scratch.path() / "7.arrow";
  std::ofstream(target) << "old";

  {
    // Never committed, so leaving this scope must remove the temporary and keep the old content.
    auto abandoned = AtomicFile::create(target);
    ASSERT_TRUE(abandoned.ok()) << abandoned.error().display();
    ASSERT_TRUE((*abandoned)->stream()->Write("new content", 11).ok());
    // Being in the target's own directory keeps both names on one filesystem, as an atomic rename
    // needs.
    EXPECT_EQ((*abandoned)->temporary().parent_path(), scratch.path());
    EXPECT_EQ(entries_in(scratch.path()), 2u);
  }
  EXPECT_EQ(contents(target), "old");
  EXPECT_EQ(entries_in(scratch.path()), 1u);

  auto file = AtomicFile::create(target);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE((*file)->stream()->Write("new content", 11).ok());
  // Written data stays invisible under the target's name until commit, so a reader sees either the
  // old content or the new.
  EXPECT_EQ(contents(target), "old");
  ASSERT_TRUE((*file)->commit().ok());
  EXPECT_EQ(contents(target), "new content");
  EXPECT_EQ(entries_in(scratch.path()), 1u);
  // The new file is created like any other: 0666 reduced by the file-creation mask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(static_cast<mode_t>(fs::status(target).permissions()), 0666 & ~mask);
}

TEST(AtomicFile, CreatesNothingWithoutItsDirectory) {
  ScratchDirectory scratch("kx_atomic_file");
  auto file = AtomicFile::create(scratch.path() / "missing" / "7.arrow");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().kind(), kx_common::DataError::Kind::Io);
  // Names the temporary file it could not create beside the target.
  const std::string display = file.error().display();
  // The part after "tmp-" varies from file to file, so only the text before it and the system's
  // reason at the end are compared.
  const std::string named = "io error: " + (scratch.path() / "missing" / ".7.arrow.tmp-").string();
  EXPECT_EQ(display.substr(0, named.size()), named) << display;
  EXPECT_TRUE(display.ends_with(": No such file or directory")) << display;
}

}  // namespace
}  // namespace kx_data
