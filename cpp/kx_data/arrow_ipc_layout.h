#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "kx_common/result.h"

namespace kx_data {

// A stored resolution of the Arrow IPC store: R/<directory>/N.arrow holds its bars, and
// <label> names the interval directory of provider files.
struct StoredResolution {
  int64_t base_interval;
  std::string_view directory;
  std::string_view label;
};

inline constexpr int64_t kMinuteNanos = 60'000'000'000;
inline constexpr int64_t kHourNanos = 3'600'000'000'000;
inline constexpr StoredResolution kMinuteResolution{kMinuteNanos, "bars_1m", "1m"};
inline constexpr StoredResolution kHourResolution{kHourNanos, "bars_1h", "1h"};
// Always visited in this order.
inline constexpr StoredResolution kStoredResolutions[] = {kMinuteResolution, kHourResolution};

// "1h" for an hour, "1m" otherwise.
std::string_view resolution_label(int64_t base_interval);

// The status of a path, links followed: nullopt when nothing is there (the path or one of its
// directories is missing). Any other failure to read the status (permission, I/O) is an error,
// Data "opening <path>: <system error>", never taken for a missing file.
kx_common::Result<std::optional<std::filesystem::file_status>> file_presence(
    const std::filesystem::path& path);

// Whether the file name has the extension "arrow": the text after its last dot, that dot not
// being the first character.
bool has_arrow_extension(const std::filesystem::path& file);

// D is a readable directory with some entry named *.arrow (unreadable entries skipped).
bool has_arrow_files(const std::filesystem::path& directory);

// Some directory entry of R (links followed) has a subdirectory `label` with .arrow files.
bool provider_interval_available(const std::filesystem::path& root, std::string_view label);

// has_arrow_files(R/<directory>) or provider_interval_available(R, <label>).
bool resolution_available(const std::filesystem::path& root, const StoredResolution& resolution);

struct ChosenResolution {
  StoredResolution resolution;
  std::filesystem::path directory;  // R/<directory>
};

// The stored resolution that serves a request at `interval`: hours for an interval of an hour
// or more when hours are available, else minutes when available, else hours when available,
// else minutes. Lists the directories afresh on every call.
ChosenResolution choose_resolution(const std::filesystem::path& root, int64_t interval);

}  // namespace kx_data
