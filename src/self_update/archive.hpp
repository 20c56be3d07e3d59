#pragma once
// Installing the program's own release on Linux: the bundle is the executable, carried in a gzip-compressed
// tar archive and put in place atomically.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "utils/error.hpp"

namespace norvex::self_update {

// A read-only view of a whole file.
class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    bool ok() const { return ok_; }
    std::string_view view() const { return {data_ ? data_ : "", data_ ? size_ : 0}; }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    bool ok_ = false;
};

// Whether archive bytes carry the release's valid signature.
using ArchiveCheck = std::function<bool(std::string_view archive)>;

// Maps `archive`, runs `check` on its bytes and unpacks from those same bytes the regular file whose path in
// the archive is the file name of `target` (a leading "./" aside) to a new file beside `target` (same mode),
// flushes it, renames it over `target` and flushes the folder. Unpacking stops once more than `max_size`
// bytes came out of the compression. The running program keeps the old file's contents until it ends; on
// any failure `target` is left untouched.
Result<void> install_executable(const std::filesystem::path& archive, const ArchiveCheck& check,
                                const std::filesystem::path& target, std::uint64_t max_size);

}  // namespace norvex::self_update
