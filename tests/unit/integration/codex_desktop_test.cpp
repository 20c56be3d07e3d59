/*
 * Checks the codex-desktop client, whose third path is the user's default Codex file, across the
 * case where that file is or isn't managed. That file is written only when changes() is called
 * with as_default true; later dropping it, or disabling, must restore just the managed settings
 * and keep the user's own edits. SetUp gives every test a default file holding kUserDefault.
 * changes() renders texts from what is on disk now and turns them into write entries for all three
 * paths or only the first two. The last test builds a history by hand whose baseline cannot be
 * parsed, and expects every operation to refuse without touching disk or record.
 */
#include "adapters/client_adapter.hpp"
#include "unit/integration/integration_fixture.hpp"

namespace norvex::integration {
namespace {

using namespace testing;

// Compared by equality with the returned error, so it must match the library's message byte for
// byte.
const std::string kConflict = "Codex 默认配置存在冲突，已保留原配置。";
// The user's own default file before any integration; the baseline is later expected to hold
// exactly this text.
const std::string kUserDefault = "model = \"gpt-5\"\napproval_policy = \"never\"\n";

// Codex Desktop: the program's own two files, and the user's default Codex file that it changes only when it
// is also made the default provider.
class CodexDesktopTest : public IntegrationTest {
public:
    // Members are initialised in declaration order, so desk must come before paths, and paths
    // before two, which copies the first two entries.
    Client desk = client_of("codex-desktop");
    std::vector<fs::path> paths = paths_of(desk);
    std::vector<fs::path> two{paths.begin(), paths.begin() + 2};

    // Runs after the members are built, so paths[2] is already resolved when the user's default
    // file is written.
    void SetUp() override { write_file(paths[2], kUserDefault); }

