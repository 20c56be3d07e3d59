// Every way `desktop_connect` refuses, with the texts the user sees; a refusal leaves no file, backup, record
// or row changed.
#include "integration/integration.hpp"
#include "unit/connect/connect_fixture.hpp"

namespace norvex::account::testing {
namespace {

// The user's own settings, written before every case; expect_untouched compares the file with this
// text byte for byte, so any rewrite of the file fails the check, even one that keeps the same
// meaning.
const std::string kSettings = "{\"theme\": \"dark\"}\n";

// Each installed CLI has a role: claude passes every check, kimi at 1.9.0 fails its 2.x gate, and
// copilot is installed but not adapted. gemini has no CLI, so its row exists but is not installed,
// which gives each local refusal a client to trigger it.
class Refusals : public ConnectTest {
protected:
    void SetUp() override {
        ConnectTest::SetUp();
        install_cli("claude", "2.1.0");
        install_cli("kimi", "1.9.0");
        install_cli("copilot", "1.0.0");
        write_file(home / ".claude/settings.json", kSettings);
        owner = sign_in_as("alice");
        claude = detect("claude-code");
        kimi = detect("kimi-cli");
        copilot = detect("copilot-cli");
        gemini = detect("gemini-cli");  // no CLI: recorded as not installed
        // Clears what the fake service logged during sign-in and detection, and the process record
        // that runs() reads, so the counts checked later cover only the connect call.
        fake->reset();
        fs::remove(root / "runs");
    }

    // Nothing written anywhere: the user's file, the backups folder, the row.
    void expect_untouched() {
        // A refusal must come before any backup or write, so the user's file is unchanged and no
        // backups folder exists yet.
        EXPECT_EQ(read_file(home / ".claude/settings.json"), kSettings);
        EXPECT_FALSE(fs::exists(data_dir / "backups"));
        // Some cases delete the row, so last_sync is checked only when the row is still there; an
        // unset last_sync means no sync was recorded.
        auto row = ClientDao(*db->lock()).find_by_id(claude.id);
        if (row) EXPECT_FALSE(row->last_sync);
    }

    // Replaces the claude CLI by one that changes the database while it is probed.
    void probe_runs_sql(const std::string& sql) {
        // The script runs sqlite3 on the live database file and then prints 2.1.0, so the version
        // check still passes while the row has changed between the first read and the connection's
        // later recheck. The SQL is placed inside double quotes, so it must not contain any
        // itself.
        write_script(home / ".local/bin/claude",
                     "sqlite3 '" + (data_dir / "database.db").string() + "' \"" + sql + "\"\nprintf '2.1.0'");
    }

