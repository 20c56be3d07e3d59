#pragma once
// Fixtures of the launch tests: a safe private tree with HOME, Applications folders and a data folder; a
// real database; recording stand-ins for the system programs; integrations applied as the connection would.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/client_adapter.hpp"
#include "adapters/provider_config_adapters.hpp"
#include "database/client_dao.hpp"
#include "database/database.hpp"
#include "integration/integration.hpp"
#include "runtime/desktop.hpp"
#include "unit/discovery/fixture.hpp"
#include "config/config_backup.hpp"
#include "config/config_paths.hpp"

namespace norvex::launches::testing {

namespace fs = std::filesystem;
using norvex::testing::make_bundle;
using norvex::testing::plist_string;
using norvex::testing::read_file;
using norvex::testing::SafeDir;
using norvex::testing::write_file;
using norvex::testing::write_script;
using norvex::testing::xml_plist;

// A program stand-in that records each call's arguments (one line per call, each argument ended by \x1f)
// and its environment, then exits as told: at once (`make`), or once the test releases it (`blocking`).
struct StandIn {
    fs::path program;
    fs::path log;
    fs::path released;  // `blocking` only: the file whose presence lets it exit

    static StandIn make(const fs::path& dir, const std::string& name, int status = 0) {
        StandIn s{dir / name, dir / (name + ".log"), {}};
        write_script(s.program, record(s) + "exit " + std::to_string(status));
        return s;
    }
    // Records its call, then waits until `release()` (or until its folder is removed with the test's tree)
    // before it exits with `status`: on a loaded machine it neither ends before a short limit nor needs one
    // to start in time. A time-out kills it with its process group.
    static StandIn blocking(const fs::path& dir, const std::string& name, int status = 0) {
        StandIn s{dir / name, dir / (name + ".log"), dir / (name + ".released")};
        write_script(s.program, record(s) + "while [ ! -e " + runtime::shell_quote(s.released.string()) + " ] && [ -d " +
                                    runtime::shell_quote(dir.string()) + " ]; do /bin/sleep 0.05; done\nexit " +
                                    std::to_string(status));
        return s;
    }
    void release() const { write_file(released, ""); }

    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        std::istringstream in(read_file(log));
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> args;
            std::string arg;
            for (char c : line) {
                if (c == '\x1f') {
                    args.push_back(arg);
                    arg.clear();
                } else {
                    arg += c;
                }
            }
            out.push_back(args);
        }
        return out;
    }
    std::string env() const { return read_file(log.string() + ".env"); }

private:
    static std::string record(const StandIn& s) {
        return "{ for a in \"$@\"; do printf '%s\\037' \"$a\"; done; printf '\\n'; } >> " + runtime::shell_quote(s.log.string()) +
               "\n/usr/bin/env > " + runtime::shell_quote(s.log.string() + ".env") + "\n";
    }
};

inline std::string bundle_plist(const std::string& id, const std::string& executable, const std::string& version) {
    return xml_plist(plist_string("CFBundleIdentifier", id) + plist_string("CFBundleExecutable", executable) +
                     plist_string("CFBundleName", executable) +
                     (version.empty() ? "" : plist_string("CFBundleShortVersionString", version)));
}

class LaunchTest : public ::testing::Test {
protected:
    SafeDir root;
    HostFacts host = norvex::testing::fixture_host(root.path());
    fs::path home = root / "home";
    fs::path programs = root / "programs";
    std::shared_ptr<SharedDatabase> db;
    // Stand-ins that answer get all the time a loaded machine needs, the terminal's settle time included (a
    // terminal stand-in that exits is waited for); time-out tests shorten one limit against a blocking stand-in.
    runtime::DesktopLimits limits{std::chrono::seconds(60), std::chrono::seconds(60), std::chrono::seconds(60),
                                  std::chrono::seconds(60), std::chrono::seconds(60)};

    void SetUp() override {
        fs::create_directories(programs);
        host.env.vars["XDG_DATA_HOME"] = (root / "data").string();
        host.self_executable = root / "bin" / "norvex";
        auto opened = Database::open(root / "database.db");
        ASSERT_TRUE(opened) << opened.error().display();
        db = std::make_shared<SharedDatabase>(std::move(*opened));
    }

    StandIn stand_in(const std::string& name, int status = 0) { return StandIn::make(programs, name, status); }
    StandIn blocking_stand_in(const std::string& name, int status = 0) { return StandIn::blocking(programs, name, status); }

    Client add_client(const std::string& type, const std::optional<std::string>& version = std::nullopt) {
        auto guard = db->lock();
        auto path = config_file::expected_config_path(host.env, type);
        EXPECT_TRUE(path);
        auto saved = ClientDao(*guard).save_detection(type, type, true, version, path ? std::optional(path->string()) : std::nullopt,
                                                      [] { return int64_t{1'700'000'000}; });
        EXPECT_TRUE(saved);
        auto row = ClientDao(*guard).find_by_type(type);
        EXPECT_TRUE(row);
        return *row;
    }

    fs::path backup_root() const { return *config_file::backup_root(app_data_dir(host.env)); }

    // Connects `client` for `owner` over the first `scope` files of its set, as the connection command would.
    void connect(const Client& client, const std::string& owner, std::size_t scope, const std::string& base_url,
                 const std::string& protocol, const std::optional<std::string>& version = std::nullopt) {
        auto paths = *config_file::client_config_paths(host.env, client);
        paths.resize(std::min(paths.size(), scope));
        Provider provider;
        provider.id = "desktop";
        provider.name = "Norvex";
        provider.base_url = base_url;
        provider.protocol = protocol;
        provider.api_key = "sk-test-0123456789abcdef";
        provider.is_active = true;
        Model model;
        model.id = "norvex-m";
        model.name = "norvex-m";
        model.provider_id = "desktop";
        model.is_active = true;
        adapters::CurrentTexts current;
        for (const auto& p : paths) current.push_back(*config_file::read_optional(p));
        const std::string api = host.service.api.empty() ? std::string(adapters::SERVICE_API_ORIGIN) : host.service.api;
        auto texts = adapters::render_models(client.client_type, version, current, provider, {model}, api);
        ASSERT_TRUE(texts) << texts.error();
        std::vector<config_file::WriteEntry> changes;
        for (std::size_t i = 0; i < paths.size(); ++i) changes.push_back({paths[i], current[i], (*texts)[i]});
        auto applied = integration::apply_owned_with_reconnect(host.env, backup_root(), client, changes, owner, false);
        ASSERT_TRUE(applied) << applied.error();
    }
};

}  // namespace norvex::launches::testing
