/*
 * Runs every client type that has a renderer through a full cycle on real files under a test home:
 * seed the user's files, render and apply, edit a file outside the program, reconnect, then
 * disable. After each step it checks the scoped state, and at the end it compares the files byte
 * for byte with how they started. TripRow carries the inputs for one type. RoundTrip::rendered
 * reads the files as they are on disk at the moment of the call, so a render sees every write made
 * before it, including the outside edit.
 */
#include "adapters/client_adapter.hpp"
#include "unit/integration/integration_fixture.hpp"

namespace norvex::integration {
namespace {

using namespace testing;

// One row per client type and protocol. A type may appear more than once with different protocols.
struct TripRow {
    std::string type;
    std::string protocol;
    std::string base_url;
    std::optional<std::string> version;
    std::optional<std::string> seed;  // the user's main settings file before the first connection
    // Summary expected while the integration is on. Only the rows whose types report a different
    // "on" summary override the default.
    std::string_view on_summary = SUMMARY_ON;
};

class RoundTrip : public IntegrationTest {
public:
    // New texts for the files as they are now; one per file of the scope.
    std::vector<config_file::WriteEntry> rendered(const TripRow& row, const Client& c, const std::string& model_name) {
        // The model's provider_id below must equal this id so that the model belongs to the
        // provider passed to render_models.
        Provider provider;
        provider.id = "desktop";
        provider.name = "Norvex";
        provider.base_url = row.base_url;
        provider.protocol = row.protocol;
        provider.api_key = "sk-test-0123456789abcdef";
        provider.is_active = true;
        Model model;
        model.id = "m-1";
        model.name = model_name;
        model.provider_id = "desktop";
        model.is_active = true;
        model.context_window = 200000;
        // current is built in the same order as paths, one entry per file, so each rendered text
        // lines up with the path at the same index.
        const auto paths = paths_of(c);
        adapters::CurrentTexts current;
        for (const auto& p : paths) current.push_back(slurp(p));
        auto texts = adapters::render_models(row.type, row.version, current, provider, {model});
        EXPECT_TRUE(texts) << row.type << ": " << (texts ? "" : texts.error());
        // The failure is already recorded by EXPECT_TRUE. The empty list tells the caller to skip
        // this row.
        if (!texts) return {};
        return changes_to(paths, *texts);
    }
};

// Connect, see it on, edit outside, see it changed and not switched off; reconnect, switch off, and every file
// is byte for byte what the user had.
TEST_F(RoundTrip, EveryClientTypeWithARenderer) {
    // The "anthropic" and "gemini" rows use the root URL, and the "openai" rows use the /v1 one.
    const std::string anthropic = "https://api.norvex.dev", openai = "https://api.norvex.dev/v1";
    const std::vector<TripRow> rows{
        {"claude-code", "anthropic", anthropic, {}, "{\"theme\":\"dark\"}"},
        {"codex", "openai", openai, {}, "model = \"gpt-5\"\n# mine\n"},
        {"codex-desktop", "openai", openai, {}, {}, SUMMARY_ON_CODEX_DEFAULT},
        {"gemini-cli", "gemini", anthropic, {}, "{\"theme\": \"x\"}\n"},
        {"opencode", "anthropic", anthropic, "2.1.0", "{\n  // mine\n  \"theme\": \"x\"\n}\n"},
        {"opencode-desktop", "openai", openai, "2.1.0", {}},
        {"opencode-desktop", "gemini", anthropic, "2.1.0", {}},
        {"kimi-cli", "anthropic", anthropic, "2.0.0", {}},
        {"kilo", "openai", openai, {}, {}},
        {"hermes", "openai", openai, {}, "model:\n  default: other\n"},
        {"openclaw", "openai", openai, {}, {}},
        {"grok-build", "openai", openai, {}, {}},
        {"antigravity-cli", "gemini", anthropic, "1.5.15", {}},
        {"claude-desktop", "anthropic", anthropic, {}, "{\"mcpServers\":{}}", SUMMARY_ON_CLAUDE},
        {"deepseek-harness", "anthropic", anthropic, "0.2.3-alpha.2", {}},
        {"workbuddy", "openai", openai, {}, {}},
        {"workbuddy-ai", "openai", openai, {}, {}},
    };
    // Each row gets its own client id built from type and protocol, so the two "opencode-desktop"
    // rows keep separate stores.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type + " " + row.protocol);
        const Client c = client_of(row.type, "trip-" + row.type + "-" + row.protocol);
        const auto paths = paths_of(c);
        if (row.seed) write_file(paths[0], *row.seed);
        // The third codex-desktop file is seeded with content of the user's own, so disabling has
        // something beyond the main file to restore.
        if (row.type == "codex-desktop") write_file(paths[2], "model = \"gpt-5\"\napproval_policy = \"never\"\n");
        const auto start = on_disk(paths);

        auto first = rendered(row, c, "norvex-m");
        if (first.empty()) continue;
        // The false flag means no reconnect is forced. This first apply works because nothing on
        // disk has been changed since the program last wrote.
        auto applied = apply_owned_with_reconnect(env, root, c, first, "owner-a", false);
        ASSERT_TRUE(applied) << applied.error();
        auto state = scoped_state_at(root, c, paths, "owner-a");
        EXPECT_EQ(state.summary, row.on_summary);
        EXPECT_TRUE(state.enabled && state.can_disable && state.can_reconnect);

        // Claude Desktop keeps using the gateway while its main file still selects the profile; dropping the
        // deployment mode is a change it would notice.
        write_file(paths[0], row.type == "claude-desktop" ? "{}" : *slurp(paths[0]) + "\n");
        state = scoped_state_at(root, c, paths, "owner-a");
        // Fields in order: managed, codex_default_managed (true only for codex-desktop), enabled,
        // can_disable, can_reconnect, summary. After the outside edit, the integration is neither
        // enabled nor disabling, but it can be reconnected.
        EXPECT_EQ(state, (ClientIntegrationState{true, row.type == "codex-desktop", false, false, true,
                                                 std::string(SUMMARY_CHANGED_RECONNECTABLE)}));
        EXPECT_EQ(disable_at(root, c, paths).error(), CHANGED_TEXT);

        // The second render starts from the edited files and uses a different model name, so the
        // reconnect writes texts that differ from the first apply.
        auto again = rendered(row, c, "norvex-n");
        ASSERT_FALSE(again.empty());
        // Without the reconnect flag, applying over files that no longer match the applied
        // snapshot is refused with the same text that disabling gave.
        EXPECT_EQ(apply_owned_with_reconnect(env, root, c, again, "owner-a", false).error(), CHANGED_TEXT);
        auto reconnected = apply_owned_with_reconnect(env, root, c, again, "owner-a", true);
        ASSERT_TRUE(reconnected) << reconnected.error();
        EXPECT_EQ(scoped_state_at(root, c, paths, "owner-a").summary, row.on_summary);
        auto off = disable_at(root, c, paths);
        ASSERT_TRUE(off) << off.error();
        EXPECT_EQ(on_disk(paths), start);
        EXPECT_EQ(scoped_state_at(root, c, paths, "owner-a").summary, SUMMARY_OFF);
    }
}

}  // namespace
}  // namespace norvex::integration
