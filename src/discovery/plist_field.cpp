#include "discovery/plist_field.hpp"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "discovery/binary_plist.hpp"
#include "discovery/capture.hpp"
#include "discovery/text.hpp"
#include "formats/json_reader.hpp"
#include "formats/json_text.hpp"
#include "utils/utf8.hpp"

namespace norvex::discovery {

namespace {

namespace fs = std::filesystem;

// A regular file (links followed) of at most `limit` bytes; its size.
std::optional<std::uintmax_t> regular_file_size(const fs::path& file, std::uintmax_t limit) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    if (size > limit) return std::nullopt;
    return size;
}

// What `plutil -extract KEY raw` printed, once it is known to be within the output limit.
std::optional<std::string> field_text(const std::string& output) {
    if (!formats::utf8_valid(output)) return std::nullopt;
    const std::string_view trimmed = formats::trim_unicode(output);
    if (trimmed.empty() || has_control_character(trimmed)) return std::nullopt;
    return std::string(trimmed);
}

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct MallocFree {
    void operator()(char* p) const { std::free(p); }
};
using MallocText = std::unique_ptr<char, MallocFree>;

// The file read whole, refusing one that has grown past the limit since it was measured.
std::optional<std::string> read_limited(const fs::path& file, std::uintmax_t limit) {
    int fd;
    do {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::nullopt;
    std::string data;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        data.append(chunk, static_cast<std::size_t>(n));
        if (data.size() > limit) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return data;
}

PlistPtr parse_plist(const std::string& data) {
    plist_t root = nullptr;
    if (!data.empty()) plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    return PlistPtr(root);
}

std::optional<std::string> string_value(plist_t node) {
    char* raw = nullptr;
    plist_get_string_val(node, &raw);
    if (!raw) return std::nullopt;
    MallocText owned(raw);
    return std::string(raw);
}

// A string, boolean or number node as JSON.
std::optional<nlohmann::json> scalar_json(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            auto text = string_value(node);
            if (!text) return std::nullopt;
            return nlohmann::json(std::move(*text));
        }
        case PLIST_BOOLEAN: {
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return nlohmann::json(value != 0);
        }
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            return nlohmann::json(value);
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            if (!std::isfinite(value)) return std::nullopt;
            return nlohmann::json(value);
        }
        default:
            // Dates, data and keyed archiver ids have no JSON form.
            return std::nullopt;
    }
}

std::optional<nlohmann::json> to_json(plist_t node, std::size_t depth, ConversionBudget& budget) {
    if (depth > PLIST_DEPTH_LIMIT) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_DICT: {
            if (!budget.spend(2)) return std::nullopt;
            nlohmann::json out = nlohmann::json::object();
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            if (!iter) return std::nullopt;
            std::unique_ptr<void, decltype(&std::free)> iter_owner(iter, &std::free);
            for (bool first = true;; first = false) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, iter, &key, &value);
                MallocText key_owner(key);
                if (!value) break;
                if (!key || !budget.spend(first ? 1 : 2) || !budget.spend_string(key)) return std::nullopt;
                auto converted = to_json(value, depth + 1, budget);
                if (!converted) return std::nullopt;
                out[std::string(key)] = std::move(*converted);
            }
            return out;
        }
        case PLIST_ARRAY: {
            const uint32_t size = plist_array_get_size(node);
            if (!budget.spend(2 + (size ? size - 1 : 0))) return std::nullopt;
            nlohmann::json out = nlohmann::json::array();
            for (uint32_t i = 0; i < size; ++i) {
                auto converted = to_json(plist_array_get_item(node, i), depth + 1, budget);
                if (!converted) return std::nullopt;
                out.push_back(std::move(*converted));
            }
            return out;
        }
        default: {
            auto value = scalar_json(node);
            if (!value || !budget.spend_scalar(*value)) return std::nullopt;
            return value;
        }
    }
}

// The text `plutil -extract KEY raw` prints for a scalar value.
std::string raw_text(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>() + "\n";
    if (value.is_boolean()) return value.get<bool>() ? "true\n" : "false\n";
    if (value.is_number_float()) return formats::json_number_text(value.get<double>()) + "\n";
    return value.dump() + "\n";
}

}  // namespace

std::optional<std::string> plist_field_plutil(const fs::path& plutil, const fs::path& file, std::string_view key,
                                              std::chrono::milliseconds deadline) {
    if (!regular_file_size(file, PLIST_FIELD_FILE_LIMIT)) return std::nullopt;
    auto output = capture({plutil, {"-extract", std::string(key), "raw", "-o", "-", file.string()}},
                          PLIST_FIELD_OUTPUT_LIMIT, deadline);
    if (!output) return std::nullopt;
    return field_text(*output);
}

std::optional<std::string> plist_field_native(const fs::path& file, std::string_view key) {
    if (!regular_file_size(file, PLIST_FIELD_FILE_LIMIT)) return std::nullopt;
    auto data = read_limited(file, PLIST_FIELD_FILE_LIMIT);
    if (!data) return std::nullopt;
    std::optional<nlohmann::json> value;
    if (BinaryPlist::is_binary(*data)) {
        // Only the one value is looked at, so shared references cost nothing.
        auto plist = BinaryPlist::open(*data);
        if (plist) value = plist->top_level_scalar(key);
    } else {
        PlistPtr root = parse_plist(*data);
        if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
        plist_t item = plist_dict_get_item(root.get(), std::string(key).c_str());
        if (item) value = scalar_json(item);
    }
    if (!value) return std::nullopt;
    const std::string output = raw_text(*value);
    if (output.size() > PLIST_FIELD_OUTPUT_LIMIT) return std::nullopt;
    return field_text(output);
}

std::optional<std::string> plist_field(const HostFacts& host, const fs::path& file, std::string_view key) {
    if (host.fact_source == HostFacts::FactSource::SystemPrograms) {
        return plist_field_plutil(host.programs.plutil, file, key, host.capture_timeout);
    }
    return plist_field_native(file, key);
}

std::optional<nlohmann::json> info_plist_json_plutil(const fs::path& plutil, const fs::path& file,
                                                     std::chrono::milliseconds deadline) {
    auto output = capture({plutil, {"-convert", "json", "-o", "-", file.string()}}, INFO_PLIST_JSON_LIMIT, deadline);
    if (!output) return std::nullopt;
    auto parsed = formats::read_json(*output, formats::JsonSyntax::Json, formats::DuplicateKeys::LastWins);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

std::optional<nlohmann::json> info_plist_json_native(const fs::path& file, std::chrono::milliseconds deadline) {
    auto data = read_limited(file, INFO_PLIST_SIZE_LIMIT);
    if (!data) return std::nullopt;
    // The limits of the program form: output counted while it is made, never expanded first, and time.
    ConversionBudget budget(INFO_PLIST_JSON_LIMIT, std::chrono::steady_clock::now() + deadline);
    if (BinaryPlist::is_binary(*data)) {
        auto plist = BinaryPlist::open(*data);
        if (!plist) return std::nullopt;
        return plist->to_json(budget);
    }
    // Text forms hold every value once, so the parsed tree is bounded by the file's size.
    PlistPtr root = parse_plist(*data);
    if (!root) return std::nullopt;
    return to_json(root.get(), 0, budget);
}

std::optional<nlohmann::json> info_plist_json(const HostFacts& host, const fs::path& file) {
    if (host.fact_source == HostFacts::FactSource::SystemPrograms) {
        return info_plist_json_plutil(host.programs.plutil, file, host.capture_timeout);
    }
    return info_plist_json_native(file, host.capture_timeout);
}

}  // namespace norvex::discovery
