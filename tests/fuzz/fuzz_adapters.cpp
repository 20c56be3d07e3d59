// libFuzzer target for the adapters that read the user's own files: on any input, render either refuses with a
// message that holds no key, or produces texts that its reader accepts as the program's complete configuration;
// inspection never crashes; the Codex default file gives back exactly what it had.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/cli_adapters.hpp"
#include "adapters/codex_default.hpp"
#include "adapters/desktop_adapters.hpp"
#include "adapters/provider_config_adapters.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace norvex;
using namespace norvex::adapters;
using fuzz::check;

// A distinctive key, so any refusal that echoes it is caught by a plain substring search.
constexpr std::string_view kKey = "fuzz-key-0123456789abcdef";

Provider make_provider(std::string id, std::string protocol, std::string base_url) {
    Provider p;
    p.id = std::move(id);
    p.name = "Fuzz";
    p.protocol = std::move(protocol);
    p.base_url = std::move(base_url);
    p.api_key = std::string(kKey);
    p.is_active = true;
    return p;
}

Model make_model(std::string name, std::string provider_id) {
    Model m;
    m.name = std::move(name);
    m.provider_id = std::move(provider_id);
    m.context_window = 8192;
    m.is_active = true;
    return m;
}

// The input's texts: split at NUL bytes; a text that is exactly "-" stands for an absent file.
CurrentTexts texts_of(std::string_view data, std::size_t count) {
    CurrentTexts texts;
    for (std::size_t i = 0; i < count; ++i) {
        // Each text but the last ends at the next NUL; the last takes the rest, NULs included.
        // With count 2, "a\0-" gives "a" and an absent file, while "abc" gives "abc" and ""
        // because nothing is left for the second text.
        const std::size_t end = i + 1 == count ? data.size() : std::min(data.find('\0'), data.size());
        const std::string_view part = data.substr(0, end);
        texts.push_back(part == "-" ? std::nullopt : std::optional<std::string>(part));
        data.remove_prefix(std::min(end + 1, data.size()));
    }
    return texts;
}

template <class T>
void check_refusal(const Outcome<T>& result) {
    // Only refusals are checked here: none may contain the key.
    if (!result) check(result.error().find(kKey) == std::string::npos, "key in a refusal");
}

// A rendered file must read back with credentials, exactly the chosen model and a base URL.
void check_configured(const Outcome<ClientReading>& reading, const std::string& model) {
    check(reading.has_value(), "reader refused a rendered file");
    check(reading->credentials && reading->model == model && reading->base_url.has_value(),
          "rendered file does not read back as configured");
}

// count is how many files the adapter type works on, and so how many texts the input is split
// into.
void cli(std::string_view type, std::string_view data, std::size_t count) {
    const Provider p = make_provider("prov-1", "openai", "https://llm.example.com/");
    const Model m = make_model("gpt-4.1", p.id);
    const CurrentTexts texts = texts_of(data, count);
    (void)cli_adapters::inspect(type, texts);
    CurrentTexts start = texts;
    // For these two types the catalog is first pruned to the provider's two models, and rendering
    // starts from the pruned texts.
    if (type == "kilo" || type == "openclaw") {
        auto pruned = cli_adapters::selected_catalog(type, texts, p, {m, make_model("other", p.id)});
        check_refusal(pruned);
        if (!pruned) return;
        start = *pruned;
    }
    auto out = cli_adapters::render(type, start, p, m);
    check_refusal(out);
    if (!out) return;
    check(out->size() == count, "wrong number of texts");
    // The rendered texts, read as the current files, must come back as configured.
    check_configured(cli_adapters::inspect(type, as_current(*out)), m.name);
    // Rendering again over its own output must give identical texts.
    auto again = cli_adapters::render(type, as_current(*out), p, m);
    check(again.has_value() && *again == *out, "render is not stable over its own output");
}

void workbuddy(std::string_view data) {
    const Provider p = make_provider("prov-1", "openai", "https://llm.example.com/v1");
    const Model m = make_model("gpt-4.1", p.id);
    const CurrentTexts texts = texts_of(data, 1);
    (void)desktop_adapters::inspect("workbuddy", texts);
    auto start = desktop_adapters::selected_catalog(texts, p, {m});
    check_refusal(start);
    if (!start) return;
    auto out = desktop_adapters::render("workbuddy", *start, p, m);
    check_refusal(out);
    if (!out) return;
    auto reading = desktop_adapters::inspect("workbuddy", as_current(*out));
    // The one refusal allowed: with several of its models present the reader cannot tell which is
    // selected; any other refusal fails.
    if (!reading) {
        check(reading.error() == "Multiple Norvex WorkBuddy models; active selection cannot be inferred", "reader refused");
        return;
    }
    check_configured(reading, m.name);
}

void claude_desktop(std::string_view data) {
    const Provider p = make_provider("prov-1", "anthropic", "https://gw.example.com/v1/messages");
    const CurrentTexts texts = texts_of(data, 4);
    (void)desktop_adapters::inspect("claude-desktop", texts);
    // Two models are rendered, and reading back must select the first, "a".
    auto out = desktop_adapters::render_claude_models(texts, p, {make_model("a", p.id), make_model("b", p.id)});
    check_refusal(out);
    if (out) check_configured(desktop_adapters::inspect("claude-desktop", as_current(*out)), "a");
}

void provider_config(std::string_view type, std::string_view data) {
    const bool harness = type == "deepseek-harness";
    // The harness type gets the anthropic protocol and the other type gemini; both point at
    // SERVICE_API_ORIGIN and each has a fixed version.
    const Provider p = make_provider("desktop", harness ? "anthropic" : "gemini", std::string(SERVICE_API_ORIGIN));
    const std::optional<std::string> version = harness ? "0.2.3-alpha.2" : "1.5.20";
    const CurrentTexts texts = texts_of(data, 2);
    (void)provider_config_adapters::inspect(type, texts);
    auto out = provider_config_adapters::render(type, version, texts, p, {make_model("m-1", "desktop")});
    check_refusal(out);
    if (out) check_configured(provider_config_adapters::inspect(type, as_current(*out)), "m-1");
}

void codex(std::string_view data) {
    // The whole input is one file; exactly "-" stands for no file.
    const std::optional<std::string> text = data == "-" ? std::nullopt : std::optional<std::string>(data);
    auto out = codex_default::render(text, codex_default::service_endpoint(), kKey, "gpt-5");
    check_refusal(out);
    if (!out) return;
    check(codex_default::matches(*out, *out), "rendered file does not match itself");
    // Restoring with the rendered file both as the current text and as what was written must give
    // back the original, including its absence.
    auto restored = codex_default::restore(*out, text, *out);
    check(restored.has_value() && *restored == text, "restore did not give the file back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const norvex::fuzz::CpuBound cpu_bound(bytes, size);
    if (size == 0) return 0;
    // The first byte picks the target and the rest is its data: a first byte of 10 gives 10 % 9 =
    // 1, hermes with two texts.
    const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    switch (bytes[0] % 9) {
        case 0: cli("kilo", data, 1); break;
        case 1: cli("hermes", data, 2); break;
        case 2: cli("openclaw", data, 1); break;
        case 3: cli("grok-build", data, 1); break;
        case 4: workbuddy(data); break;
        case 5: claude_desktop(data); break;
        case 6: provider_config("antigravity-cli", data); break;
        case 7: provider_config("deepseek-harness", data); break;
        // With % 9 the only value left is 8.
        default: codex(data); break;
    }
    return 0;
}
