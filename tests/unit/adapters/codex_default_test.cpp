/*
 * Tests the codex_default adapter as one cycle. codex::render merges the program's provider
 * settings into an optional existing TOML text. codex::matches checks whether a file still holds
 * what was rendered. codex::restore undoes a render against the baseline the user had. The helpers
 * wrap render so each test states only the inputs that differ, and they record a gtest failure
 * whenever success or refusal is not the outcome expected. In the restore tests, each baseline and
 * applied text must come from the same render call.
 */
#include <gtest/gtest.h>

#include "adapter_fixture.hpp"
#include "adapters/codex_default.hpp"

using namespace norvex;
using namespace norvex::adapters;
using namespace norvex::adapters::test;
namespace codex = norvex::adapters::codex_default;

namespace {

const std::string kEndpoint = codex::service_endpoint();
// Both the refusal table and restore's error checks use this message. Unparsable input, an edited
// own provider table and a file that no longer matches the applied render all produce it.
const std::string kConflict = "Codex 默认配置存在冲突，已保留原配置。";

// Returns the rendered text, or an empty string after recording the error. A failed render
// therefore prints its message and the test keeps running. The default model name is the one the
// later replaced() call looks for in the output.
std::string render(const std::optional<std::string>& current, const std::string& model_name = "gpt-5-codex") {
    auto out = codex::render(current, kEndpoint, kGatewayKey, model_name);
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
    return out ? *out : std::string();
}

// Returns the refusal message, or an empty string if rendering unexpectedly succeeded, so the
// caller's comparison fails as well.
std::string refusal(const std::optional<std::string>& current, const std::string& base_url = kEndpoint,
                    const std::string& key = kGatewayKey) {
    auto out = codex::render(current, base_url, key, "m");
    EXPECT_FALSE(out.has_value());
    return out ? std::string() : out.error();
}

// Only the first occurrence is replaced. If the fragment is missing, a failure is recorded and the
// text is returned unchanged, so a stale golden file cannot make a later equality pass silently.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(CodexDefault, Renders) {
    EXPECT_EQ(kEndpoint.size(), 25u);
    const std::string absent = render(std::nullopt);
    expect_golden("codex/absent.out.toml", absent);
    // The search includes the newline, so dotted headers such as [model_providers.x] do not count
    // as a bare header.
    EXPECT_EQ(absent.find("[model_providers]\n"), std::string::npos);

    const std::string user = fixture("codex/config.toml");
    const std::string out = render(user);
    expect_golden("codex/config.out.toml", out);
    // The user's model and provider values must survive byte for byte, not just be equivalent
    // after parsing.
    expect_bytes_kept(user, out, {"\"o4-mini\"", "\"azure\""});
    EXPECT_TRUE(codex::matches(out, out));
    // An earlier own entry is replaced whole.
    const std::string again = render(out, "o3");
    // The expected text swaps only the quoted model name. Any other difference, such as a second
    // own entry being appended, fails the comparison.
    EXPECT_EQ(again, replaced(out, "\"gpt-5-codex\"", "\"o3\""));

    // A forced_login_method of api is accepted, while chatgpt or a non-string value is refused
    // below.
    EXPECT_TRUE(codex::render(std::string("forced_login_method = \"api\"\n"), kEndpoint, kGatewayKey, "m").has_value());
}