    // Taken from the last sign-in; the table test signs in again after each case and replaces it.
    std::string owner;
    Client claude, kimi, copilot, gemini;
};

// Each case starts from a valid anthropic request for claude, changes one thing, and expects one
// exact refusal text and an exact number of service requests.
TEST_F(Refusals, Table) {
    // One text covers every grant whose shape breaks the expected contract: base URL, key length,
    // or model.
    const std::string contract = "Norvex 返回的数据不符合安全契约。";
    struct Case {
        const char* name;
        std::function<void(ConnectRequest&)> prepare;
        std::string refusal;
        std::size_t service_requests;  // requests of any kind the service received
    };
    // Builds a prepare step that leaves the request alone, alters a valid claude-code grant
    // through change, and queues it as the service's next reply, so only the reply's content
    // causes the refusal.
    auto grant_reply = [&](std::function<void(json&)> change) {
        return [this, change](ConnectRequest&) {
            json g = grant("claude-code", "anthropic");
            change(g);
            next_grant(g);
        };
    };
    // service_requests shows how far connect got. With 0 the refusal came from local checks alone.
    // With 1 it came after a single exchange, as in the probe-time row changes and the session
    // checks. With 2 it came after a grant was asked for.
    const Case cases[] = {
        {"duplicate model ids", [](auto& r) { r.model_ids = {"m1", "m1"}; }, "无效模型或协议。", 0},
        {"model id not offered", [](auto& r) { r.model_ids = {"m2"}; }, "无效模型或协议。", 0},
        {"protocol in capitals", [](auto& r) { r.protocol = "Anthropic"; }, "无效模型或协议。", 0},
        {"another owner", [](auto& r) { r.owner = "someone-else"; }, "DESKTOP_AUTH_REQUIRED", 0},
        {"empty owner", [](auto& r) { r.owner.clear(); }, "DESKTOP_AUTH_REQUIRED", 0},
        {"signed out", [this](auto&) { store = std::make_shared<keychain::MemoryStore>(); }, "DESKTOP_AUTH_REQUIRED", 0},
        {"damaged session", [this](auto&) { store->put(std::string(kKeychainService), keychain_account(fake->origin() + "/"), "{"); },
         "本地账号凭据损坏，请重新登录。", 0},
        {"unknown client", [](auto& r) { r.client_id = "no-such-client"; }, "客户端不存在，请重新检测。", 0},
        {"retired OpenCode Desktop connection", [](auto& r) { r.open_code_desktop = true; },
         "旧版 OpenCode Desktop 共享接入已停用，请重新检测后选择桌面版接入。", 0},
        {"not installed", [this](auto& r) { r.client_id = gemini.id; r.protocol = "gemini"; },
         "客户端未安装，请重新检测。", 0},
        {"version gate", [this](auto& r) { r.client_id = kimi.id; }, "Kimi 自动接入仅支持 Kimi Code CLI 2.x。", 0},
        {"row deleted while probing", [this](auto&) { probe_runs_sql("DELETE FROM clients WHERE id='" + claude.id + "'"); },
         "客户端不存在，请重新检测。", 1},
        {"row retyped while probing",
         [this](auto&) { probe_runs_sql("UPDATE clients SET type='codex' WHERE id='" + claude.id + "'"); },
         "客户端已变化，请重新检测。", 1},
        {"protocol the client does not speak", [](auto& r) { r.protocol = "openai"; }, "所选协议不兼容。", 1},
        {"client not adapted", [this](auto& r) { r.client_id = copilot.id; }, "此应用尚未适配接入。", 1},
        {"session no longer valid at the service", [this](auto&) { fake->set_state({{"tokens", json::object()}}); },
         "DESKTOP_AUTH_REQUIRED", 1},
        {"account of another user",
         [this](auto&) {
             json tokens = fake->state()["tokens"];
             for (auto& [token, user] : tokens.items()) user = "user-2";
             fake->set_state({{"tokens", tokens}});
         },
         "DESKTOP_AUTH_REQUIRED", 1},
        {"model forbidden", [this](auto&) { next_grant({{"error", "model_forbidden"}}, 403); }, "DESKTOP_MODEL_FORBIDDEN", 2},
        {"key not issued",
         [this](auto&) { next_grant({{"error", "desktop_token_unavailable"}, {"diagnostic", "verify"}}, 502); },
         "Norvex 服务端接入失败（DT05：回读校验客户端 Key）。未返回有效接入凭据，本次未写入应用配置。", 2},
        {"grant for the OpenAI base URL", grant_reply([](json& g) { g["baseUrl"] = "https://127.0.0.1/v1"; }), contract, 2},
        {"grant with a short key", grant_reply([](json& g) { g["apiKey"] = "short-key-15byt"; }), contract, 2},
        {"grant for another model", grant_reply([](json& g) { g["modelId"] = "m2"; }), contract, 2},
        {"grant without client type", grant_reply([](json& g) { g.erase("clientType"); }),
         "官网尚未确认按应用复用 Key，未修改配置。请等待服务端更新后重试。", 2},
        {"grant with a list of its own", grant_reply([](json& g) { g["modelIds"] = {"m1", "m2", "m3"}; }),
         "官网尚未支持多模型授权或返回列表不一致，未修改应用配置。请先更新官网服务。", 2},
        {"grant with a list missing one", grant_reply([](json& g) { g["modelIds"] = {"m1"}; }),
         "官网尚未支持多模型授权或返回列表不一致，未修改应用配置。请先更新官网服务。", 2},
    };
    for (const auto& c : cases) {
        // Names the failing case in the test output, because every case runs inside one test.
        SCOPED_TRACE(c.name);
        fake->reset();
        fs::remove(root / "runs");
        auto r = request(claude, owner, "anthropic");
        c.prepare(r);
        auto result = connect(r);
        // The streamed text is evaluated only when the assertion fails, that is when connect
        // succeeded, so it shows the unexpected reply.
        ASSERT_FALSE(result) << result->dump();
        EXPECT_EQ(result.error(), c.refusal);
        EXPECT_EQ(fake->log().size(), c.service_requests);
        // Owner refusals decided locally must not run the client's CLI, so the process record
        // stays empty.
        if (c.service_requests == 0 && c.refusal == "DESKTOP_AUTH_REQUIRED")
            EXPECT_EQ(runs(), "") << "an owner refusal starts no process";
        expect_untouched();
        // Put back what a case took away.
        install_cli("claude", "2.1.0");
        // The probe-time cases delete or retype the row. Either leftover row is removed, matched
        // by type or by id, and claude is detected again because the new row's id may differ.
        auto row = ClientDao(*db->lock()).find_by_id(claude.id);
        if (!row || row->client_type != "claude-code") {
            (void)db->lock()->execute("DELETE FROM clients WHERE type='claude-code' OR id=?", {claude.id});
            claude = detect("claude-code");
        }
        // An empty keychain store and an empty token table drop the session, so the next case
        // starts from a fresh sign-in.
        store = std::make_shared<keychain::MemoryStore>();
        fake->set_state({{"tokens", json::object()}});
        owner = sign_in_as("alice");
    }
}

// After alice connected and logged out, bob is refused before any grant is requested, and the file
// keeps alice's connection. Logging out does not undo the integration it leaves behind.
TEST_F(Refusals, AnIntegrationOfAnotherAccountIsNotTakenOver) {
    next_grant(grant("claude-code", "anthropic"));
    ASSERT_TRUE(connect(request(claude, owner, "anthropic")));
    const std::string connected = read_file(home / ".claude/settings.json");
    auto c = account();
    ASSERT_TRUE(desktop_logout(c));
    const std::string bob = sign_in_as("bob");
    ASSERT_NE(bob, owner);
    fake->reset();
    EXPECT_EQ(connect(request(claude, bob, "anthropic")).error(), integration::OTHER_OWNER_TEXT);
    EXPECT_TRUE(requests_to("/api/desktop/integration").empty()) << "no key is asked for";
    EXPECT_EQ(read_file(home / ".claude/settings.json"), connected);
}

// The row disappears from the database file after the files were written: everything written is put back,
// the backup stays.
TEST_F(Refusals, RowGoneAtTheSyncRollsBackAndKeepsTheBackup) {
    // The hook uses its own SQLite connection, because db->lock() would queue behind the
    // connection, which holds the shared database for its whole run.
    AfterRename faults;
    faults.name = "settings.json";
    faults.hook = [&] {
        auto raw = sqlite::Connection::open(data_dir / "database.db", {});
        ASSERT_TRUE(raw);
        // value_or(-1) turns a failed statement into -1, so only a delete of exactly one row
        // passes.
        ASSERT_EQ((*raw)->execute("DELETE FROM clients WHERE id=?", {claude.id}).value_or(-1), 1);
    };
    next_grant(grant("claude-code", "anthropic"));
    // The fault-injecting ConfigIo runs the hook after settings.json is renamed into place, which
    // is after the file is written and before the sync.
    auto result = connect(request(claude, owner, "anthropic"), config_file::ConfigIo{&faults, {}});
    EXPECT_EQ(result.error(), kSyncRolledBack);
    EXPECT_EQ(faults.seen, 2) << "written once, put back once";
    EXPECT_EQ(read_file(home / ".claude/settings.json"), kSettings);
    // In this test the local store is the integration's folder and hides the fixture's keychain
    // store.
    const fs::path store = data_dir / "backups/integrations" / claude.id;
    auto record = integration::decode_record(read_file(store / "record.json"));
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->active) << "the record is back to the inactive first one";
    EXPECT_EQ(state_of(claude, owner), "客户端不存在，请重新检测。");
    ASSERT_TRUE(fs::exists(store / "recovery"));
    std::string backed_up;
    // Every recovery file is read, because the check needs only to find the user's "theme" key in
    // one of them.
    for (const auto& e : fs::directory_iterator(store / "recovery")) backed_up += read_file(e.path());
    EXPECT_NE(backed_up.find("theme"), std::string::npos) << "the backup of the user's file is kept";
}

TEST_F(Refusals, RowGoneAndRollbackBlockedSaysSo) {
    AfterRename faults;
    faults.name = "record.json";
    // nth is 2, so the fault fires at the second save of record.json, after the settings were
    // written and read back.
    faults.nth = 2;  // the record saved once the files are written and read back
    const fs::path settings = home / ".claude/settings.json";
    faults.hook = [&] {
        auto raw = sqlite::Connection::open(data_dir / "database.db", {});
        ASSERT_TRUE(raw);
        ASSERT_TRUE((*raw)->execute("DELETE FROM clients WHERE id=?", {claude.id}));
        // Someone edits the file the program just wrote: the rollback must not overwrite that.
        write_file(settings, "{\"edited\": true}\n");
    };
    next_grant(grant("claude-code", "anthropic"));
    auto result = connect(request(claude, owner, "anthropic"), config_file::ConfigIo{&faults, {}});
    // The rollback sees the file no longer holds what was written, so it leaves the user's edit in
    // place and reports that nothing was rolled back; the recovery backup is kept.
    EXPECT_EQ(result.error(), kSyncNotRolledBack);
    EXPECT_EQ(read_file(settings), "{\"edited\": true}\n");
    EXPECT_TRUE(fs::exists(data_dir / "backups/integrations" / claude.id / "recovery"));
}

}  // namespace
}  // namespace norvex::account::testing
