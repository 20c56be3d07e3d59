// Detection records on a real SQLite file and the detection and client read operations.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "database/sqlite.hpp"
#include "discovery/client.hpp"
#include "unit/discovery/fixture.hpp"

namespace norvex::discovery {
namespace {

namespace fs = std::filesystem;
using testing::SafeDir;

// The host clock is replaced by a lambda that reads now_, so tests can move time forward between
// saves. The lambda captures this, so host_ is valid only while the fixture lives.
class Detection : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = testing::fixture_host(dir_.path());
        host_.now_unix = [this] { return now_; };
        auto db = Database::open(dir_ / "database.db");
        ASSERT_TRUE(db) << db.error().display();
        db_ = std::make_unique<SharedDatabase>(std::move(*db));
        bin_ = dir_ / "home" / ".local" / "bin";
        fs::create_directories(bin_);
    }
    // Records a failure and returns an empty list if listing fails, so callers can still count
    // rows.
    std::vector<Client> rows() {
        auto all = list_clients(*db_);
        EXPECT_TRUE(all);
        return all.value_or(std::vector<Client>{});
    }
    // Executes SQL directly, so tests can seed rows that save_detection would never create.
    void raw(const std::string& sql) {
        auto done = db_->with([&](Database& d) { return d.execute(sql, {}); });
        ASSERT_TRUE(done) << done.error().display();
    }
    SafeDir dir_;
    HostFacts host_;
    int64_t now_ = 1'700'000'000;
    std::unique_ptr<SharedDatabase> db_;
    fs::path bin_;
};

