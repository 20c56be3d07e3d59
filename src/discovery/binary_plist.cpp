/*
 * Reads binary property lists in place and converts them to JSON under a ConversionBudget. open
 * validates the trailer, object() decodes one object's marker and checks that its content lies
 * before the offset table, and scalar and string_of turn leaves into JSON values. convert walks
 * arrays and dictionaries recursively, charging the budget with the compact JSON size as it goes.
 * to_json converts twice, first measuring on a copy of the budget, then building. find_top_level
 * and top_level_scalar look up one key of the top dictionary without converting the rest.
 */
#include "discovery/binary_plist.hpp"

#include <bit>
#include <cmath>

#include "formats/json_text.hpp"
#include "utils/utf8.hpp"

namespace norvex::discovery {

namespace {

// The trailer fields open reads: byte 6 the offset width, byte 7 the reference width, then
// big-endian 8-byte object count, top object index and offset table position.
constexpr std::size_t kTrailer = 32;

// Marker high nibbles this reader accepts; object() refuses every other type.
enum : std::uint8_t { kSimple = 0x0, kInt = 0x1, kReal = 0x2, kAscii = 0x5, kUtf16 = 0x6, kArray = 0xA, kDict = 0xD };

}  // namespace

// An overdraft latches spent_, so later calls fail even for zero bytes, and left_ never goes below
// zero.
bool ConversionBudget::spend(std::size_t bytes) {
    if (spent_) return false;
    if (bytes > left_) {
        spent_ = true;
        return false;
    }
    left_ -= bytes;
    // The clock is read now and then; every call does a bounded amount of work.
    if (++calls_ % 1024 == 0 && std::chrono::steady_clock::now() >= deadline_) spent_ = true;
    return !spent_;
}

// Sums the pieces json_string_pieces yields, with invalid UTF-8 replaced, so escapes are counted
// without building the string.
bool ConversionBudget::spend_string(std::string_view text) {
    std::size_t size = 0;
    formats::json_string_pieces(text, {.invalid = formats::InvalidUtf8::Replace},
                                [&](std::string_view piece) { size += piece.size(); });
    return spend(size);
}

bool ConversionBudget::spend_scalar(const nlohmann::json& value) {
    if (value.is_string()) return spend_string(value.get_ref<const std::string&>());
    // The lengths of "true" and "false"; other non-numbers are measured by dumping them.
    if (value.is_boolean()) return spend(value.get<bool>() ? 4 : 5);
    if (value.is_number_float()) return spend(formats::json_number_text(value.get<double>()).size());
    if (!value.is_number()) return spend(value.dump().size());
    // Integers are counted, not printed: a shared list can hold a million of them.
    std::uint64_t magnitude = 0;
    std::size_t size = 1;
    if (value.is_number_unsigned()) {
        magnitude = value.get<std::uint64_t>();
    } else {
        const auto signed_value = value.get<std::int64_t>();
        magnitude = static_cast<std::uint64_t>(signed_value);
        if (signed_value < 0) {
            // Unsigned negation gives the magnitude even for the int64 minimum, whose signed
            // negation would overflow. For -120: size 2 with the sign, then 120 and 12 each add
            // one, giving 4, the length of "-120".
            magnitude = 0 - magnitude;
            ++size;
        }
    }
    for (; magnitude >= 10; magnitude /= 10) ++size;
    return spend(size);
}

std::optional<BinaryPlist> BinaryPlist::open(std::string_view data) {
    // At least the 8-byte header, one object byte and the trailer.
    if (!is_binary(data) || data.size() < 8 + 1 + kTrailer) return std::nullopt;
    BinaryPlist plist(data);
    const std::size_t trailer = data.size() - kTrailer;
    plist.offset_size_ = static_cast<std::uint8_t>(data[trailer + 6]);
    plist.ref_size_ = static_cast<std::uint8_t>(data[trailer + 7]);
    // Offsets and references are read by read_uint, which takes 1 to 8 bytes.
    if (plist.offset_size_ < 1 || plist.offset_size_ > 8 || plist.ref_size_ < 1 || plist.ref_size_ > 8) {
        return std::nullopt;
    }
    auto objects = plist.read_uint(trailer + 8, 8);
    auto top = plist.read_uint(trailer + 16, 8);
    auto table = plist.read_uint(trailer + 24, 8);
    // The offset table must come after the header and at least one object byte, and must not reach
    // into the trailer.
    if (!objects || !top || !table || *objects == 0 || *top >= *objects || *table < 9 || *table > trailer) {
        return std::nullopt;
    }
    // Division avoids overflowing objects times width: a table at 100, the trailer at 120 and
    // 2-byte offsets allow at most 10 objects.
    if (*objects > (trailer - *table) / plist.offset_size_) return std::nullopt;
    plist.objects_ = *objects;
    plist.top_ = *top;
    plist.table_ = static_cast<std::size_t>(*table);
    return plist;
}

std::optional<std::uint64_t> BinaryPlist::read_uint(std::size_t at, std::size_t width) const {
    // Written as a subtraction so at + width cannot overflow; bytes are big-endian.
    if (width == 0 || width > 8 || at > data_.size() || data_.size() - at < width) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<std::uint8_t>(data_[at + i]);
    return value;
}

std::optional<BinaryPlist::Object> BinaryPlist::object(std::uint64_t index) const {
    if (index >= objects_) return std::nullopt;
    auto offset = read_uint(table_ + static_cast<std::size_t>(index) * offset_size_, offset_size_);
    // The offset must fall between the header and the offset table, so the marker byte is inside
    // the object area.
    if (!offset || *offset < 8 || *offset >= table_) return std::nullopt;
    std::size_t at = static_cast<std::size_t>(*offset);
    const auto marker = static_cast<std::uint8_t>(data_[at]);
    // count starts as the low nibble, the inline length that strings, arrays and dictionaries use
    // below 15.
    Object o{static_cast<std::uint8_t>(marker >> 4), static_cast<std::uint8_t>(marker & 0x0F), marker & 0x0FU, at + 1};
    std::size_t unit = 0;  // bytes per counted element
    switch (o.type) {
        case kSimple: return o;
        // Integers take 1 << info bytes for info 0 to 3 (1, 2, 4 or 8) and 16 bytes for info 4;
        // other values leave count 0 and are refused below.
        case kInt: o.count = o.info == 4 ? 16 : o.info <= 3 ? std::size_t{1} << o.info : 0, unit = 1; break;
        // Reals are 4-byte float for info 2 and 8-byte double for info 3.
        case kReal: o.count = o.info == 2 ? 4 : o.info == 3 ? 8 : 0, unit = 1; break;
        case kAscii: unit = 1; break;
        case kUtf16: unit = 2; break;
        case kArray: unit = ref_size_; break;
        // A dictionary body holds count key references, then count value references.
        case kDict: unit = 2 * ref_size_; break;
        default: return std::nullopt;
    }
    if (o.count == 0 && (o.type == kInt || o.type == kReal)) return std::nullopt;
    if (o.info == 0x0F && o.type != kInt && o.type != kReal) {
        // The length follows as an integer object of 1, 2, 4 or 8 bytes.
        if (o.body >= table_) return std::nullopt;
        const auto length_marker = static_cast<std::uint8_t>(data_[o.body]);
        if ((length_marker >> 4) != kInt || (length_marker & 0x0F) > 3) return std::nullopt;
        const std::size_t width = std::size_t{1} << (length_marker & 0x0F);
        auto length = read_uint(o.body + 1, width);
        // No count can exceed table_, since even one-byte units must end before the table.
        if (!length || *length > table_) return std::nullopt;
        o.count = static_cast<std::size_t>(*length);
        o.body += 1 + width;
    }
    // Dividing instead of multiplying keeps count times unit from overflowing while checking the
    // content ends at or before the offset table.
    if (o.body > table_ || (table_ - o.body) / unit < o.count) return std::nullopt;
    return o;
}

std::optional<std::uint64_t> BinaryPlist::ref(const Object& container, std::size_t position) const {
    // For a dictionary, positions below count are keys and positions count to 2 * count - 1 are
    // values.
    return read_uint(container.body + position * ref_size_, ref_size_);
}

std::optional<std::string> BinaryPlist::string_of(const Object& o) const {
    // A NUL has no place in the XML form, and a text that is not UTF-8 no place in JSON: both forms refuse them.
    if (o.type == kAscii) {
        // object() has checked these bytes lie before the offset table.
        const std::string_view text = data_.substr(o.body, o.count);
        if (text.find('\0') != std::string_view::npos || !formats::utf8_valid(text)) return std::nullopt;
        return std::string(text);
    }
    if (o.type != kUtf16) return std::nullopt;
    std::string out;
    out.reserve(o.count);
    for (std::size_t i = 0; i < o.count; ++i) {
        // Code units are big-endian; object() bounded them, so each read has a value.
        char32_t c = static_cast<char32_t>(*read_uint(o.body + 2 * i, 2));
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < o.count) {
            const auto low = static_cast<char32_t>(*read_uint(o.body + 2 * (i + 1), 2));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // A high and a low surrogate combine into one code point: D83D then DE00 give
                // 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;  // NUL or a lone surrogate
        formats::utf8_append(out, c);
    }
    return out;
}

std::optional<nlohmann::json> BinaryPlist::scalar(const Object& o) const {
    switch (o.type) {
        case kSimple:
            // Marker 0x08 is false and 0x09 true; other simple markers have no JSON form here.
            if (o.info == 0x8 || o.info == 0x9) return nlohmann::json(o.info == 0x9);
            return std::nullopt;
        case kInt: {
            if (o.count == 16) {
                // Only values that fit 64 bits unsigned, as the reference reader takes them.
                if (*read_uint(o.body, 8) != 0) return std::nullopt;
                return nlohmann::json(*read_uint(o.body + 8, 8));
            }
            const std::uint64_t raw = *read_uint(o.body, o.count);
            // Eight-byte integers are signed: all bytes FF give -1, while one byte FF gives 255.
            if (o.count == 8) return nlohmann::json(static_cast<std::int64_t>(raw));
            return nlohmann::json(raw);
        }
        case kReal: {
            const std::uint64_t raw = *read_uint(o.body, o.count);
            const double value = o.count == 4 ? static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(raw)))
                                              : std::bit_cast<double>(raw);
            // JSON has no NaN or infinity, so such reals are refused.
            if (!std::isfinite(value)) return std::nullopt;
            return nlohmann::json(value);
        }
        case kAscii:
        case kUtf16: {
            auto text = string_of(o);
            if (!text) return std::nullopt;
            return nlohmann::json(std::move(*text));
        }
        default: return std::nullopt;
    }
}

