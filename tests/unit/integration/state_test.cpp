/*
 * Checks what scoped_state_at reports for a client from its stored record, the record's baseline
 * and applied snapshots, the files on disk now, and the account being shown. A table drives these
 * cases, and a second test fixes the state's JSON form. StateTest::arrange snapshots both file
 * lists through the store, saves the record, then writes or removes the current files. Each row's
 * lambda calls arrange, directly or through one_file. The table loop clears the home folders
 * before each row so earlier rows leave no files behind.
 */
#include "unit/integration/integration_fixture.hpp"

namespace norvex::integration {
namespace {

using namespace testing;

// Held as std::string so it can be joined with the raw JSON pieces below.
const std::string kId(config_file::CLAUDE_DESKTOP_PROFILE_ID);

// Claude Desktop's four files with the program's profile selected and complete, for a given key.
FileList claude_ready(const std::vector<fs::path>& p, const std::string& key) {
    // Files 0 and 1 select the "3p" deployment mode, file 2 applies and lists the profile, and
    // file 3 holds the gateway settings. Only the key argument varies, so two calls with different
    // keys differ in file 3 alone.
    return {{p[0], R"({"deploymentMode":"3p"})"},
            {p[1], R"({"deploymentMode":"3p"})"},
            {p[2], R"({"appliedId":")" + kId + R"(","entries":[{"id":")" + kId + R"(","name":"Norvex"}]})"},
            {p[3], R"({"inferenceCredentialKind":"static","inferenceGatewayApiKey":")" + key +
                       R"(","inferenceGatewayAuthScheme":"bearer","inferenceGatewayBaseUrl":"https://api.norvex.dev",)"
                       R"("inferenceModels":[{"labelOverride":"Norvex m","name":"m"}],"inferenceProvider":"gateway",)"
                       R"("norvexManaged":true})"}};
}

// The applied text of codex-desktop's third file. One row prefixes an unrelated key to it, to show
// that such an edit still counts as in place.
const std::string kCodexDefault =
    "model_provider = \"norvex-desktop\"\nmodel = \"m\"\n\n[model_providers.norvex-desktop]\nname = \"Norvex Desktop\"\n"
    "base_url = \"https://api.norvex.dev/v1\"\nwire_api = \"responses\"\nrequires_openai_auth = false\n"
    "experimental_bearer_token = \"k\"\nsupports_websockets = false\n";

class StateTest : public IntegrationTest {
public:
    // A store built from fixture files: baseline and applied snapshots, the record, and the files on disk now.
    void arrange(const Client& c, const std::vector<fs::path>& paths, const FileList& baseline, const FileList& applied,
                 bool active, std::optional<std::string> owner, const FileList& now) {
        // Both snapshots are taken before the record is written, because the record names them. A
        // failed ASSERT here ends only arrange, so the row's later expectation also fails.
        auto b = store_of(c, paths).snapshot(baseline);
        auto a = store_of(c, paths).snapshot(applied);
        ASSERT_TRUE(b && a);
        // Record version 1. The paths are whatever the row passes, which may be fewer than
        // paths_of gives, or the older layout.
        put_record(c, {1, c.id, c.client_type, paths, *b, *a, active, std::move(owner)});
        // A nullopt text removes the file, so an entry marked absent in `now` means the file is
        // missing at check time.
        for (const auto& f : now) {
            if (f.text) write_file(f.path, *f.text);
            else fs::remove(f.path);
        }
    }

    // Returns a copy with entry i replaced. i must index an existing entry.
    static FileList with(FileList files, std::size_t i, std::optional<std::string> text) {
        files[i].text = std::move(text);
        return files;
    }
    // Marks every path as missing. As a baseline, this stands for files that did not exist before
    // connecting.
    static FileList absent(const std::vector<fs::path>& paths) {
        FileList out;
        for (const auto& p : paths) out.push_back({p, std::nullopt});
        return out;
    }
};

using Arrange = std::function<void(StateTest&, const Client&, const std::vector<fs::path>&)>;

// Claude Code with baseline `{}` and applied `{"a":1}`; the file now holds `now`.
Arrange one_file(bool active, std::optional<std::string> owner, std::string now) {
    // Captures by value because the returned function runs after one_file has returned.
    return [=](StateTest& t, const Client& c, const std::vector<fs::path>& p) {
        t.arrange(c, p, {{p[0], "{}"}}, {{p[0], "{\"a\":1}"}}, active, owner, {{p[0], now}});
    };
}

