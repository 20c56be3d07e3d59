// libFuzzer target: cleaning keeps the length, and a successful edit puts the value at its path while
// every other top-level member keeps its value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/jsonc.hpp"
#include "fuzz_check.hpp"

using namespace norvex::formats;
using norvex::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const norvex::fuzz::CpuBound cpu_bound(data, size);
    if (size < 1) return 0;
    // First byte picks the key path; the rest is the document.
    const unsigned selector = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    for (const bool commas : {false, true}) {
        const auto cleaned = clean_jsonc_options(text, commas);
        if (cleaned) check(cleaned->size() == text.size(), "cleaning changed the length");
    }
    const auto before = parse_jsonc(text);
    const std::vector<std::string> names = {"model", "a", "providers", ""};
    std::vector<std::string> path = {names[selector % 4]};
    if (selector & 4) path.push_back(names[(selector >> 3) % 4]);
    const nlohmann::json value = {{"k", "v"}, {"n", 1}};
    const auto edited = set_jsonc(text, path, value);
    if (!edited) return 0;
    check(before.has_value() && before->is_object(), "edited a text that does not read as an object");
    const auto after = parse_jsonc(*edited);
    check(after.has_value(), "edit result does not read");
    const norvex::fuzz::Unmetered pause;
    const nlohmann::json* at = &*after;
    for (const auto& name : path) at = &at->at(name);
    check(*at == value, "value not at its path");
    for (const auto& [key, member] : before->items())
        if (key != path.front()) check(after->at(key) == member, "another member changed");
    return 0;
}