TEST_F(Detection, FirstAndLaterDetectionOfAType) {
    auto first = save_detection(*db_, host_, "codex", "Codex", true, "0.46.0");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->name, "Codex");
    EXPECT_EQ(first->config_path, (dir_ / "home" / ".codex" / "config.toml").string());
    EXPECT_EQ(first->created_at, now_);
    EXPECT_EQ(first->updated_at, now_);
    EXPECT_EQ(first->last_check, now_);
    EXPECT_EQ(first->last_sync, std::nullopt);
    // 36 characters is the length of a hyphenated UUID string.
    EXPECT_EQ(first->id.size(), 36u);

    now_ += 60;
    // A second save of the same type sixty seconds later keeps the id, the first name and
    // created_at. It takes the new timestamps, the installed flag and the version, and the version
    // is cleared to null when none is passed. The row count stays at one.
    auto second = save_detection(*db_, host_, "codex", "Another Name", false, std::nullopt);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->name, "Codex");
    EXPECT_EQ(second->created_at, first->created_at);
    EXPECT_EQ(second->updated_at, now_);
    EXPECT_EQ(second->last_check, now_);
    EXPECT_FALSE(second->is_installed);
    EXPECT_EQ(second->version, std::nullopt);
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(Detection, ConfigPathRules) {
    auto cursor = save_detection(*db_, host_, "cursor-desktop", "Cursor", true, std::nullopt);
    ASSERT_TRUE(cursor);
    // A desktop type has no config file, so its config_path is null.
    EXPECT_EQ(cursor->config_path, std::nullopt);
    host_.env.vars.erase("HOME");
    auto codex = save_detection(*db_, host_, "codex", "Codex", true, std::nullopt);
    ASSERT_FALSE(codex);
    // A type whose config path lives under HOME fails when HOME is unset and writes no row.
    EXPECT_EQ(codex.error(), "Home directory unavailable");
    // Without HOME, the desktop type can still be saved. The single remaining row is that type's,
    // now marked not installed.
    EXPECT_TRUE(save_detection(*db_, host_, "cursor-desktop", "Cursor", false, std::nullopt));
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(Detection, EveryRowOfATypeIsUpdatedTheNewestReturned) {
    // Two rows of one type are seeded with timestamps 100 and 200.
    raw("INSERT INTO clients (id,name,type,is_installed,created_at,updated_at) VALUES "
        "('old','Old','kilo',0,100,100),('new','New','kilo',0,200,200)");
    auto saved = save_detection(*db_, host_, "kilo", "Kilo", true, "1.0.0");
    ASSERT_TRUE(saved);
    // The save updates both rows and returns the one with the later timestamps, 'new' at 200.
    EXPECT_EQ(saved->id, "new");
    for (const auto& row : rows()) {
        EXPECT_TRUE(row.is_installed) << row.id;
        EXPECT_EQ(row.version, "1.0.0") << row.id;
    }
}

TEST_F(Detection, ClientReads) {
    auto listed = list_clients(*db_);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
    // An empty list converts to a JSON empty array, not to null.
    Json empty = *listed;
    EXPECT_EQ(empty.dump(), "[]");
    auto missing = get_client(*db_, "no-such-id");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Database error: no rows returned by a query that expected to return at least one row");
    auto saved = save_detection(*db_, host_, "codex-desktop", "Codex Desktop", true, "26.1");
    ASSERT_TRUE(saved);
    EXPECT_EQ(get_client(*db_, saved->id), *saved);
    auto paths = get_client_config_paths(*db_, host_.env, saved->id);
    ASSERT_TRUE(paths) << paths.error();
    const fs::path home = dir_ / "home";
    // The desktop type lists three config files in this fixed order: its own config and auth file,
    // then the shared CLI config.
    EXPECT_EQ(*paths, (std::vector<std::string>{(home / ".codex-norvex-desktop/config.toml").string(),
                                                (home / ".codex-norvex-desktop/auth.json").string(),
                                                (home / ".codex/config.toml").string()}));
    EXPECT_EQ(get_client_config_paths(*db_, host_.env, "no-such-id").error(),
              "Database error: no rows returned by a query that expected to return at least one row");
}

TEST_F(Detection, DetectClientSavesAnswersAndRefusesUnknownTypes) {
    testing::fake_cli(bin_ / "claude", "2.0.14 (Claude Code)");
    auto row = detect_client(*db_, host_, "claude-code");
    ASSERT_TRUE(row) << row.error();
    EXPECT_EQ(row->name, "Claude Code");
    EXPECT_EQ(row->version, "2.0.14");
    EXPECT_TRUE(row->is_installed);
    // Refused names include three types that full detection does handle, the empty string, and a
    // type spelled with a capital letter. None of them writes a row, which the count of one below
    // confirms.
    for (const char* type : {"windsurf", "deepseek", "antigravity", "", "Codex"}) {
        auto refused = detect_client(*db_, host_, type);
        ASSERT_FALSE(refused) << type;
        EXPECT_EQ(refused.error(), "不支持检测此应用。");
    }
    EXPECT_EQ(rows().size(), 1u);
    auto missing = detect_client(*db_, host_, "gemini-cli");
    ASSERT_TRUE(missing);
    // A known type with no executable is still saved and returned, marked not installed.
    EXPECT_FALSE(missing->is_installed);
}

TEST_F(Detection, BundleDetectionWritesFourRowsInListOrder) {
    // Bundle detection saves and returns exactly the four desktop-bundle types in this fixed
    // order, even when nothing is installed.
    auto rows4 = detect_client_bundles(*db_, host_);
    ASSERT_TRUE(rows4) << rows4.error();
    std::vector<std::string> types;
    for (const auto& r : *rows4) types.push_back(r.client_type);
    EXPECT_EQ(types, (std::vector<std::string>{"codex-desktop", "workbuddy", "cursor-desktop", "opencode-desktop"}));
    EXPECT_EQ((*rows4)[2].name, "Cursor");
}

TEST_F(Detection, FullDetectionWritesEveryType) {
    testing::fake_cli(bin_ / "codex", "codex-cli 0.46.0");
    // Two app bundles are placed in different locations: one under the system Applications folder,
    // the other only under the home Applications folder.
    testing::write_script(host_.system_applications / "Windsurf.app/Contents/MacOS/Windsurf", "exit 0");
    testing::write_script(dir_ / "home" / "Applications/DeepSeek.app/Contents/MacOS/DeepSeek", "exit 0");
    // The seeded foreign row has created_at 5. It is returned alongside the 22 detected types,
    // giving 23 rows, and it sorts last as the oldest.
    raw("INSERT INTO clients (id,name,type,is_installed,created_at,updated_at) VALUES ('x','Other','other',0,5,5)");
    auto all = detect_clients(*db_, host_);
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 23u);
    std::map<std::string, Client> by_type;
    for (const auto& r : *all) by_type[r.client_type] = r;
    EXPECT_EQ(by_type.size(), 23u);
    EXPECT_EQ(by_type["codex"].version, "0.46.0");
    EXPECT_TRUE(by_type["windsurf"].is_installed);
    EXPECT_TRUE(by_type["deepseek"].is_installed) << "home folder only";
    EXPECT_FALSE(by_type["antigravity"].is_installed);
    // The desktop type and the CLI type of the same editor share a display name.
    EXPECT_EQ(by_type["cursor"].name, by_type["cursor-desktop"].name);
    EXPECT_EQ(all->back().id, "x") << "oldest last";
    // Rows made in the same second keep the order they were saved in.
    EXPECT_EQ((*all)[0].client_type, "claude-code");
}

