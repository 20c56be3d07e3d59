/*
 * Tests the connection checks that need no database or service: request arguments, client version
 * gates, protocol compatibility, the order of the requested model list, grant validation, and the
 * values built from an accepted grant. Each check returns an expected whose error is the text the
 * user sees, so the tables compare exact texts. An empty expected refusal stands for acceptance.
 * Tests are table-driven and use SCOPED_TRACE, so a failure names its case.
 */
#include <gtest/gtest.h>

#include "account/connection_rules.hpp"

namespace norvex::account {
namespace {

using Ids = std::vector<std::string>;
// The service origin that grants are matched against. The Grants table shows that anthropic and
// gemini need exactly this origin and openai needs it followed by /v1; letter case, a trailing
// slash or http are refused.
constexpr std::string_view kApi = "https://api.example";

// Shown limits: a list entry of 200 bytes passes and one of 201 fails, and a 257-byte id fails.
// Duplicates, a model id missing from the list, an empty list, leading or blank whitespace,
// commas, tabs and C1 controls are refused. The protocol must be one of three lowercase names
// exactly.
TEST(ConnectionRules, Arguments) {
    struct Case {
        const char* name;
        std::string model_id;
        Ids model_ids;
        std::string protocol;
        bool ok;
    };
    const std::string b200(200, 'x');
    const Case cases[] = {
        {"plain", "a", {"b", "a"}, "openai", true},
        {"entry of exactly 200 bytes", b200, {b200}, "anthropic", true},
        {"entry of 201 bytes", b200 + "x", {b200 + "x"}, "anthropic", false},
        {"id of 257 bytes", std::string(257, 'x'), {std::string(257, 'x')}, "gemini", false},
        {"a twice", "a", {"a", "a"}, "openai", false},
        {"model id missing from the list", "a", {"b"}, "openai", false},
        {"leading space", " a", {" a"}, "openai", false},
        {"blank", " ", {" "}, "openai", false},
        {"comma", "a,b", {"a,b"}, "openai", false},
        {"tab", "a\tb", {"a\tb"}, "openai", false},
        {"C1 control", "a\u0085b", {"a\u0085b"}, "openai", false},
        {"no entries", "a", {}, "openai", false},
        {"capitalised protocol", "a", {"a"}, "OpenAI", false},
        {"protocol with a space", "a", {"a"}, " openai", false},
        {"other protocol", "a", {"a"}, "ollama", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = check_connect_arguments(c.model_id, c.model_ids, c.protocol);
        EXPECT_EQ(r.has_value(), c.ok);
        if (!r) EXPECT_EQ(r.error(), "无效模型或协议。");
    }
    // hundred holds m0 to m99. hundred_one gets m100 from the loop and then m0 to m99 in front,
    // 101 distinct entries in all, so only the count can cause its refusal.
    Ids hundred, hundred_one;
    for (int i = 0; i < 101; ++i) (i < 100 ? hundred : hundred_one).push_back("m" + std::to_string(i));
    hundred_one.insert(hundred_one.begin(), hundred.begin(), hundred.end());
    EXPECT_TRUE(check_connect_arguments("m0", hundred, "openai"));
    EXPECT_FALSE(check_connect_arguments("m0", hundred_one, "openai"));
}

// probed is the client's own version and harness is the desktop app's. For deepseek-harness only
// the harness version counts. Examples: opencode accepts "2.x" but refuses a bare "2" and "20.1".
// kimi-cli with no version is refused, while claude-code has no gate even without one.
TEST(ConnectionRules, VersionGates) {
    using V = std::optional<std::string>;
    struct Case {
        std::string type;
        V probed, harness;
        std::string refusal;  // empty: accepted
    };
    const std::string open = "OpenCode 自动接入仅支持 2.x。", kimi = "Kimi 自动接入仅支持 Kimi Code CLI 2.x。";
    const std::string dsh = "自动接入仅适用于 macOS 的 DeepSeek Harness Desktop 0.2.3-alpha.2，不修改 CLI 或 Web 配置。";
    const std::string agy = "自动接入需要 macOS 上的 Antigravity CLI 1.5.15 或更新的 1.5.x 版本。";
    const Case cases[] = {
        {"kimi-cli", "2.0.1", {}, ""},
        {"kimi-cli", "1.9.0", {}, kimi},
        {"kimi-cli", {}, {}, kimi},
        {"opencode", "2.x", {}, ""},
        {"opencode-desktop", "2", {}, open},
        {"opencode", "20.1", {}, open},
        {"deepseek-harness", "0.2.3-alpha.2", {}, dsh},  // the CLI's version does not count
        {"deepseek-harness", {}, "0.2.3-alpha.2", ""},
        {"antigravity-cli", "1.5.15", {}, ""},
        {"antigravity-cli", "1.5.14", {}, agy},
        {"claude-code", {}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + " " + c.probed.value_or("-") + " " + c.harness.value_or("-"));
        auto r = check_client_version(c.type, c.probed, c.harness);
        // Maps acceptance to the empty string so that both outcomes compare with the case's one
        // field.
        EXPECT_EQ(r ? std::string() : r.error(), c.refusal);
    }
}

// Five client types accept any of the three protocols. The listed unadapted types, and the unknown
// "x", get the unsupported text whatever the protocol. Each fixed type accepts only its own
// protocol and gets the incompatible text for the other two.
TEST(ConnectionRules, Protocols) {
    const std::string incompatible = "所选协议不兼容。", unsupported = "此应用尚未适配接入。";
    for (const char* p : {"anthropic", "openai", "gemini"}) {
        for (const char* type : {"opencode", "opencode-desktop", "kilo", "openclaw", "grok-build"})
            EXPECT_TRUE(check_protocol(type, p)) << type << p;
        for (const char* type : {"copilot-cli", "antigravity", "cursor", "cursor-desktop", "windsurf", "deepseek", "x"})
            EXPECT_EQ(check_protocol(type, p).error(), unsupported) << type;
    }
    const std::pair<const char*, const char*> fixed[] = {
        {"claude-code", "anthropic"}, {"claude-desktop", "anthropic"}, {"kimi-cli", "anthropic"},
        {"deepseek-harness", "anthropic"}, {"codex", "openai"}, {"codex-desktop", "openai"}, {"hermes", "openai"},
        {"workbuddy", "openai"}, {"workbuddy-ai", "openai"}, {"gemini-cli", "gemini"}, {"antigravity-cli", "gemini"}};
    for (auto [type, speaks] : fixed) {
        for (const char* p : {"anthropic", "openai", "gemini"}) {
            auto r = check_protocol(type, p);
            if (std::string_view(p) == speaks)
                EXPECT_TRUE(r) << type;
            else
                EXPECT_EQ(r.error(), incompatible) << type << p;
        }
    }
}

// The chosen model moves to the front and the others keep their order: "b" from a, b, c gives b,
// a, c.
TEST(ConnectionRules, RequestedListPutsTheModelFirst) {
    EXPECT_EQ(requested_models("b", {"a", "b", "c"}), (Ids{"b", "a", "c"}));
    EXPECT_EQ(requested_models("a", {"a"}), (Ids{"a"}));
}

TEST(ConnectionRules, Grants) {
    const std::string contract = "Norvex 返回的数据不符合安全契约。";
    const std::string no_type = "官网尚未确认按应用复用 Key，未修改配置。请等待服务端更新后重试。";
    const std::string lists = "官网尚未支持多模型授权或返回列表不一致，未修改应用配置。请先更新官网服务。";
    // The base grant is accepted: its key is 16 bytes (15 is refused), its model is m1, its list
    // holds the requested ids in another order, and its client type is codex.
    auto base = [](std::string url, std::string type = "codex") {
        return IntegrationResponse{std::move(url), std::string(16, 'k'), "m1", {"m2", "m1"}, std::move(type)};
    };
    // The grant's list must hold the same ids as this list. Order is free, but a missing, repeated
    // or extra id gets the lists text, and an empty list is refused too.
    const Ids requested{"m1", "m2"};
    struct Case {
        const char* name;
        IntegrationResponse grant;
        std::string protocol;
        std::string refusal;
    };
    std::vector<Case> cases{
        {"openai with /v1, ids in another order", base("https://api.example/v1"), "openai", ""},
        {"anthropic with the origin", base("https://api.example"), "anthropic", ""},
        {"gemini with the origin", base("https://api.example"), "gemini", ""},
        {"anthropic with /v1", base("https://api.example/v1"), "anthropic", contract},
        {"openai with the origin", base("https://api.example"), "openai", contract},
        {"trailing slash", base("https://api.example/"), "anthropic", contract},
        {"letter case", base("https://API.example"), "anthropic", contract},
        {"http", base("http://api.example"), "anthropic", contract},
    };
    // Each variant starts from the accepted openai grant with /v1, so only the one changed field
    // can cause the refusal.
    auto with = [&](const char* name, auto change, std::string refusal) {
        Case c{name, base("https://api.example/v1"), "openai", std::move(refusal)};
        change(c.grant);
        cases.push_back(std::move(c));
    };
    with("another model", [](auto& g) { g.model_id = "m2"; }, contract);
    with("key of 15 bytes", [](auto& g) { g.api_key = std::string(15, 'k'); }, contract);
    // 17 bytes is long enough, so the space alone causes this refusal.
    with("key with a space", [](auto& g) { g.api_key = std::string(8, 'k') + " " + std::string(8, 'k'); }, contract);
    // A missing or different client type gets its own text rather than the contract text.
    with("no client type", [](auto& g) { g.client_type.reset(); }, no_type);
    with("other client type", [](auto& g) { g.client_type = "codex-desktop"; }, no_type);
    with("m1 alone", [](auto& g) { g.model_ids = {"m1"}; }, lists);
    with("m1 twice", [](auto& g) { g.model_ids = {"m1", "m1"}; }, lists);
    with("m1 m2 m3", [](auto& g) { g.model_ids = {"m1", "m2", "m3"}; }, lists);
    with("no list", [](auto& g) { g.model_ids = {}; }, lists);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = check_grant(c.grant, "codex", requested, "m1", c.protocol, kApi);
        EXPECT_EQ(r ? std::string() : r.error(), c.refusal);
    }
}

// The provider's id and name are fixed, while its base URL and key come from the grant. The models
// follow the requested order m1, m2, not the grant's m2, m1, and each name equals its id.
TEST(ConnectionRules, ValuesBuiltFromAGrant) {
    IntegrationResponse grant{"https://api.example/v1", std::string(20, 'k'), "m1", {"m2", "m1"}, "codex"};
    auto v = connection_values(grant, "m1", "openai", {"m1", "m2"});
    EXPECT_EQ(v.provider.id, "desktop");
    EXPECT_EQ(v.provider.name, "Norvex");
    EXPECT_EQ(v.provider.base_url, grant.base_url);
    EXPECT_EQ(v.provider.api_key, grant.api_key);
    EXPECT_EQ(v.provider.health_score, 100);
    EXPECT_EQ(v.provider.health_status, "unknown");
    EXPECT_TRUE(v.provider.is_active);
    EXPECT_EQ(v.selection.id, "m1");
    EXPECT_EQ(v.selection.provider_id, "desktop");
    ASSERT_EQ(v.models.size(), 2u);
    EXPECT_EQ(v.models[1].id, "m2");
    EXPECT_EQ(v.models[1].name, "m2");
}

}  // namespace
}  // namespace norvex::account
