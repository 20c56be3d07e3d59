// Hostile files: nesting up to the readers' 8 MiB limit is refused with the reader's message, never by running
// out of stack, and the deepest nesting the readers accept still renders and reads back.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapters/client_adapter.hpp"
#include "adapters/inspect.hpp"
#include "formats/json_reader.hpp"
#include "formats/jsonc.hpp"
#include "support.hpp"

namespace norvex::adapters {
namespace {

// 8 × 1024 × 1024 = 8388608 bytes.
constexpr std::size_t kEightMiB = 8 * 1024 * 1024;

// `head` followed by arrays nested as far as the text size allows.
std::string nested(std::string head, std::string_view tail, std::size_t size) {
    // Each nesting level costs two bytes. For the JSON text the head is 9 bytes and the tail 1, so
    // depth = (8388608 − 10) / 2 = 4194299 and the text is exactly 8388608 bytes. An odd remainder
    // would leave the text one byte short, which the size assertions allow for. The size must be
    // at least the head plus the tail.
    const std::size_t depth = (size - head.size() - tail.size()) / 2;
    head.append(depth, '[');
    head.append(depth, ']');
    head += tail;
    return head;
}

struct Case {
    const char* type;
    std::optional<std::string> version;
    const char* protocol;
    // Chooses the TOML or the JSON nested text for this client.
    bool toml;
    // Rendering and inspection may word their refusals differently, as the TOML cases show.
    const char* render_error;
    const char* inspect_error;
};

const Case kCases[] = {
    {"claude-code", std::nullopt, "anthropic", false, "Invalid JSON configuration; original preserved",
     "Invalid JSON configuration; original preserved"},
    {"cursor", std::nullopt, "openai", false, "Invalid JSON configuration; original preserved",
     "Invalid JSON configuration; original preserved"},
    {"deepseek", std::nullopt, "openai", false, "Invalid JSON configuration; original preserved",
     "Invalid JSON configuration; original preserved"},
    {"gemini-cli", std::nullopt, "gemini", false, "Invalid JSON/JSONC; original preserved",
     "Invalid JSON/JSONC; original preserved"},
    {"opencode", "2", "openai", false, "Invalid JSON/JSONC; original preserved", "Invalid JSON/JSONC; original preserved"},
    {"codex", std::nullopt, "openai", true, "Invalid Codex TOML; original preserved", "Invalid TOML"},
    {"kimi-cli", "2.0.1", "anthropic", true, "Invalid Kimi TOML; original preserved", "Invalid Kimi TOML"},
};

TEST(Hostile, EightMebibytesOfNestedArraysAreRefusedByTheReader) {
    const std::string json_text = nested("{\"deep\": ", "}", kEightMiB);
    const std::string toml_text = nested("deep = ", "\n", kEightMiB);
    ASSERT_LE(json_text.size(), kEightMiB);
    ASSERT_GT(json_text.size(), kEightMiB - 4);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.type);
        const std::string& text = c.toml ? toml_text : json_text;
        // Starts with two entries and trims or fills them per client. Single-file JSON clients
        // drop the second, "gemini-cli" keeps it absent, "codex" gets "{}" for its JSON file, and
        // "kimi-cli" keeps it absent.
        CurrentTexts current = {text, std::nullopt};
        if (!c.toml && std::string_view(c.type) != "gemini-cli") current.pop_back();
        if (std::string_view(c.type) == "codex") current[1] = "{}";
        const Provider provider = testing::provider(c.protocol, std::string(SERVICE_API_ORIGIN));
        const auto rendered = render_models(c.type, c.version, current, provider, testing::models({"a"}));
        // `ASSERT` inside the loop stops all remaining cases at the first client that accepts the
        // text.
        ASSERT_FALSE(rendered);
        EXPECT_EQ(rendered.error(), c.render_error);
        // Inspection gets the same current texts, because nothing was rendered.
        const auto seen = inspect_contents(c.type, current, {provider});
        ASSERT_FALSE(seen);
        EXPECT_EQ(seen.error(), c.inspect_error);
    }
}

TEST(Hostile, DeepestAcceptedNestingRendersAndReadsBack) {
    // The member sits one level below the top object, so the arrays may take every remaining level.
    const std::size_t depth = formats::kMaxNestingDepth - 1;
    std::string deep = "{\"keep\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
    // Fails early if the reader no longer accepts this depth, before any renderer is blamed.
    ASSERT_TRUE(formats::object(deep)) << "the reader's limit moved";
    for (const char* type : {"claude-code", "windsurf", "antigravity"}) {
        SCOPED_TRACE(type);
        const Provider provider =
            testing::provider(std::string_view(type) == "claude-code" ? "anthropic" : "openai", "https://gw.example.com/v1");
        const auto rendered = render_models(type, std::nullopt, {deep}, provider, testing::models({"a"}));
        ASSERT_TRUE(rendered) << rendered.error();
        const auto back = formats::object((*rendered)[0]);
        ASSERT_TRUE(back) << back.error();
        // The deep member must come back equal, as a parsed value, to what went in.
        EXPECT_EQ(back->at("keep"), formats::object(deep)->at("keep"));
    }
}

}  // namespace
}  // namespace norvex::adapters