std::optional<nlohmann::json> BinaryPlist::convert(std::uint64_t index, std::size_t depth, ConversionBudget& budget,
                                                   bool build) const {
    // Depth grows by one per nesting level, so the top object is at depth 0.
    if (depth > PLIST_DEPTH_LIMIT) return std::nullopt;
    auto o = object(index);
    if (!o) return std::nullopt;
    if (o->type == kArray) {
        // Brackets plus the commas between elements: three elements cost 4. An object referenced
        // from several places is converted and charged again each time.
        if (!budget.spend(2 + (o->count ? o->count - 1 : 0))) return std::nullopt;
        nlohmann::json out;
        if (build) {
            out = nlohmann::json::array();
            out.get_ref<nlohmann::json::array_t&>().reserve(o->count);  // paid for above
        }
        for (std::size_t i = 0; i < o->count; ++i) {
            auto element = ref(*o, i);
            auto value = element ? convert(*element, depth + 1, budget, build) : std::nullopt;
            if (!value) return std::nullopt;
            if (build) out.push_back(std::move(*value));
        }
        return out;
    }
    if (o->type == kDict) {
        // Braces, a colon per entry and the commas between them.
        if (!budget.spend(2 + o->count + (o->count ? o->count - 1 : 0))) return std::nullopt;
        nlohmann::json out;
        if (build) out = nlohmann::json::object();
        for (std::size_t i = 0; i < o->count; ++i) {
            auto key_ref = ref(*o, i);
            auto value_ref = ref(*o, o->count + i);
            // A key that is not a string, or a NUL or non-UTF-8 string, fails the whole
            // conversion.
            auto key_object = key_ref ? object(*key_ref) : std::nullopt;
            auto key = key_object ? string_of(*key_object) : std::nullopt;
            if (!key || !value_ref || !budget.spend_string(*key)) return std::nullopt;
            auto value = convert(*value_ref, depth + 1, budget, build);
            if (!value) return std::nullopt;
            // A repeated key overwrites the earlier value, though both were charged.
            if (build) out[std::move(*key)] = std::move(*value);
        }
        return out;
    }
    auto value = scalar(*o);
    if (!value || !budget.spend_scalar(*value)) return std::nullopt;
    // The measuring pass returns null for every leaf and builds nothing.
    if (!build) return nlohmann::json();
    return value;
}