struct StateRow {
    const char* name;
    std::string type;
    Arrange arrange;
    std::optional<std::string> display_owner;
    ClientIntegrationState expected;
};

TEST_F(StateTest, Table) {
    const std::string on(SUMMARY_ON), changed(CHANGED_TEXT);
    // Patterns the table shows: an active record owned by someone other than the shown account, or
    // shown to nobody, is not enabled, can be disabled and cannot be reconnected. An inactive
    // record at its baseline stays reconnectable only while some account is shown. Once the files
    // have changed, an inactive record gives the changed text and cannot be reconnected.
    const std::vector<StateRow> rows{
        {"no record", "claude-code", [](auto&, auto&, auto&) {}, "owner-a",
         {false, false, false, false, false, std::string(SUMMARY_NOT_MANAGED)}},
        {"active, applied files in place: Codex Desktop", "codex-desktop",
         [](StateTest& t, const Client& c, const auto& p) {
             // The applied layout has three files, with the user's default codex file last.
             FileList applied{{p[0], "model = \"m\"\n"}, {p[1], "{}"}, {p[2], kCodexDefault}};
             // An unrelated key of the user's default Codex file changed since.
             t.arrange(c, p, t.absent(p), applied, true, "owner-a", t.with(applied, 2, "approval = \"never\"\n" + kCodexDefault));
         },
         "owner-a", {true, true, true, true, true, std::string(SUMMARY_ON_CODEX_DEFAULT)}},
        {"active, applied files in place: Claude Desktop", "claude-desktop",
         [](StateTest& t, const Client& c, const auto& p) {
             t.arrange(c, p, t.absent(p), claude_ready(p, "k1"), true, "owner-a", claude_ready(p, "k1"));
         },
         "owner-a", {true, false, true, true, true, std::string(SUMMARY_ON_CLAUDE)}},
        {"active, applied files in place", "claude-code",
         one_file(true, "owner-a", "{\"a\":1}"),
         "owner-a", {true, false, true, true, true, on}},
        {"active, Claude key changed but the gateway kept", "claude-desktop",
         [](StateTest& t, const Client& c, const auto& p) {
             // The applied key was k1, but file 3 now holds k2. The state is still enabled, but
             // can_disable is false and the summary is the gateway-kept one.
             t.arrange(c, p, t.absent(p), claude_ready(p, "k1"), true, "owner-a", claude_ready(p, "k2"));
         },
         "owner-a", {true, false, true, false, true, std::string(SUMMARY_GATEWAY_KEPT)}},
        {"active, edited (another reader)", "claude-code",
         one_file(true, "owner-a", "{\"a\":2}"),
         "owner-a", {true, false, false, false, true, std::string(SUMMARY_CHANGED_RECONNECTABLE)}},
        {"inactive, files at the baseline", "claude-code",
         one_file(false, "owner-a", "{}"),
         "owner-a", {true, false, false, false, true, std::string(SUMMARY_OFF)}},
        {"inactive, files changed since", "claude-code",
         one_file(false, "owner-a", "{\"b\":1}"),
         "owner-b", {true, false, false, false, false, changed}},
        {"older layout: Codex Desktop without the default provider", "codex-desktop",
         [](StateTest& t, const Client& c, const auto& p) {
             // The record covers only the first two paths. The state then reports the launch-only
             // summary with can_disable set.
             std::vector<fs::path> two(p.begin(), p.begin() + 2);
             FileList applied{{p[0], "model = \"m\"\n"}, {p[1], "{}"}};
             t.arrange(c, two, t.absent(two), applied, true, "owner-a", applied);
         },
         "owner-a", {true, false, false, true, true, std::string(SUMMARY_CODEX_LAUNCH_ONLY)}},
        {"older Claude layout, inactive", "claude-desktop",
         [](StateTest& t, const Client& c, const auto& p) {
             // previous_paths gives the older Claude file list and is dereferenced directly. Only
             // entry 3 of the applied snapshot exists, holding "{}".
             auto older = *config_file::previous_paths(c, p);
             t.arrange(c, older, t.absent(older), t.with(t.absent(older), 3, "{}"), false, "owner-a", t.absent(older));
         },
         "owner-a", {true, false, false, false, true, std::string(SUMMARY_OLDER_CLAUDE_OFF)}},
        {"older Claude layout, active, untouched", "claude-desktop",
         [](StateTest& t, const Client& c, const auto& p) {
             auto older = *config_file::previous_paths(c, p);
             // The same applied list is used for the files on disk now, so nothing has changed
             // since it was applied.
             auto applied = t.with(t.absent(older), 3, "{}");
             t.arrange(c, older, t.absent(older), applied, true, "owner-a", applied);
         },
         "owner-a", {true, false, false, true, true, std::string(SUMMARY_OLDER_CLAUDE_UNTOUCHED)}},
        {"older Claude layout, active, edited", "claude-desktop",
         [](StateTest& t, const Client& c, const auto& p) {
             auto older = *config_file::previous_paths(c, p);
             // File 3 now differs from the applied "{}", which moves the state from the untouched
             // summary to the edited one.
             t.arrange(c, older, t.absent(older), t.with(t.absent(older), 3, "{}"), true, "owner-a",
                       t.with(t.absent(older), 3, "{\"mine\":1}"));
         },
         "owner-a", {true, false, false, false, true, std::string(SUMMARY_OLDER_CLAUDE_EDITED)}},
        // Owner scoping.
        {"active, another account shown", "claude-code",
         one_file(true, "owner-a", "{\"a\":1}"),
         "owner-b", {true, false, false, true, false, std::string(SUMMARY_OTHER_ACCOUNT)}},
        {"active, nobody shown", "claude-code",
         one_file(true, "owner-a", "{\"a\":1}"),
         std::nullopt, {true, false, false, true, false, std::string(SUMMARY_OTHER_ACCOUNT)}},
        {"active record without an owner", "claude-code",
         one_file(true, std::nullopt, "{\"a\":1}"),
         "owner-a", {true, false, false, true, false, std::string(SUMMARY_OTHER_ACCOUNT)}},
        {"inactive, another account shown", "claude-code",
         one_file(false, "owner-a", "{}"),
         "owner-b", {true, false, false, false, true, std::string(SUMMARY_OFF)}},
        {"inactive, nobody shown", "claude-code",
         one_file(false, "owner-a", "{}"),
         std::nullopt, {true, false, false, false, false, std::string(SUMMARY_OFF)}},
        {"record others can read", "claude-code",
         [](StateTest& t, const Client& c, const auto& p) {
             // Files match the applied snapshot, so only the record's permissions can make this
             // row damaged.
             t.arrange(c, p, {{p[0], "{}"}}, {{p[0], "{\"a\":1}"}}, true, "owner-a", {{p[0], "{\"a\":1}"}});
             // Adding group or others read to record.json is enough for the state to be reported
             // as damaged_state().
             fs::permissions(t.store_dir(c) / "record.json", fs::perms::group_read | fs::perms::others_read,
                             fs::perm_options::add);
         },
         "owner-a", damaged_state()},
        {"unreadable current file", "claude-code",
         [](StateTest& t, const Client& c, const auto& p) {
             // An empty `now` list leaves the files alone. The path is then replaced by a
             // directory so the current file cannot be read as a file.
             t.arrange(c, p, {{p[0], "{}"}}, {{p[0], "{\"a\":1}"}}, true, "owner-a", {});
             fs::remove(p[0]);
             fs::create_directories(p[0]);
         },
         "owner-a", damaged_state()},
    };
    // Counts rows so that each one gets a fresh client id and its own store.
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Client c = client_of(row.type, "client-" + std::to_string(++n));
        const auto paths = paths_of(c);
        // Removes the folders under home that these client types write into, so a row sees only
        // what its own arrange created.
        fs::remove_all(home / "Library");
        fs::remove_all(home / ".claude");
        fs::remove_all(home / ".codex");
        fs::remove_all(home / ".codex-norvex-desktop");
        row.arrange(*this, c, paths);
        EXPECT_EQ(scoped_state_at(root, c, paths, row.display_owner), row.expected);
    }
}

// Pins the key names and their order: managed, codex_default_managed, enabled, can_disable,
// can_reconnect, summary, with no spaces.
TEST_F(StateTest, JsonFormIsCompactInFieldOrder) {
    EXPECT_EQ(Json(ClientIntegrationState{true, false, true, true, false, "s"}).dump(),
              R"({"managed":true,"codex_default_managed":false,"enabled":true,"can_disable":true,"can_reconnect":false,"summary":"s"})");
}

}  // namespace
}  // namespace norvex::integration
