// libFuzzer target: JSON5 reading never crashes, and what it accepts survives a YAML write and read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "formats/unique.hpp"
#include "formats/yaml_writer.hpp"
#include "fuzz_check.hpp"

using namespace norvex::formats;
using norvex::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = read_unique_json5(text);
    if (!value) return 0;
    const auto yaml = write_yaml(*value);
    check(yaml.has_value(), "YAML writer refused a read document");
    const auto back = read_unique_yaml(*yaml);
    check(back.has_value() && *back == *value, "YAML round trip changed the value");
    return 0;
}
