// libFuzzer target: the strict JSON reader agrees with nlohmann's parser on every text both accept,
// and every accepted document survives a YAML write and read.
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
    const auto lenient = read_json(text, JsonSyntax::Json, DuplicateKeys::LastWins);
    const auto strict = read_unique_json(text);
    if (strict)
        check(norvex::fuzz::unmetered([&] { return lenient.has_value() && *lenient == *strict; }),
              "unique read differs from plain read");
    if (lenient) {
        const norvex::fuzz::Unmetered pause;
        const auto reference = nlohmann::json::parse(text, nullptr, false);
        check(!reference.is_discarded(), "accepted what nlohmann refuses");
        check(reference == *lenient, "value differs from nlohmann's");
    }
    if (strict) check_yaml_round_trip(*strict);
    return 0;
}