TEST(CodexDefault, Refusals) {
    const std::string gateway = "Codex Desktop 需要 Norvex 专属网关和桌面密钥。";
    // A trailing slash on the endpoint, the bare service origin and a whitespace-only key all give
    // the same gateway message.
    EXPECT_EQ(refusal(std::nullopt, kEndpoint + "/"), gateway);
    EXPECT_EQ(refusal(std::nullopt, std::string(SERVICE_API_ORIGIN)), gateway);
    EXPECT_EQ(refusal(std::nullopt, kEndpoint, " \t"), gateway);
    // In TOML, keys written after this header belong to this table. So appending model = "x" adds
    // a key inside the own provider table rather than at top level.
    const std::string own = "[model_providers.norvex-desktop]\nname = \"Norvex Desktop\"\nbase_url = \"" + kEndpoint + "\"\n";
    // The rows cover: unparsable TOML, invalid UTF-8, a profile or non-api login method, an extra
    // key or renamed own provider, model_providers as an inline table, and model_providers as a
    // number.
    const std::pair<std::string, std::string> cases[] = {
        {"a = ", kConflict},
        {"a = \"\xff\"", kConflict},
        {"profile = \"deep\"", "Codex 指定了独立配置或登录方式，请先确认启动配置。"},
        {"forced_login_method = \"chatgpt\"", "Codex 指定了独立配置或登录方式，请先确认启动配置。"},
        {"forced_login_method = 1", "Codex 指定了独立配置或登录方式，请先确认启动配置。"},
        {own + "model = \"x\"\n", kConflict},
        {replaced(own, "Norvex Desktop", "Mine"), kConflict},
        {"model_providers = { norvex-desktop = { name = \"Norvex Desktop\", base_url = \"" + kEndpoint + "\" } }", kConflict},
        {"model_providers = { azure = { name = \"Azure\" } }", kConflict},
        {"model_providers = 3", kConflict},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(refusal(text), expected) << text;
    // The unedited own table renders, so each refusal above comes from the one edit its row makes.
    EXPECT_TRUE(codex::render(own, kEndpoint, kGatewayKey, "m").has_value());
}

TEST(CodexDefault, RestoresWhatTheUserHad) {
    // Right after a render, the file goes back to exactly what it was, or goes away.
    const std::string absent = render(std::nullopt);
    // The result has two layers: the outer one fails on conflict, and an inner nullopt asks for
    // the file to be deleted.
    EXPECT_EQ(*codex::restore(absent, std::nullopt, absent), std::nullopt);
    const std::string user = fixture("codex/config.toml");
    const std::string applied = render(user);
    EXPECT_EQ(*codex::restore(applied, user, applied), user);

    // Later changes of the user stay; the program's keys go back to the baseline's.
    const std::string edited = applied + "\n[tui]\nnotifications = true\n";
    auto restored = codex::restore(edited, user, applied);
    ASSERT_TRUE(restored.has_value()) << restored.error();
    ASSERT_TRUE(restored->has_value());
    // The edited text is the applied text plus a [tui] table. Restore must return the baseline
    // plus that same suffix, byte for byte.
    EXPECT_EQ(**restored, user + "\n[tui]\nnotifications = true\n");

    // With no baseline, every key the render added is removed, while the approval_policy line the
    // user put before it stays.
    auto from_nothing = codex::restore("approval_policy = \"never\"\n" + absent, std::nullopt, absent);
    ASSERT_TRUE(from_nothing.has_value());
    const auto doc = codex::parse(**from_nothing);
    ASSERT_TRUE(doc.has_value());
    EXPECT_FALSE(doc->root().contains("model_provider"));
    EXPECT_FALSE(doc->root().contains("model"));
    EXPECT_FALSE(doc->root().contains("model_providers"));
    EXPECT_TRUE(doc->root().contains("approval_policy"));

    // Without a baseline, a file left with only the user's comments is kept; one left blank goes away.
    for (const std::string& comment : {std::string("# my notes"), std::string("\n\n# tidy later")}) {
        // The second comment starts with blank lines, and two blank lines separate each comment
        // from the render, so surrounding whitespace must not change what is kept.
        auto kept = codex::restore(comment + "\n\n" + absent, std::nullopt, absent);
        ASSERT_TRUE(kept.has_value()) << kept.error();
        ASSERT_TRUE(kept->has_value()) << "file with comments removed";
        EXPECT_NE((*kept)->find(comment + "\n"), std::string::npos) << **kept;
        // The kept file parses to an empty document, since only comments remain.
        EXPECT_TRUE(codex::parse(**kept)->empty());
    }
    // Blank lines alone count as nothing left, so the file is removed.
    EXPECT_EQ(*codex::restore("\n\n" + absent, std::nullopt, absent), std::nullopt);

    // A changed model or a comment on the model line means the file no longer holds what was applied.
    const std::string changed = replaced(applied, "model = \"gpt-5-codex\"", "model = \"o3\"");
    EXPECT_FALSE(codex::matches(changed, applied));
    // Restore refuses with kConflict instead of overwriting the user's new model.
    EXPECT_EQ(codex::restore(changed, user, applied).error(), kConflict);
    const std::string commented = replaced(applied, "model = \"gpt-5-codex\"", "model = \"gpt-5-codex\" # mine");
    // Only a trailing comment was added and the parsed value is the same, so matches is sensitive
    // to more than parsed values.
    EXPECT_FALSE(codex::matches(commented, applied));
    EXPECT_FALSE(codex::matches(std::nullopt, applied));
    // An unparsable applied text never matches, and an unparsable baseline makes restore fail with
    // kConflict.
    EXPECT_FALSE(codex::matches(applied, std::string("a = ")));
    EXPECT_EQ(codex::restore(applied, std::string("a = "), applied).error(), kConflict);
}
