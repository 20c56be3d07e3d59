#pragma once
// Descriptor helpers shared by the configuration-file sources; not for use outside src/config/.
#include <unistd.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_file.hpp"

namespace norvex::config_file::detail {

// Closes a descriptor on every path out of a scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

// Opens a folder for reading without following a link put in its place (the tolerated `/tmp` and `/var`
// aside); the empty path is the working folder. -1 with errno set on failure.
int open_dir(const std::filesystem::path& dir);

// Reads the rest of `fd`, at most `limit + 1` bytes, so a file that grew past the limit is seen as too long
// whatever its size was a moment ago. The error is an errno value.
std::expected<std::string, int> read_bounded(int fd, std::size_t limit, std::size_t size_hint);

// True only when the guarded file at `path` holds exactly `text` (or, for none, does not exist), found by
// comparing as it reads, without keeping a copy. Anything else, failures included, is false: callers then
// take the ordinary read to learn what is there and which message applies. `text` must be valid UTF-8.
bool holds_exactly(const std::filesystem::path& path, const std::optional<std::string>& text);

// Creates `name` in the open folder exclusively (0600), lets `write` fill it, and flushes it. Removes the file
// again only when this call created it.
ConfigResult<void> create_private_with(int dirfd, const std::string& name,
                                       const std::function<std::error_code(int fd)>& write, const ConfigIo& io);

}  // namespace norvex::config_file::detail
