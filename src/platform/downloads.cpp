/*
 * Chooses where a download goes and claims a fresh name there. download_folder resolves the folder
 * from the environment snapshot, download_file_name reduces the page's suggestion to one plain
 * component, and reserve_download creates an empty file so the name is taken before any data is
 * written; reserve_download does not clean the name itself.
 */
#include "platform/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

namespace norvex {

namespace {

constexpr std::size_t kNameLimit = 200;  // bytes; leaves room for " (n)" under the usual 255
constexpr int kNumberedTries = 9999;

std::optional<std::filesystem::path> absolute(const std::filesystem::path& path) {
    if (path.is_absolute()) return path;
    return std::nullopt;
}

// The XDG_DOWNLOAD_DIR line of user-dirs.dirs: "$HOME/…" or an absolute path, in double quotes.
std::optional<std::filesystem::path> user_dirs_entry(const std::filesystem::path& file,
                                                     const std::optional<std::filesystem::path>& home) {
    std::ifstream in(file);
    std::string line;
    constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
    std::optional<std::filesystem::path> found;
    // Every line is read and the last matching entry wins; values that are neither $HOME-based nor
    // absolute are ignored.
    while (std::getline(in, line)) {
        std::string_view text(line);
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        if (!text.starts_with(kKey)) continue;
        text.remove_prefix(kKey.size());
        auto close = text.find('"');
        if (close == std::string_view::npos) continue;
        std::string_view value = text.substr(0, close);
        if (value.starts_with("$HOME")) {
            std::string_view rest = value.substr(5);
            // $HOME must end the value or be followed by '/', so "$HOMEX" is skipped; e.g.
            // "$HOME/Dl" with home /home/a gives /home/a/Dl.
            if (!home || !(rest.empty() || rest.front() == '/')) continue;
            found = home->string() + std::string(rest);
        } else if (value.starts_with("/")) {
            found = std::filesystem::path(value);
        }
    }
    return found;
}

std::string numbered(const std::string& name, int n) {
    auto dot = name.rfind('.');
    // A dot only at index 0 is not an extension: ".bashrc" becomes ".bashrc (2)", while "a.tar.gz"
    // becomes "a.tar (2).gz" because only the last dot counts.
    if (dot == std::string::npos || dot == 0) return name + " (" + std::to_string(n) + ")";
    return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

}  // namespace

std::optional<std::filesystem::path> download_folder(const Environment& env) {
    if (auto dir = env.get_nonempty("XDG_DOWNLOAD_DIR")) {
        if (auto path = absolute(*dir)) return path;
    }
    auto home = env.home();
    std::optional<std::filesystem::path> config;
    // A relative XDG_CONFIG_HOME leaves config empty, so the home's .config folder is used
    // instead.
    if (auto xdg = env.get_nonempty("XDG_CONFIG_HOME")) config = absolute(*xdg);
    if (!config && home) config = *home / ".config";
    if (config) {
        if (auto entry = user_dirs_entry(*config / "user-dirs.dirs", home)) return entry->lexically_normal();
    }
    if (!home) return std::nullopt;
    return *home / "Downloads";
}

std::string download_file_name(std::string_view suggested) {
    // Both separators count; e.g. "a/b\.. report.pdf " keeps ".. report.pdf ", then loses its
    // leading ". " and trailing space to become "report.pdf".
    auto slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
    std::string name;
    for (char c : suggested) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) continue;
        name += c;
    }
    std::size_t start = name.find_first_not_of(". ");
    name.erase(0, start == std::string::npos ? name.size() : start);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.size() > kNameLimit) {
        // Backs off while name[cut] is a UTF-8 continuation byte, so the cut lands before a lead
        // byte and no multi-byte character is split.
        std::size_t cut = kNameLimit;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
        name.resize(cut);
    }
    return name.empty() ? "download" : name;
}

Result<std::filesystem::path> reserve_download(const std::filesystem::path& folder, const std::string& name) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(AppError::io(ec));
    for (int n = 0; n <= kNumberedTries; ++n) {
        std::filesystem::path path = folder / (n == 0 ? name : numbered(name, n));
        // With O_CREAT, O_EXCL makes the open fail with EEXIST when the name exists, so no
        // existing file is ever opened; O_NOFOLLOW refuses a symbolic link as the last component.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Any error other than a taken name ends the search at once instead of trying further
        // numbers.
        if (errno != EEXIST) return fail(AppError::io(std::error_code(errno, std::generic_category())));
    }
    return fail(AppError::io(std::make_error_code(std::errc::file_exists)));
}

}  // namespace norvex
