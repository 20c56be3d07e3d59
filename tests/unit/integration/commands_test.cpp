/*
 * Drives the command entry points get_client_integration_state and disable_client_integration
 * against a real database created in the test's home, holding one claude-code client, code-1.
 * Owner checks are stubs: only owner-a verifies, and current_owner reports no signed-in owner. The
 * tests fix the order of refusals (malformed id, then unknown client, then damaged or unmanaged
 * state) and the exact JSON of an unmanaged client's state. The last test applies through the
 * fixture into the same store and checks the summary for each owner, and that disabling restores
 * the file.
 */
#include "integration/integration_commands.hpp"
#include "unit/integration/integration_fixture.hpp"

namespace norvex::integration {
namespace {

using namespace testing;

class CommandsTest : public IntegrationTest {
public:
    // Optional only so the database can be opened and checked in SetUp before it is emplaced.
    std::optional<SharedDatabase> db;
    CommandContext ctx;

    void SetUp() override {
        ctx.env = env;
        // Same directory as the fixture's default root minus "backups"; NoDataDirectory resets it
        // to test the missing case.
        ctx.data_dir = home / ".local/share/norvex";
        // Signed in as owner-a; the service confirms nobody.
        ctx.owners.verify_local_owner = [](std::string_view owner) -> std::expected<void, std::string> {
            if (owner == "owner-a") return {};
            return std::unexpected(std::string("DESKTOP_AUTH_REQUIRED"));
        };
        // A default-constructed expected holds an empty optional: no error, and no current owner.
        ctx.owners.current_owner = [] { return std::expected<std::optional<std::string>, std::string>(); };
        fs::create_directories(*ctx.data_dir);
        auto opened = Database::open(*ctx.data_dir / "database.db");
        ASSERT_TRUE(opened) << opened.error().display();
        db.emplace(std::move(*opened));
        add("code-1", "claude-code");
    }

    void add(const std::string& id, const std::string& type) {
        auto conn = db->lock()->acquire();
        ASSERT_TRUE(conn);
        // Parameters bind in order to id, name (the type), type and the expected config path; both
        // timestamps are fixed at 1.
        auto done = (*conn)->execute(
            "INSERT INTO clients (id, name, type, config_path, created_at, updated_at) VALUES (?, ?, ?, ?, 1, 1)",
            {id, type, type, client_of(type, id).config_path.value()});
        ASSERT_TRUE(done) << done.error().display();
    }

    // With no owner given, an integration applied by owner-a reads as belonging to another
    // account.
    CommandResult state(const std::string& id, std::optional<std::string> owner = std::nullopt) {
        return get_client_integration_state(*db, ctx, id, owner);
    }
};

TEST_F(CommandsTest, RefusalsComeBeforeAnyLookup) {
    // Too long (129 characters), containing '.' or '/', or empty: each must fail with BAD_ID_TEXT,
    // whereas the well-formed "nobody" gets as far as the lookup.
    for (const std::string& id : std::vector<std::string>{std::string(129, 'a'), "a.b", "a/b", ""}) {
        EXPECT_EQ(state(id).error(), BAD_ID_TEXT);
        EXPECT_EQ(disable_client_integration(*db, ctx, id).error(), BAD_ID_TEXT);
    }
    EXPECT_EQ(state("nobody").error(), CLIENT_MISSING_TEXT);
    EXPECT_EQ(disable_client_integration(*db, ctx, "nobody").error(), CLIENT_MISSING_TEXT);
}

TEST_F(CommandsTest, FreshClientIsNotManagedAndCannotBeDisabled) {
    // Exact text, so key order and the summary wording are part of what is checked.
    EXPECT_EQ(state("code-1")->dump(),
              R"({"managed":false,"codex_default_managed":false,"enabled":false,"can_disable":false,"can_reconnect":false,)"
              R"("summary":"未由 Norvex 管理；已有配置属于外部配置，开启需确认供应商和模型。"})");
    EXPECT_EQ(disable_client_integration(*db, ctx, "code-1").error(), DAMAGED_TEXT);
    // The refusal happens before the store is created, so no backups directory appears.
    EXPECT_FALSE(fs::exists(*ctx.data_dir / "backups"));
}

TEST_F(CommandsTest, RelocatedConfigurationGivesADamagedStateButADisableFailure) {
    // Moving the Claude configuration makes the stored config_path differ from the expected one;
    // state still succeeds with a damaged state, but disable fails.
    ctx.env.vars["CLAUDE_CONFIG_DIR"] = (home / "elsewhere").string();
    EXPECT_EQ(Json(*state("code-1")), Json(damaged_state()));
    EXPECT_EQ(disable_client_integration(*db, ctx, "code-1").error(), DAMAGED_TEXT);
}

TEST_F(CommandsTest, NoDataDirectory) {
    ctx.data_dir.reset();
    EXPECT_EQ(state("code-1").error(), DAMAGED_TEXT);
    EXPECT_EQ(disable_client_integration(*db, ctx, "code-1").error(), DAMAGED_TEXT);
}

TEST_F(CommandsTest, StateAndDisableOfAnAppliedIntegration) {
    auto c = client_of("claude-code", "code-1");
    // Points the fixture's store at ctx.data_dir so apply and the commands share one store.
    root = *ctx.data_dir / "backups";
    const auto settings = paths_of(c)[0];
    write_file(settings, "{}");
    ASSERT_TRUE(apply(c, {"{\"model\":\"m\"}"}, "owner-a"));
    EXPECT_EQ((*state("code-1", "owner-a"))["summary"], SUMMARY_ON);
    EXPECT_EQ((*state("code-1"))["summary"], SUMMARY_OTHER_ACCOUNT);
    // Disable succeeds without an owner argument and returns JSON null.
    EXPECT_EQ(disable_client_integration(*db, ctx, "code-1").value(), Json(nullptr));
    EXPECT_EQ(slurp(settings), "{}");
    EXPECT_EQ((*state("code-1", "owner-a"))["summary"], SUMMARY_OFF);
}

}  // namespace
}  // namespace norvex::integration
