// libFuzzer target: a successful write reads back through env_value, and every other line stays.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/hermes_dotenv.hpp"
#include "fuzz_check.hpp"

using namespace norvex::formats;
using norvex::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const norvex::fuzz::CpuBound cpu_bound(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto before = env_lines(text);
    const auto written = env_write(text, "NORVEX_HERMES_X_API_KEY", "sk-abc#1");
    if (!written) return 0;
    check(before.has_value(), "wrote a text whose lines were refused");
    const auto value = env_value(*written, "NORVEX_HERMES_X_API_KEY");
    check(value.has_value() && *value == "sk-abc#1", "written value does not read back");
    const auto after = env_lines(*written);
    check(after.has_value(), "written text does not split");
    const norvex::fuzz::Unmetered pause;
    std::size_t kept = 0;
    for (const auto& line : *before)
        if (!line.key || *line.key != "NORVEX_HERMES_X_API_KEY") {
            // A carriage return ending the last line turns into a CRLF line ending, nothing more.
            std::string_view was = line.text;
            if (!was.empty() && was.back() == '\r') was.remove_suffix(1);
            check(kept < after->size() && (*after)[kept].text == was, "another line changed");
            ++kept;
        }
    check(kept + 1 == after->size(), "line count changed");
    return 0;
}
