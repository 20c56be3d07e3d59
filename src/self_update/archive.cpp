#include "self_update/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace norvex::self_update {

namespace {

constexpr std::size_t kBlock = 512;

struct GzCloser {
    void operator()(gzFile file) const { gzclose(file); }
};
using Gz = std::unique_ptr<std::remove_pointer_t<gzFile>, GzCloser>;

bool read_exact(gzFile in, char* out, std::size_t size) {
    while (size > 0) {
        int n = gzread(in, out, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 20)));
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::uint64_t> octal(std::string_view field) {
    std::uint64_t value = 0;
    bool digits = false;
    for (char c : field) {
        if (c == '\0' || c == ' ') {
            if (digits) break;
            continue;
        }
        if (c < '0' || c > '7' || value > (UINT64_MAX >> 3)) return std::nullopt;
        value = value * 8 + static_cast<std::uint64_t>(c - '0');
        digits = true;
    }
    if (!digits) return std::nullopt;
    return value;
}

std::string_view c_field(const char* data, std::size_t size) {
    std::string_view field(data, size);
    return field.substr(0, field.find('\0'));
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Streams the wanted entry of the archive into `out`.
Result<void> extract(gzFile in, std::string_view wanted, int out, std::uint64_t max_size) {
    std::array<char, kBlock> header{};
    std::string buffer(1u << 16, '\0');
    while (read_exact(in, header.data(), kBlock)) {
        if (header[0] == '\0') break;  // end-of-archive blocks
        auto size = octal(std::string_view(header.data() + 124, 12));
        if (!size) return fail(AppError::other("damaged archive header"));
        std::string name(c_field(header.data(), 100));
        if (std::string_view(header.data() + 257, 5) == "ustar") {
            std::string_view prefix = c_field(header.data() + 345, 155);
            if (!prefix.empty()) name = std::string(prefix) + "/" + name;
        }
        const char type = header[156];
        const bool regular = type == '0' || type == '\0';
        const bool match = regular && (name == wanted || std::string_view(name).ends_with("/" + std::string(wanted)));
        if (match && *size > max_size) return fail(AppError::other("archive entry too large"));
        std::uint64_t left = (*size + kBlock - 1) / kBlock * kBlock;
        std::uint64_t data_left = *size;
        while (left > 0) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            if (!read_exact(in, buffer.data(), n)) return fail(AppError::other("archive ends early"));
            if (match) {
                std::size_t useful = static_cast<std::size_t>(std::min<std::uint64_t>(n, data_left));
                if (!write_all(out, buffer.data(), useful)) return fail(AppError::other("cannot write the new program"));
                data_left -= useful;
            }
            left -= n;
        }
        if (match) return {};
    }
    return fail(AppError::not_found("the archive holds no " + std::string(wanted)));
}

}  // namespace

Result<void> install_executable(const std::filesystem::path& archive, const std::filesystem::path& target,
                                std::uint64_t max_size) {
    int archive_fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (archive_fd < 0) return fail(AppError::other("cannot open the archive"));
    Gz in(gzdopen(archive_fd, "rb"));
    if (!in) {
        ::close(archive_fd);
        return fail(AppError::other("cannot read the archive"));
    }

    struct stat old {};
    const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0755;
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) return fail(AppError::other("cannot create the new program beside the old one"));
    auto discard = [&](std::string text) {
        ::close(out);
        ::unlink(temp.c_str());
        return fail(AppError::other(std::move(text)));
    };

    if (auto copied = extract(in.get(), target.filename().string(), out, max_size); !copied)
        return discard(copied.error().display());
    if (::fchmod(out, mode) != 0 || ::fsync(out) != 0) return discard("cannot write the new program");
    if (::close(out) != 0) {
        ::unlink(temp.c_str());
        return fail(AppError::other("cannot write the new program"));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return fail(AppError::other("cannot put the new program in place"));
    }
    int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace norvex::self_update
