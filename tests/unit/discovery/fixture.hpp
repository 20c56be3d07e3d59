#pragma once
// Fixtures of the discovery tests: a private folder on a chain that neither group nor others can write
// (support/safe_dir.hpp, so the safe tool lookup keeps it), fake executables, application bundles and host facts.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host.hpp"
#include "support/safe_dir.hpp"

namespace norvex::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    fs::permissions(path, mode, fs::perm_options::replace);
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A shell script with mode 0755.
inline fs::path write_script(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n", fs::perms(0755));
    return path;
}

// A fake command-line client answering `--version` with `output` and `status`.
inline fs::path fake_cli(const fs::path& path, const std::string& output, int status = 0) {
    return write_script(path, "printf '%s' '" + output + "'\nexit " + std::to_string(status));
}

inline std::string xml_plist(const std::string& dict_body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>" +
           dict_body + "</dict></plist>\n";
}

inline std::string plist_string(const std::string& key, const std::string& value) {
    return "<key>" + key + "</key><string>" + value + "</string>";
}

// ---- binary property lists, built object by object ----

inline void append_be(std::string& out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// An object marker with its count: in the marker below 15, else as a following 4-byte integer.
inline std::string bp_marker(unsigned type, std::size_t count) {
    std::string out;
    if (count < 15) {
        out += static_cast<char>((type << 4) | count);
    } else {
        out += static_cast<char>((type << 4) | 0x0F);
        out += '\x12';
        append_be(out, count, 4);
    }
    return out;
}
inline std::string bp_ascii(const std::string& text) { return bp_marker(0x5, text.size()) + text; }
inline std::string bp_utf16(const std::u16string& text) {
    std::string out = bp_marker(0x6, text.size());
    for (char16_t unit : text) append_be(out, unit, 2);
    return out;
}
inline std::string bp_int(std::uint8_t value) { return std::string("\x10") + static_cast<char>(value); }
// References are two bytes wide.
inline std::string bp_array(const std::vector<std::uint16_t>& refs) {
    std::string out = bp_marker(0xA, refs.size());
    for (auto r : refs) append_be(out, r, 2);
    return out;
}
inline std::string bp_dict(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& entries) {
    std::string out = bp_marker(0xD, entries.size());
    for (const auto& e : entries) append_be(out, e.first, 2);
    for (const auto& e : entries) append_be(out, e.second, 2);
    return out;
}
// The whole file, the last object on top.
inline std::string binary_plist(const std::vector<std::string>& objects) {
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(out.size());
        out += o;
    }
    const std::uint64_t table = out.size();
    for (auto offset : offsets) append_be(out, offset, 4);
    out += std::string(6, '\0');
    out += '\x04';  // offset width
    out += '\x02';  // reference width
    append_be(out, objects.size(), 8);
    append_be(out, objects.size() - 1, 8);
    append_be(out, table, 8);
    return out;
}

// An Info.plist of a few hundred bytes whose `Nested` value, written out, would hold 2^depth arrays: each
// level is an array holding the level below twice.
inline std::string shared_reference_plist(const std::string& bundle_id, int depth) {
    std::vector<std::string> objects{bp_ascii("CFBundleIdentifier"), bp_ascii(bundle_id), bp_ascii("Nested"),
                                     bp_array({})};
    for (int level = 0; level < depth; ++level) {
        const auto below = static_cast<std::uint16_t>(objects.size() - 1);
        objects.push_back(bp_array({below, below}));
    }
    objects.push_back(bp_dict({{0, 1}, {2, static_cast<std::uint16_t>(objects.size() - 1)}}));
    return binary_plist(objects);
}

// An application bundle `<folder>/<name>` with an Info.plist and, when given, its main executable.
inline fs::path make_bundle(const fs::path& folder, const std::string& name, const std::string& info_plist,
                            const std::string& executable = {}) {
    const fs::path bundle = folder / name;
    write_file(bundle / "Contents" / "Info.plist", info_plist);
    if (!executable.empty()) write_script(bundle / "Contents" / "MacOS" / executable, "exit 0");
    return bundle;
}

// Host facts over a fixture tree: HOME and the system Applications folder inside `root`, PATH empty,
// Linux sources for platform facts. The time limits only catch a hang: a stand-in that does answer may be slow
// on a loaded machine, and the tests of a time-out set their own short one.
inline HostFacts fixture_host(const fs::path& root) {
    HostFacts host;
    fs::create_directories(root / "home");
    fs::create_directories(root / "system");
    host.env.vars = {{"HOME", (root / "home").string()}, {"PATH", ""}, {"LANG", "C"}};
    host.system_applications = root / "system" / "Applications";
    host.fact_source = HostFacts::FactSource::LinuxNative;
    host.capture_timeout = std::chrono::seconds(60);
    host.version_probe_timeout = std::chrono::seconds(60);
    host.now_unix = [] { return int64_t{1'700'000'000}; };
    return host;
}

}  // namespace norvex::testing