    // Rendered changes for all three files, or for the program's own two only.
    std::vector<config_file::WriteEntry> changes(bool as_default, const std::string& model_name = "norvex-m") {
        Provider provider;
        provider.id = "desktop";
        provider.base_url = "https://api.norvex.dev/v1";
        provider.protocol = "openai";
        provider.api_key = "sk-test-0123456789abcdef";
        provider.is_active = true;
        Model model;
        model.name = model_name;
        model.provider_id = "desktop";
        model.is_active = true;
        adapters::CurrentTexts current;
        // Texts are read from disk in path order; a missing file gives an empty optional.
        for (const auto& p : paths) current.push_back(slurp(p));
        // Dropping the default file's text makes the renderer return texts for the program's two
        // files only, which changes_to then pairs with `two`.
        if (!as_default) current.pop_back();
        auto texts = adapters::render_models("codex-desktop", std::nullopt, current, provider, {model});
        // A failed render still returns: value_or yields an empty list, and changes_to then
        // produces no entries.
        EXPECT_TRUE(texts) << (texts ? "" : texts.error());
        return changes_to(as_default ? paths : two, texts.value_or(adapters::NewTexts{}));
    }
};

TEST_F(CodexDesktopTest, DroppingTheDefaultProviderRestoresOnlyItsSettings) {
    ASSERT_TRUE(apply_owned_with_reconnect(env, root, desk, changes(true), "owner-a", false));
    EXPECT_TRUE(scoped_state_at(root, desk, paths, "owner-a").codex_default_managed);
    // The user changes something unrelated in the default Codex file.
    write_file(paths[2], "sandbox_mode = \"read-only\"\n" + *slurp(paths[2]));

    // Re-applying without the default provider must undo only what was written to paths[2]; the
    // user's sandbox_mode line added in between has to survive.
    auto done = apply_owned_with_reconnect(env, root, desk, changes(false), "owner-a", false);
    ASSERT_TRUE(done) << done.error();
    const auto restored = *slurp(paths[2]);
    EXPECT_NE(restored.find("sandbox_mode = \"read-only\""), std::string::npos) << restored;
    EXPECT_NE(restored.find("model = \"gpt-5\""), std::string::npos) << restored;
    EXPECT_EQ(restored.find("norvex-desktop"), std::string::npos) << restored;
    // The record shrinks to the program's two files once the default file is no longer managed.
    EXPECT_EQ(record_of(desk)->paths, two);
    EXPECT_EQ(scoped_state_at(root, desk, paths, "owner-a"),
              (ClientIntegrationState{true, false, false, true, true, std::string(SUMMARY_CODEX_LAUNCH_ONLY)}));

    ASSERT_TRUE(disable_at(root, desk, paths));
    // Neither program file existed before the first apply, so switching off removes them, while
    // the default file stays as restored.
    EXPECT_FALSE(fs::exists(paths[0]));
    EXPECT_FALSE(fs::exists(paths[1]));
    EXPECT_EQ(slurp(paths[2]), restored);
}

TEST_F(CodexDesktopTest, AddingTheDefaultProviderLaterAndSwitchingOffKeepsTheUsersEdits) {
    ASSERT_TRUE(apply_owned_with_reconnect(env, root, desk, changes(false), "owner-a", false));
    EXPECT_EQ(scoped_state_at(root, desk, paths, "owner-a").summary, SUMMARY_CODEX_LAUNCH_ONLY);
    // A different model name makes this second apply a real change to all three files rather than
    // a repeat.
    ASSERT_TRUE(apply_owned_with_reconnect(env, root, desk, changes(true, "norvex-n"), "owner-a", false));
    EXPECT_EQ(record_of(desk)->paths, paths);
    EXPECT_EQ(scoped_state_at(root, desk, paths, "owner-a").summary, SUMMARY_ON_CODEX_DEFAULT);
    // The baseline for paths[2] is the text from before any integration, not the state after the
    // launch-only apply; the program's two files were absent, so their entries are empty.
    EXPECT_EQ(*store_of(desk).files(record_of(desk)->baseline),
              (FileList{{paths[0], std::nullopt}, {paths[1], std::nullopt}, {paths[2], kUserDefault}}));

    write_file(paths[2], "sandbox_mode = \"read-only\"\n" + *slurp(paths[2]));
    ASSERT_TRUE(disable_at(root, desk, paths));
    const auto after = *slurp(paths[2]);
    EXPECT_NE(after.find("sandbox_mode = \"read-only\""), std::string::npos) << after;
    EXPECT_EQ(after.find("norvex-desktop"), std::string::npos) << after;
    // The baseline now holds the default file as restored, so a second switch-off changes nothing.
    ASSERT_TRUE(disable_at(root, desk, paths));
    EXPECT_EQ(slurp(paths[2]), after);
}

// The record is hand-made: an active history owned by owner-a, with a baseline whose default-file
// text is broken TOML and an applied snapshot of the rendered texts.
TEST_F(CodexDesktopTest, UnreadableBaselineOfTheDefaultFileIsAConflictAndNothingIsWritten) {
    auto applied = changes(true);
    // History whose baseline of the default file cannot be read as TOML.
    FileList baseline{{paths[0], std::nullopt}, {paths[1], std::nullopt}, {paths[2], "model = [broken\n"}};
    FileList written;
    for (const auto& c : applied) written.push_back({c.path, c.new_text});
    auto b = store_of(desk).snapshot(baseline);
    auto a = store_of(desk).snapshot(written);
    ASSERT_TRUE(b && a);
    put_record(desk, {1, desk.id, desk.client_type, paths, *b, *a, true, "owner-a"});
    // Disk is made to match the applied snapshot, so the broken baseline is the only thing that
    // can cause a refusal.
    for (const auto& f : written) write_file(f.path, *f.text);
    const auto before = on_disk(paths);
    const auto record_before = slurp(store_dir(desk) / "record.json");

    EXPECT_EQ(apply_owned_with_reconnect(env, root, desk, changes(false), "owner-a", false).error(), kConflict);
    EXPECT_EQ(disable_at(root, desk, paths).error(), kConflict);
    // A refusal must leave every file and record.json byte-identical.
    EXPECT_EQ(on_disk(paths), before);
    EXPECT_EQ(slurp(store_dir(desk) / "record.json"), record_before);
}

}  // namespace
}  // namespace norvex::integration