TEST_F(Detection, EachRowIsSavedWhenItsOwnProbeEnds) {
    // Claude Code, first in the catalogue, answers only once the Codex row and the desktop-bundle rows exist.
    const fs::path go = dir_ / "go";
    // The script for the first catalogue type waits until the go file exists, so its row can be
    // saved only after the watcher has released it.
    testing::write_script(bin_ / "claude", "while [ ! -e '" + go.string() + "' ]; do /bin/sleep 0.01; done\n"
                                           "printf '2.0.14 (Claude Code)'");
    testing::fake_cli(bin_ / "codex", "codex-cli 0.46.0");
    // The probe timeout is raised so the waiting script is not killed before go appears.
    host_.version_probe_timeout = std::chrono::seconds(120);
    bool saved_first = false;
    std::thread watcher([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!saved_first && std::chrono::steady_clock::now() < end) {
            std::set<std::string> types;
            for (const auto& r : rows()) types.insert(r.client_type);
            // The test is satisfied once another CLI row and the last bundle row exist while the
            // first catalogue type is still missing. That shows rows are saved as each probe ends,
            // not after every probe has finished.
            saved_first = types.contains("codex") && types.contains("opencode-desktop") && !types.contains("claude-code");
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // go is written even if the 60-second watch ran out, so the waiting probe always finishes
        // and detect_clients can return.
        testing::write_file(go, "");
    });
    auto all = detect_clients(*db_, host_);
    watcher.join();
    EXPECT_TRUE(saved_first);
    ASSERT_TRUE(all) << all.error();
    std::vector<std::string> order;
    for (const auto& r : *all) order.push_back(r.client_type);
    ASSERT_EQ(order.size(), 22u);
    // The row saved last still lists first and carries its version, because rows created in the
    // same second are ordered by catalogue position, not by finishing time.
    EXPECT_EQ((*all)[0].version, "2.0.14");
    // Rows made in the same second list in catalogue order, then the bundle and app-only types.
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
              (std::vector<std::string>{"claude-code", "codex", "gemini-cli"}));
    EXPECT_EQ(std::vector<std::string>(order.end() - 4, order.end()),
              (std::vector<std::string>{"opencode-desktop", "windsurf", "deepseek", "antigravity"}));
}

TEST_F(Detection, FirstFailureInCatalogueOrderWins) {
    // A relative XDG_CONFIG_HOME makes the config path fail for the types that depend on it.
    host_.env.vars["XDG_CONFIG_HOME"] = "relative/config";
    auto all = detect_clients(*db_, host_);
    ASSERT_FALSE(all);
    // The error returned belongs to the first failing type in catalogue order.
    EXPECT_EQ(all.error(), "XDG_CONFIG_HOME must be an absolute normalized path");
    std::set<std::string> written;
    for (const auto& r : rows()) written.insert(r.client_type);
    // Thirteen CLI rows and the four bundle rows are still written. The two XDG-dependent types
    // and the app-only types are not.
    EXPECT_EQ(written.size(), 13u + 4u);
    EXPECT_FALSE(written.contains("opencode"));
    EXPECT_FALSE(written.contains("kilo"));
    EXPECT_TRUE(written.contains("opencode-desktop"));
    EXPECT_FALSE(written.contains("windsurf"));
}

}  // namespace
}  // namespace norvex::discovery

