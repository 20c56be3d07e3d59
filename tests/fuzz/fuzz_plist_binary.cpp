// libFuzzer target: binary property lists ("bplist00"), the whole conversion to JSON and the single-field
// read, within their output limits, their time and the agreement between the two.
// fuzz-sources: src/discovery/binary_plist.cpp src/discovery/plist_bytes.cpp
// fuzz-pkg: libplist-2.0
#include <cstddef>
#include <cstdint>
#include <string>

#include "plist_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const norvex::fuzz::CpuBound cpu_bound(data, size);
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // Every input is read as a binary list, so mutations of the header are not wasted on the XML path.
    if (!bytes.starts_with("bplist00")) bytes.insert(0, "bplist00");
    norvex::fuzz::check_plist(bytes);
    return 0;
}
