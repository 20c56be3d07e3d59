#pragma once
// A signed-in (or not) user against the fake service over TLS, a fixture home with fake `claude`, `codex` and
// other CLIs on the safe search path, a real database in the data folder and a scan of every answer for keys.
#include <gtest/gtest.h>

#include <atomic>

#include "account/desktop_connect.hpp"
#include "discovery/client.hpp"
#include "integration/integration_commands.hpp"
#include "support/fake_service.hpp"
#include "unit/discovery/fixture.hpp"

namespace norvex::account::testing {

namespace fs = std::filesystem;
using nlohmann::json;
using norvex::testing::read_file;
using norvex::testing::write_file;
using norvex::testing::write_script;

// A stand-in OpenCode server that records how it was stopped.
struct RecordingServer : opencode::ServerProcess {
    std::shared_ptr<std::atomic<int>> closed = std::make_shared<std::atomic<int>>(0);
    void close_stdin() override { ++*closed; }
    bool wait_for(std::chrono::milliseconds) override { return true; }
    void kill_and_wait() override {}
};

// Runs `hook` right after the `nth` rename onto a file named `name`.
struct AfterRename : config_file::FileOps {
    std::string name;
    int nth = 1;
    std::function<void()> hook;
    int seen = 0;

    std::error_code rename(int dirfd, const std::string& from, const std::string& to) override {
        auto ec = FileOps::rename(dirfd, from, to);
        if (fs::path(to).filename() == name && ++seen == nth && hook) hook();
        return ec;
    }
};

class ConnectTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fake = new norvex::testing::FakeService(); }
    static void TearDownTestSuite() {
        delete fake;
        fake = nullptr;
    }

    void SetUp() override {
        fake->reset();
        fake->set_state({{"users",
                          {{"alice", {{"password", kPassword}, {"id", "user-1"}, {"twoFactor", false}}},
                           {"bob", {{"password", kPassword}, {"id", "user-2"}, {"twoFactor", false}}}}},
                         {"tokens", json::object()},
                         {"defaultUser", "user-1"}});
        host = norvex::testing::fixture_host(root.path());
        home = root / "home";
        data_dir = home / ".local/share/norvex";
        fs::create_directories(data_dir);
        auto opened = Database::open(data_dir / "database.db");
        ASSERT_TRUE(opened) << opened.error().display();
        db.emplace(std::move(*opened));
        store = std::make_shared<keychain::MemoryStore>();
    }
    void TearDown() override { scan_for_keys(); }

    Context account() {
        Context c;
        c.service.site = fake->origin();
        c.service.extra_ca_pem = fake->ca_pem();
        // The fake answers (one test holds an answer back until it releases it); a loaded machine may be slow.
        c.service.connect_timeout = std::chrono::milliseconds(60'000);
        c.service.total_timeout = std::chrono::milliseconds(60'000);
        c.keychain = store;
        c.open_browser = [](const std::string&) { return false; };
        c.state = &sign_in;
        c.sidecar = &sidecar;
        return c;
    }

    // Password sign-in through the fake; the owner id the interface would hold.
    std::string sign_in_as(const std::string& user = "alice") {
        auto c = account();
        auto signed_in = desktop_login_password(c, user, kPassword, std::nullopt);
        EXPECT_TRUE(signed_in) << (signed_in ? "" : signed_in.error());
        auto owner = local_owner(c);
        return owner && *owner ? **owner : std::string();
    }

    // A fake CLI on the safe search path; every run is noted in `runs`.
    void install_cli(const std::string& name, const std::string& version) {
        write_script(home / ".local/bin" / name,
                     "echo " + name + " >> '" + (root / "runs").string() + "'\nprintf '%s' '" + version + "'");
    }
    std::string runs() { return fs::exists(root / "runs") ? read_file(root / "runs") : std::string(); }

    // The detected row of a type, as `detect_client` records it.
    Client detect(const std::string& type) {
        auto row = discovery::detect_client(*db, host, type);
        EXPECT_TRUE(row) << (row ? "" : row.error());
        return row ? *row : Client{};
    }

    ConnectRequest request(const Client& row, const std::string& owner, std::string protocol,
                           std::vector<std::string> models = {"m1", "m2"}) {
        ConnectRequest r;
        r.client_id = row.id;
        r.model_id = models.empty() ? "m1" : models.front();
        r.model_ids = std::move(models);
        r.protocol = std::move(protocol);
        r.owner = owner;
        return r;
    }

    CommandResult connect(const ConnectRequest& r, const config_file::ConfigIo& io = config_file::ConfigIo::system()) {
        auto c = account();
        ConnectContext ctx{c, *db, host, std::string(kApiOrigin), data_dir, io};
        auto result = desktop_connect(ctx, r);
        answers.push_back(result ? result->dump() : result.error());
        return result;
    }

    // The grant the service would give, with the base URL of the protocol.
    json grant(const std::string& type, const std::string& protocol, std::vector<std::string> models = {"m1", "m2"}) {
        return {{"baseUrl", protocol == "openai" ? std::string(kApiOrigin) + "/v1" : std::string(kApiOrigin)},
                {"apiKey", "key_" + std::string(24, 'k') + type},
                {"modelId", models.front()},
                {"modelIds", models},
                {"clientType", type}};
    }
    void next_grant(const json& reply, int status = 200) {
        fake->inject("/api/desktop/integration", json::array({{{"status", status}, {"json", reply}}}));
    }

    integration::CommandContext integration_context() {
        integration::CommandContext ctx{host.env, data_dir, config_file::ConfigIo::system()};
        ctx.owners.verify_local_owner = [this](std::string_view owner) {
            auto c = account();
            return verify_local_owner(c, owner);
        };
        ctx.owners.current_owner = [this] {
            auto c = account();
            return current_owner(c);
        };
        ctx.sidecar = &sidecar;
        return ctx;
    }
    Json state_of(const Client& row, std::optional<std::string> owner) {
        auto state = integration::get_client_integration_state(*db, integration_context(), row.id, owner);
        answers.push_back(state ? state->dump() : state.error());
        return state ? *state : Json(state.error());
    }

    json requests_to(std::string_view path) {
        json out = json::array();
        for (const auto& entry : fake->log())
            if (entry["path"].get<std::string>() == path) out.push_back(entry);
        return out;
    }

    // Client keys, access tokens and the password never reach an answer.
    void scan_for_keys() {
        for (const auto& answer : answers) {
            EXPECT_EQ(answer.find("key_"), std::string::npos) << answer;
            EXPECT_EQ(answer.find("tok_"), std::string::npos) << answer;
            EXPECT_EQ(answer.find(kPassword), std::string::npos) << answer;
        }
    }

    static constexpr const char* kPassword = "correct horse battery";
    static constexpr std::string_view kApiOrigin = "https://127.0.0.1";
    static inline norvex::testing::FakeService* fake = nullptr;

    norvex::testing::SafeDir root;
    HostFacts host;
    fs::path home, data_dir;
    std::optional<SharedDatabase> db;
    std::shared_ptr<keychain::MemoryStore> store;
    SignInState sign_in;
    opencode::SidecarSlot sidecar;
    std::vector<std::string> answers;
};

}  // namespace norvex::account::testing
