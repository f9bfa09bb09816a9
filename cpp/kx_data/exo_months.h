#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "kx_common/result.h"

namespace kx_data {

// The month files of an exogenous series directory, dir/YEAR/MONTH.parquet, for the months
// from that of `start` to that of `end - 1`, in date order. A year is a directory named by a
// signed decimal; a month is a file named 1-12 or 01-09 plus ".parquet". Where both spellings
// of a month exist the zero-padded one is taken, so no month is read twice. Unreadable
// listings and entries are passed over. Only year directories inside the window are listed.
kx_common::Result<std::vector<std::filesystem::path>> exo_month_files(
    const std::filesystem::path& dir, int64_t start, int64_t end);

}  // namespace kx_data
