#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "kx_common/result.h"

namespace kx_data {

// Admits text from outside (a caller, a file, the metadata database) as one plain path
// component to join below a store root. Refuses, with a Data error naming `role` and the text,
// an empty text, "." and "..", a separator, a NUL byte and anything the platform reads as a
// root, so that no join leaves the data directory.
kx_common::Status check_path_component(std::string_view role, std::string_view text);

// Refuses, before anything is created, a path the file system cannot take: a component longer
// than NAME_MAX bytes or a whole path longer than PATH_MAX - 1, Io "{path}: File name too
// long". `extra` is what a temporary file beside the path adds to its last component, so a
// file written through one is refused too when only that name would not fit.
kx_common::Status check_path_length(const std::filesystem::path& path, size_t extra = 0);

// root/exchange/interval/ticker.arrow: the ingest's copy of one provider symbol at one
// interval, for its writer and the store's readers alike. Each of the three texts is checked.
kx_common::Result<std::filesystem::path> provider_file_path(const std::filesystem::path& root,
                                                            std::string_view exchange,
                                                            std::string_view interval,
                                                            std::string_view ticker);

}  // namespace kx_data
