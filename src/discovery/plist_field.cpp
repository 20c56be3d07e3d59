/*
 * Reads a top-level value or a whole property list from a file, in one of two ways chosen by
 * `host.fact_source`: running `plutil` through `capture`, or reading the bytes here and handing
 * them to the in-memory readers of plist_bytes. Field reads first require a regular file within
 * PLIST_FIELD_FILE_LIMIT on both routes. `plutil` output then goes through the same
 * `plist_field_text` trimming as the native route, so callers get the same form either way. The
 * native JSON route relies on `read_limited` alone for its size bound.
 */
#include "discovery/plist_field.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "discovery/capture.hpp"
#include "formats/json_reader.hpp"

namespace norvex::discovery {

namespace {

namespace fs = std::filesystem;

// A regular file (links followed) of at most `limit` bytes; its size.
std::optional<std::uintmax_t> regular_file_size(const fs::path& file, std::uintmax_t limit) {
    struct stat st {};
    // `stat` follows symbolic links, so a link to a regular file passes, while directories, FIFOs
    // and devices are refused before anything opens them.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    if (size > limit) return std::nullopt;
    return size;
}

// The file read whole, refusing one that has grown past the limit since it was measured.
std::optional<std::string> read_limited(const fs::path& file, std::uintmax_t limit) {
    // The open is retried while a signal interrupts it, so an EINTR is never reported as a missing
    // file.
    int fd;
    do {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    std::string data;
    char chunk[65536];
    for (;;) {
        // Reads continue until end of file; EINTR retries, and any other error closes the
        // descriptor and gives nothing.
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(chunk, static_cast<std::size_t>(n));
        // Checked after each append, so at most `limit` plus one 64 KiB chunk is held before
        // refusing; a file of exactly `limit` bytes is accepted.
        if (data.size() > limit) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return data;
}

}  // namespace

std::optional<std::string> plist_field_plutil(const fs::path& plutil, const fs::path& file, std::string_view key,
                                              std::chrono::milliseconds deadline) {
    // The size is checked before a process is started, so an oversized or irregular file never
    // reaches `plutil`.
    if (!regular_file_size(file, PLIST_FIELD_FILE_LIMIT)) return std::nullopt;
    // `-o -` sends the value to standard output; `capture` stops at PLIST_FIELD_OUTPUT_LIMIT bytes
    // or at the deadline.
    auto output = capture({plutil, {"-extract", std::string(key), "raw", "-o", "-", file.string()}},
                          PLIST_FIELD_OUTPUT_LIMIT, deadline);
    if (!output) return std::nullopt;
    return plist_field_text(*output);
}

std::optional<std::string> plist_field_native(const fs::path& file, std::string_view key,
                                              std::chrono::milliseconds deadline) {
    if (!regular_file_size(file, PLIST_FIELD_FILE_LIMIT)) return std::nullopt;
    // The file is measured again while it is read, since it can grow between the `stat` above and
    // this read.
    auto data = read_limited(file, PLIST_FIELD_FILE_LIMIT);
    if (!data) return std::nullopt;
    return plist_field_from_bytes(*data, key, deadline);
}

std::optional<std::string> plist_field(const HostFacts& host, const fs::path& file, std::string_view key) {
    if (host.fact_source == HostFacts::FactSource::SystemPrograms) {
        return plist_field_plutil(host.programs.plutil, file, key, host.capture_timeout);
    }
    return plist_field_native(file, key, host.capture_timeout);
}

std::optional<nlohmann::json> info_plist_json_plutil(const fs::path& plutil, const fs::path& file,
                                                     std::chrono::milliseconds deadline) {
    // No size check runs here; the caller is expected to have measured the file already.
    auto output = capture({plutil, {"-convert", "json", "-o", "-", file.string()}}, INFO_PLIST_JSON_LIMIT, deadline);
    if (!output) return std::nullopt;
    // Duplicate keys resolve to the last occurrence.
    auto parsed = formats::read_json(*output, formats::JsonSyntax::Json, formats::DuplicateKeys::LastWins);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

std::optional<nlohmann::json> info_plist_json_native(const fs::path& file, std::chrono::milliseconds deadline) {
    auto data = read_limited(file, INFO_PLIST_SIZE_LIMIT);
    if (!data) return std::nullopt;
    return info_plist_json_from_bytes(*data, deadline);
}

std::optional<nlohmann::json> info_plist_json(const HostFacts& host, const fs::path& file) {
    if (host.fact_source == HostFacts::FactSource::SystemPrograms) {
        return info_plist_json_plutil(host.programs.plutil, file, host.capture_timeout);
    }
    return info_plist_json_native(file, host.capture_timeout);
}

}  // namespace norvex::discovery
