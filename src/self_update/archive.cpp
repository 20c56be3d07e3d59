/*
 * Installs a new executable from a downloaded gzip-compressed tar archive. The archive is
 * memory-mapped and checked with the caller's `ArchiveCheck`. `extract` then walks the tar headers
 * through an `Inflater` that caps the total unpacked size, streaming the one regular file named
 * like the target into a hidden temporary file beside it. That file gets the old permission bits,
 * is synced and renamed over the target.
 */
#include "self_update/archive.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

namespace norvex::self_update {

namespace {

constexpr std::size_t kBlock = 512;

// Inflates a gzip image held in memory (members may follow one another, as in gzip files), refusing to
// hand out more than `cap` bytes in all.
class Inflater {
public:
    Inflater(std::string_view gz, std::uint64_t cap) : data_(gz), cap_(cap) {
        // Adding 16 to the window bits makes zlib expect a gzip wrapper; if setup fails every
        // `read` returns false.
        ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK;
    }
    ~Inflater() {
        if (ok_) inflateEnd(&z_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Fills `out` wholly; false at the end of the data, on damage, or when the cap would be passed.
    bool read(char* out, std::size_t size) {
        if (!ok_) return false;
        // The cap is checked before inflating, so the caller never gets bytes past it; `over_cap_`
        // lets `damaged` report the cause.
        if (produced_ + size > cap_) {
            over_cap_ = true;
            return false;
        }
        z_.next_out = reinterpret_cast<Bytef*>(out);
        z_.avail_out = static_cast<uInt>(size);
        while (z_.avail_out > 0) {
            if (ended_) return false;
            // zlib counts input in `uInt`, so at most 1 GiB is offered per call; `pos_` advances
            // by what inflate actually consumed.
            const std::size_t fed = std::min<std::size_t>(data_.size() - pos_, 1u << 30);
            z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data_.data() + pos_));
            z_.avail_in = static_cast<uInt>(fed);
            const int rc = inflate(&z_, Z_NO_FLUSH);
            pos_ += fed - z_.avail_in;
            if (rc == Z_STREAM_END) {
                // When a member ends and the remaining input starts with the gzip magic bytes, the
                // stream is reset into the next member; otherwise the data is over and a read
                // still short of `size` fails.
                if (data_.substr(pos_).starts_with("\x1f\x8b") && inflateReset(&z_) == Z_OK) continue;
                ended_ = true;
            } else if (rc != Z_OK) {
                return false;
            }
        }
        produced_ += size;
        return true;
    }
    bool over_cap() const { return over_cap_; }

private:
    z_stream z_{};
    std::string_view data_;
    std::size_t pos_ = 0;
    std::uint64_t cap_;
    std::uint64_t produced_ = 0;
    bool ok_ = false;
    bool ended_ = false;
    bool over_cap_ = false;
};

std::optional<std::uint64_t> octal(std::string_view field) {
    std::uint64_t value = 0;
    bool digits = false;
    for (char c : field) {
        // Leading NULs and spaces are skipped and the first one after a digit ends the number.
        if (c == '\0' || c == ' ') {
            if (digits) break;
            continue;
        }
        // Refusing values above UINT64_MAX >> 3 before multiplying keeps `value * 8 + digit` from
        // overflowing; e.g. "00000001750" gives 1000.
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

Result<void> damaged(const Inflater& in, std::string text) {
    return fail(AppError::other(in.over_cap() ? "the archive unpacks to more than allowed" : std::move(text)));
}

// The entry's path as tar would extract it relative to the target folder.
std::string_view archive_path(std::string_view name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    return name;
}

// Streams the regular file at path `wanted` of the archive into `out`.
Result<void> extract(Inflater& in, std::string_view wanted, int out) {
    std::array<char, kBlock> header{};
    std::string buffer(1u << 16, '\0');
    while (in.read(header.data(), kBlock)) {
        if (header[0] == '\0') break;  // end-of-archive blocks
        // The tar size field; a header without octal digits there is treated as damage rather than
        // as an empty file.
        auto size = octal(std::string_view(header.data() + 124, 12));
        if (!size) return fail(AppError::other("damaged archive header"));
        std::string name(c_field(header.data(), 100));
        if (std::string_view(header.data() + 257, 5) == "ustar") {
            std::string_view prefix = c_field(header.data() + 345, 155);
            if (!prefix.empty()) name = std::string(prefix) + "/" + name;
        }
        const char type = header[156];
        // Only regular files match, type '0' or NUL; links and folders with the wanted name are
        // skipped.
        const bool match = (type == '0' || type == '\0') && archive_path(name) == wanted;
        // Rounded up to whole blocks: a size of 1000 gives 1024 bytes read, of which only 1000 are
        // written out.
        std::uint64_t left = (*size + kBlock - 1) / kBlock * kBlock;
        std::uint64_t data_left = *size;
        while (left > 0) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            // Every entry's data is read, matched or not, to reach the next header.
            if (!in.read(buffer.data(), n)) return damaged(in, "archive ends early");
            if (match) {
                std::size_t useful = static_cast<std::size_t>(std::min<std::uint64_t>(n, data_left));
                if (!write_all(out, buffer.data(), useful)) return fail(AppError::other("cannot write the new program"));
                data_left -= useful;
            }
            left -= n;
        }
        if (match) return {};
    }
    return damaged(in, "the archive holds no " + std::string(wanted));
}

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        size_ = static_cast<std::size_t>(info.st_size);
        // An empty file cannot be mapped, so it is accepted with no mapping and a null `data_`,
        // which the destructor skips.
        if (size_ == 0) {
            ok_ = true;
        } else {
            void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (map != MAP_FAILED) data_ = static_cast<const char*>(map), ok_ = true;
        }
    }
    ::close(fd);
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
}

Result<void> install_executable(const std::filesystem::path& archive, const ArchiveCheck& check,
                                const std::filesystem::path& target, std::uint64_t max_size) {
    MappedFile bytes(archive);
    if (!bytes.ok()) return fail(AppError::other("cannot read the archive"));
    // Checked again on the very bytes unpacked below, whatever happened to the file since the download.
    if (!check || !check(bytes.view())) return fail(AppError::other("the archive's signature does not hold"));
    Inflater in(bytes.view(), max_size);

    struct stat old {};
    // The new file keeps the old file's permission bits, or gets 0755 when there is no old file to
    // stat.
    const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0755;
    // Created in the target's own folder so the final `rename` replaces the target in one step on
    // the same file system.
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) return fail(AppError::other("cannot create the new program beside the old one"));
    auto discard = [&](std::string text) {
        ::close(out);
        ::unlink(temp.c_str());
        return fail(AppError::other(std::move(text)));
    };

    if (auto copied = extract(in, target.filename().string(), out); !copied)
        return discard(copied.error().display());
    // Contents and mode are flushed before the rename, so the data is on disk before the target's
    // name points at it.
    if (::fchmod(out, mode) != 0 || ::fsync(out) != 0) return discard("cannot write the new program");
    if (::close(out) != 0) {
        ::unlink(temp.c_str());
        return fail(AppError::other("cannot write the new program"));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return fail(AppError::other("cannot put the new program in place"));
    }
    // Syncing the folder makes the rename itself durable; failure to open it is not treated as an
    // error.
    int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace norvex::self_update
