// libFuzzer target: a successful merge reads back with the updated values, and keeps every other
// key's value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/dotenv.hpp"
#include "fuzz_check.hpp"

using namespace norvex::formats;
using norvex::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const norvex::fuzz::CpuBound cpu_bound(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto before = dotenv_values(text);
    const auto merged = merge_env(text, {{"GEMINI_API_KEY", "sk-1 #x"}, {"GEMINI_MODEL", "m\"2"}});
    if (!merged) return 0;
    // Merging keeps lines it does not interpret; only a text that read before must read after.
    if (!before) return 0;
    const auto after = dotenv_values(*merged);
    check(after.has_value(), "merged text does not read");
    const norvex::fuzz::Unmetered pause;
    check(after->at("GEMINI_API_KEY") == "sk-1 #x" && after->at("GEMINI_MODEL") == "m\"2", "updates lost");
    for (const auto& [key, value] : *before)
        if (key != "GEMINI_API_KEY" && key != "GEMINI_MODEL") check(after->at(key) == value, "other key changed");
    return 0;
}