namespace norvex::discovery {
namespace {

// Each message maps to one of eight summaries. The last two cases show that matching ignores case
// and that rules are tried in order: "INVALID JSON VERSION" hits rule 1 before the invalid-JSON
// rule 5, and a symlink message whose path contains "profile" hits rule 2 before the symlink rule
// 3.
TEST(InspectionSummary, FirstMatchingRuleWins) {
    struct Case {
        const char* message;
        int rule;
    };
    const Case cases[] = {
        {"Unsupported OpenCode version", 1}, {"OpenCode v1 schema", 1}, {"Profile overrides cannot be inferred", 2},
        {"Refusing symlink path: /x", 3}, {"Config is not a regular file", 3},
        {"Both OpenCode JSON files exist", 4}, {"Invalid TOML", 5}, {"Invalid Kimi TOML", 5},
        {"Invalid JSON/JSONC; original preserved", 5},
        {"Gemini dotenv selects Vertex/Google authentication; resolve before switching", 5},
        {"Unsupported credential source", 6}, {"Only detection and backups supported", 7},
        {"Cannot read config: Permission denied (os error 13)", 8}, {"INVALID JSON VERSION", 1},
        {"Refusing symlink path: /home/me/profile/settings.json", 2},
    };
    const std::string summaries[] = {
        "客户端版本或配置结构不受支持。OpenCode 自动接入仅支持 2.x，请检测版本或安装独立版。",
        "检测到自定义配置目录或配置档案。为避免修改错误位置，请先在客户端处理覆盖设置。",
        "配置路径包含符号链接或不是普通文件。为保护原文件，已禁止自动访问。",
        "opencode.json 与 opencode.jsonc 同时存在，请先确定使用哪一个文件，再执行接入。",
        "配置格式无效或暂不支持安全编辑。请先手动修复；Norvex 未修改该文件。",
        "正在使用外部凭据助手，请先在客户端确认认证方式，再切换为 API Key。",
        "此客户端仅支持检测与备份，不支持第三方接入状态检查。",
        "无法安全读取配置。请检查文件权限并重新检测；不会向界面返回密钥。",
    };
    // Each case's rule number is one-based, so it indexes summaries at rule minus one.
    for (const auto& c : cases) EXPECT_EQ(inspection_failure_summary(c.message), summaries[c.rule - 1]) << c.message;
}

TEST_F(Detection, InspectClientConnection) {
    auto missing = inspect_client_connection(*db_, host_, "no-such-id");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Database error: no rows returned by a query that expected to return at least one row");

    // A type that supports only detection and backups is reported as not configured, with the rule
    // 7 summary, instead of failing.
    auto copilot = save_detection(*db_, host_, "copilot-cli", "GitHub Copilot CLI", true, std::nullopt);
    ASSERT_TRUE(copilot);
    auto reply = inspect_client_connection(*db_, host_, copilot->id);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_FALSE(reply->configured);
    EXPECT_EQ(reply->summary, "此客户端仅支持检测与备份，不支持第三方接入状态检查。");

    auto claude = save_detection(*db_, host_, "claude-code", "Claude Code", true, std::nullopt);
    ASSERT_TRUE(claude);
    const fs::path settings = dir_ / "home" / ".claude" / "settings.json";
    testing::write_file(dir_ / "elsewhere.json", "{}");
    fs::create_directories(settings.parent_path());
    // The settings file is a symlink to a file outside the client's folder, so inspection must
    // refuse to read through it.
    fs::create_symlink(dir_ / "elsewhere.json", settings);
    reply = inspect_client_connection(*db_, host_, claude->id);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_FALSE(reply->configured);
    EXPECT_EQ(reply->provider_id, std::nullopt);
    // Inspection still returns a reply, but with no provider and the symlink summary. Reading the
    // config paths directly fails with the raw "Refusing symlink path" message instead.
    EXPECT_EQ(reply->summary, "配置路径包含符号链接或不是普通文件。为保护原文件，已禁止自动访问。");
    auto paths = get_client_config_paths(*db_, host_.env, claude->id);
    ASSERT_FALSE(paths);
    EXPECT_TRUE(paths.error().starts_with("Refusing symlink path: ")) << paths.error();
}

}  // namespace
}  // namespace norvex::discovery
