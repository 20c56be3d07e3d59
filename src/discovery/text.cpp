/*
 * Text and path helpers for discovery: lowercasing, splitting on Unicode white space, `stat`-based
 * file type tests and path comparisons. Ordering, containment and PathSet all compare
 * `config_file::path_components`, so two spellings that yield the same components are treated as
 * one path.
 */
#include "discovery/text.hpp"

#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "utils/utf8.hpp"
#include "config/config_file.hpp"

namespace norvex::discovery {

std::string unicode_lower(std::string_view text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale applies no language-specific mappings, so the result does not depend on the
    // process locale.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Only ASCII letters change; bytes of 0x80 and above are left alone, so UTF-8 sequences
        // stay intact.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool starts_with_white_space(std::string_view text, std::size_t* length) {
    if (text.empty()) return false;
    char32_t cp;
    const std::size_t n = formats::utf8_decode(text, 0, cp);
    // A byte that does not start a valid UTF-8 sequence (`utf8_decode` returning 0) counts as not
    // white space.
    if (n == 0 || !formats::unicode_space(cp)) return false;
    if (length) *length = n;
    return true;
}

std::string_view trim_start_white_space(std::string_view text) {
    std::size_t n = 0;
    while (starts_with_white_space(text, &n)) text.remove_prefix(n);
    return text;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0, i = 0;
    bool in_token = false;
    while (i < text.size()) {
        std::size_t n = 0;
        if (starts_with_white_space(text.substr(i), &n)) {
            if (in_token) out.push_back(text.substr(start, i - start));
            in_token = false;
            i += n;
        } else {
            if (!in_token) start = i;
            in_token = true;
            ++i;
        }
    }
    if (in_token) out.push_back(text.substr(start));
    return out;
}

bool is_folder_at(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file_at(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::expected<fs::path, int> canonical_path(const fs::path& path) {
    // `realpath` allocates the result when given null; it is copied and freed, and on failure its
    // errno is returned.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::unexpected(errno);
    fs::path out(resolved);
    std::free(resolved);
    return out;
}

bool path_less(const fs::path& a, const fs::path& b) {
    const auto ca = config_file::path_components(a);
    const auto cb = config_file::path_components(b);
    return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

bool path_within(const fs::path& inner, const fs::path& outer) {
    const auto ci = config_file::path_components(inner);
    const auto co = config_file::path_components(outer);
    // A path lies within itself. Whole components are compared, so /a/bc is not within /a/b.
    return ci.size() >= co.size() && std::equal(co.begin(), co.end(), ci.begin());
}

namespace {
std::string path_key(const fs::path& path) {
    std::string key;
    for (const auto& part : config_file::path_components(path)) {
        key += part;
        // A NUL separator cannot occur inside a path component, so ["ab","c"] and ["a","bc"] give
        // different keys.
        key += '\0';
    }
    return key;
}
}  // namespace

void PathSet::insert(const fs::path& path) { keys_.insert(path_key(path)); }
bool PathSet::contains(const fs::path& path) const { return keys_.contains(path_key(path)); }

}  // namespace norvex::discovery