std::optional<nlohmann::json> BinaryPlist::to_json(ConversionBudget& budget) const {
    // Measured first: a few hundred bytes that stand for more than the limit are refused without building a
    // million values on the way. The build spends the same again, so the deadline still holds.
    ConversionBudget measure = budget;
    // A failed measure spends nothing from the caller's budget.
    if (!convert(top_, 0, measure, false)) return std::nullopt;
    return convert(top_, 0, budget, true);
}

bool BinaryPlist::same_key(const Object& o, std::string_view key, std::u16string_view key16,
                           std::size_t& compared) const {
    // Units looked at, the first difference included; a length that cannot match costs nothing.
    compared = 0;
    // An ASCII key's stored bytes are compared with the UTF-8 bytes of key directly.
    if (o.type == kAscii) {
        if (o.count != key.size()) return false;
        for (; compared < key.size(); ++compared) {
            if (data_[o.body + compared] != key[compared]) {
                ++compared;
                return false;
            }
        }
        return true;
    }
    if (o.count != key16.size()) return false;
    for (; compared < key16.size(); ++compared) {
        if (*read_uint(o.body + 2 * compared, 2) != key16[compared]) {
            ++compared;
            return false;
        }
    }
    return true;
}

std::optional<std::uint64_t> BinaryPlist::find_top_level(std::string_view key, ConversionBudget& budget) const {
    auto top = object(top_);
    if (!top || top->type != kDict) return std::nullopt;
    // The key as UTF-16 too, so a stored key is compared unit by unit and never decoded: a long key that many
    // entries share costs no more than the key looked for.
    std::u16string key16;
    // Invalid UTF-8 or a NUL in key ends the lookup with no result.
    for (std::size_t i = 0; i < key.size();) {
        char32_t c = 0;
        const std::size_t n = formats::utf8_decode(key, i, c);
        if (n == 0 || c == 0) return std::nullopt;
        if (c >= 0x10000) {
            // Code points above the BMP become a surrogate pair: 0x1F600 gives D83D, DE00.
            key16 += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            key16 += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            key16 += static_cast<char16_t>(c);
        }
        i += n;
    }
    std::optional<std::uint64_t> found;
    for (std::size_t i = 0; i < top->count; ++i) {
        auto key_ref = ref(*top, i);
        auto key_object = key_ref ? object(*key_ref) : std::nullopt;
        // A non-string key ends the lookup instead of being skipped.
        if (!key_object || (key_object->type != kAscii && key_object->type != kUtf16)) return std::nullopt;
        std::size_t compared = 0;
        const bool same = same_key(*key_object, key, key16, compared);
        // Each entry costs one plus the units compared, so many long matching-length keys still
        // exhaust the budget.
        if (!budget.spend(1 + compared)) return std::nullopt;
        if (same) found = ref(*top, top->count + i);  // the last of repeated keys wins
    }
    return found;
}

std::optional<nlohmann::json> BinaryPlist::top_level_scalar(std::string_view key, ConversionBudget& budget) const {
    auto index = find_top_level(key, budget);
    auto o = index ? object(*index) : std::nullopt;
    if (!o) return std::nullopt;
    // An array or dictionary value has no scalar form, so it yields none, as does a missing key.
    auto value = scalar(*o);
    if (!value || !budget.spend_scalar(*value)) return std::nullopt;
    return value;
}

}  // namespace norvex::discovery
