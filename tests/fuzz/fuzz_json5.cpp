// libFuzzer target: JSON5 reading never crashes, and what it accepts survives a YAML write and read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/unique.hpp"
#include "fuzz_check.hpp"

using namespace norvex::formats;
using norvex::fuzz::check;
using norvex::fuzz::check_yaml_round_trip;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const norvex::fuzz::CpuBound cpu_bound(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = read_unique_json5(text);
    if (!value) return 0;
    check_yaml_round_trip(*value);
    return 0;
}
