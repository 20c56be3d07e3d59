#pragma once
// Installing the program's own release on Linux: the bundle is the executable, carried in a gzip-compressed
// tar archive and put in place atomically.
#include <cstdint>
#include <filesystem>

#include "utils/error.hpp"

namespace norvex::self_update {

// Copies the first regular file of the tar.gz `archive` whose name ends in the file name of `target` to a
// new file beside `target` (same mode), flushes it, renames it over `target` and flushes the folder. The
// running program keeps the old file's contents until it ends; on any failure `target` is left untouched.
Result<void> install_executable(const std::filesystem::path& archive, const std::filesystem::path& target,
                                std::uint64_t max_size);

}  // namespace norvex::self_update
