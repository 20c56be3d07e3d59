#pragma once
// Fixtures of the install and update tests: a safe HOME with the fake `node` and `npm` of tests/fakes on
// the safe search path, their behaviour written to $HOME/fake-*.conf.
#include <filesystem>
#include <string>

#include "unit/discovery/fixture.hpp"

namespace norvex::testing {

class InstallHome {
public:
    InstallHome() : host_(fixture_host(dir_.path())) {
        home_ = dir_ / "home";
        bin_ = home_ / ".local/bin";
        fs::create_directories(bin_);
        host_.proc_root = dir_ / "proc";
        fs::create_directories(host_.proc_root);
    }

    // Copies the fake node and npm onto the safe search path.
    void install_fakes() {
        for (const char* name : {"node", "npm"}) {
            const fs::path from = fs::path(NORVEX_SOURCE_DIR) / "tests/fakes" / (std::string("fake_") + name + ".sh");
            write_file(bin_ / name, read_file(from), fs::perms(0755));
        }
    }
    void node_conf(const std::string& text) { write_file(home_ / "fake-node.conf", text); }
    void npm_conf(const std::string& text) { write_file(home_ / "fake-npm.conf", text); }

    HostFacts& host() { return host_; }
    const fs::path& home() const { return home_; }
    const fs::path& bin() const { return bin_; }
    fs::path prefix() const { return home_ / ".local/share/norvex/tools"; }
    fs::path root() const { return dir_.path(); }

private:
    SafeDir dir_;
    HostFacts host_;
    fs::path home_, bin_;
};

}  // namespace norvex::testing
