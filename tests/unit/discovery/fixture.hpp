#pragma once
// Fixtures of the discovery tests: a private folder on a chain that neither group nor others can write
// (support/safe_dir.hpp, so the safe tool lookup keeps it), fake executables, application bundles and host facts.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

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
