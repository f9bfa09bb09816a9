/*
 * Decides which stored resolution serves a request by looking at the directories on disk.
 * choose_resolution asks resolution_available, which accepts either id-named files or provider
 * files, both found through has_arrow_files. Nothing is remembered between calls, and a directory
 * that cannot be listed counts as having no files, whereas file_presence reports such failures for
 * single paths.
 */
#include "kx_data/arrow_ipc_layout.h"


#include <string>

namespace kx_data {

namespace fs = std::filesystem;
using kx_common::DataError;
using kx_common::Result;

std::string_view resolution_label(int64_t base_interval) {
  return base_interval == kHourNanos ? kHourResolution.label : kMinuteResolution.label;
}

Result<std::optional<fs::file_status>> file_presence(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // Tested before error, because a missing path may set error as well and would then be reported
  // as a failure.
  if (status.type() == fs::file_type::not_found) return std::optional<fs::file_status>();
  if (error) return DataError::data("opening " + path.string() + ": " + error.message());
  return std::optional<fs::file_status>(status);
}

bool has_arrow_extension(const fs::path& file) {
  const std::string name = file.filename().string();
  const size_t dot = name.rfind('.');
  // The match is case-sensitive: "7.arrow" passes, while ".arrow" and "7.arrow.tmp" do not.
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos,
                                                              "arrow") == 0;
}

bool has_arrow_files(const fs::path& directory) {
  std::error_code error;
  if (!fs::is_directory(directory, error)) return false;
  fs::directory_iterator entries(directory, error);
  if (error) return false;
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return false;
    // Only the name is judged, so the first match ends the listing without opening the file.
    if (has_arrow_extension(entries->path())) return true;
  }
  return false;
}

bool provider_interval_available(const fs::path& root, std::string_view label) {
  std::error_code error;
  fs::directory_iterator entries(root, error);
  if (error) return false;
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return false;
    // An entry whose type cannot be read is passed over, its error kept apart from that of the
    // listing.
    std::error_code ignored;
    if (fs::is_directory(entries->path(), ignored) && has_arrow_files(entries->path() / label)) {
      return true;
    }
  }
  return false;
}

bool resolution_available(const fs::path& root, const StoredResolution& resolution) {
  return has_arrow_files(root / resolution.directory) ||
         provider_interval_available(root, resolution.label);
}

ChosenResolution choose_resolution(const fs::path& root, int64_t interval) {
  const auto chosen = [&](const StoredResolution& resolution) {
    return ChosenResolution{resolution, root / resolution.directory};
  };
  // Hours are listed at most once; minutes only when the first rule does not decide.
  std::optional<bool> hours;
  const auto hours_available = [&] {
    if (!hours) hours = resolution_available(root, kHourResolution);
    return *hours;
  };
  // A two-hour request takes hours if stored. A five-minute request takes minutes, and falls back
  // to hours only when there are no minutes. With nothing stored the answer is minutes, whose
  // missing file then reads as an empty batch.
  if (interval >= kHourNanos && hours_available()) return chosen(kHourResolution);
  if (resolution_available(root, kMinuteResolution)) return chosen(kMinuteResolution);
  if (hours_available()) return chosen(kHourResolution);
  return chosen(kMinuteResolution);
}

}  // namespace kx_data
