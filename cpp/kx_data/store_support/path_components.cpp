/*
 * Checks path texts and lengths, and builds the path of a provider's file. provider_file_path puts
 * each text through check_path_component before joining, but does not call check_path_length, so
 * its callers apply that limit themselves.
 */
#include "kx_data/store_support/path_components.h"

#include <climits>
#include <string>
#include <system_error>

#include "kx_common/text.h"

namespace kx_data {

using kx_common::DataError;
using kx_common::Result;
using kx_common::Status;

Status check_path_component(std::string_view role, std::string_view text) {
  constexpr char kPreferred = static_cast<char>(std::filesystem::path::preferred_separator);
  // An embedded NUL would cut the name short in system calls, and joining an absolute path would
  // discard the root on its left.
  const bool plain = !text.empty() && text != "." && text != ".." &&
                     text.find('/') == std::string_view::npos &&
                     text.find(kPreferred) == std::string_view::npos &&
                     text.find('\0') == std::string_view::npos &&
                     !std::filesystem::path(text).has_root_path();
  if (plain) return kx_common::ok_status();
  return DataError::data("invalid " + std::string(role) + " " + kx_common::debug_quote(text) +
                         ": not a single path component");
}

Status check_path_length(const std::filesystem::path& path, size_t extra) {
  const std::string& text = path.native();
  // Strictly less, because PATH_MAX counts the terminating NUL.
  bool fits = text.size() + extra < PATH_MAX;
  for (auto component = path.begin(); fits && component != path.end(); ++component) {
    // Only the last component grows: with NAME_MAX 255 and an extra of 37, it may have at most 218
    // bytes.
    const size_t added = std::next(component) == path.end() ? extra : 0;
    fits = component->native().size() + added <= NAME_MAX;
  }
  if (fits) return kx_common::ok_status();
  return DataError::io(text, std::make_error_code(std::errc::filename_too_long));
}

Result<std::filesystem::path> provider_file_path(const std::filesystem::path& root,
                                                 std::string_view exchange,
                                                 std::string_view interval,
                                                 std::string_view ticker) {
  KX_TRY(check_path_component("exchange", exchange));
  KX_TRY(check_path_component("interval", interval));
  KX_TRY(check_path_component("ticker", ticker));
  return root / exchange / interval / (std::string(ticker) + ".arrow");
}

}  // namespace kx_data
