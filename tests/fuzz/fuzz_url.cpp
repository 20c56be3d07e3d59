// libFuzzer target: parsing never crashes, and a parsed URL's serialisation parses to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/url.hpp"
#include "fuzz_check.hpp"

using namespace norvex::formats;
using norvex::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const norvex::fuzz::CpuBound cpu_bound(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto url = parse_url(text);
    if (!url) return 0;
    const auto again = parse_url(url->href());
    check(again.has_value(), "serialisation does not parse");
    check(again->href() == url->href(), "serialisation is not stable");
    // Relative resolution against the parsed URL must not crash either.
    (void)parse_url("../x?y#z", &*url);
    return 0;
}
