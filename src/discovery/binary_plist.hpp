#pragma once
// Binary property lists ("bplist00") read in place, and the bound every property-list conversion to JSON
// works under. A binary list may refer to one object from many places, so a few hundred bytes can stand for
// a document of gigabytes: nothing here expands the document first; the conversion counts the JSON it
// produces as it goes and stops at the output limit or the deadline.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace norvex::discovery {

// Nesting deeper than this is refused in every property-list form.
inline constexpr std::size_t PLIST_DEPTH_LIMIT = 128;

// Output bytes (as compact JSON) and time left to a conversion.
class ConversionBudget {
public:
    ConversionBudget(std::size_t limit, std::chrono::steady_clock::time_point deadline)
        : left_(limit), deadline_(deadline) {}
    // False once the output passed the limit or the deadline passed; stays false.
    bool spend(std::size_t bytes);
    // The size of a JSON string literal of `text`.
    bool spend_string(std::string_view text);
    // The size of a string, boolean or number as JSON.
    bool spend_scalar(const nlohmann::json& value);

private:
    std::size_t left_;
    std::chrono::steady_clock::time_point deadline_;
    unsigned calls_ = 0;
    bool spent_ = false;
};

class BinaryPlist {
public:
    static bool is_binary(std::string_view data) { return data.starts_with("bplist00"); }
    // Checks the header, the trailer and the offset table; `data` must outlive the reader.
    static std::optional<BinaryPlist> open(std::string_view data);

    // The whole document as JSON; none for a value JSON cannot hold (dates, data, ids), a string holding NUL
    // or not UTF-8, a malformed object, nesting past 128 levels, or a spent budget.
    std::optional<nlohmann::json> to_json(ConversionBudget& budget) const;
    // The value of a top-level key when it is a string, a boolean or a number. Keys are compared in place, at
    // most as far as `key` reaches, and the work is spent from `budget` like the conversion's output.
    std::optional<nlohmann::json> top_level_scalar(std::string_view key, ConversionBudget& budget) const;

private:
    struct Object {
        std::uint8_t type = 0;  // the marker's high nibble
        std::uint8_t info = 0;  // its low nibble
        std::size_t count = 0;  // elements, entries, bytes or code units
        std::size_t body = 0;   // where the content starts
    };
    BinaryPlist(std::string_view data) : data_(data) {}
    std::optional<std::uint64_t> read_uint(std::size_t at, std::size_t width) const;
    std::optional<Object> object(std::uint64_t index) const;
    std::optional<std::uint64_t> ref(const Object& container, std::size_t position) const;
    std::optional<std::string> string_of(const Object& o) const;
    std::optional<nlohmann::json> scalar(const Object& o) const;
    // With `build` false only the budget is spent and null stands for every value.
    std::optional<nlohmann::json> convert(std::uint64_t index, std::size_t depth, ConversionBudget& budget,
                                          bool build) const;
    std::optional<std::uint64_t> find_top_level(std::string_view key, ConversionBudget& budget) const;
    bool same_key(const Object& o, std::string_view key, std::u16string_view key16, std::size_t& compared) const;

    std::string_view data_;
    std::size_t offset_size_ = 0;
    std::size_t ref_size_ = 0;
    std::uint64_t objects_ = 0;
    std::uint64_t top_ = 0;
    std::size_t table_ = 0;  // where the offset table starts; objects lie before it
};

}  // namespace norvex::discovery
