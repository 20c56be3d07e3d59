// libFuzzer target: XML property lists through libplist, the whole conversion to JSON and the single-field
// read: nothing reaches one of libplist's asserts, and the results keep their limits and agree.
// fuzz-sources: src/discovery/binary_plist.cpp src/discovery/plist_bytes.cpp
// fuzz-pkg: libplist-2.0
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plist_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const norvex::fuzz::CpuBound cpu_bound(data, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (bytes.starts_with("bplist00")) return 0;  // the binary target's
    norvex::fuzz::check_plist(bytes);
    return 0;
}
