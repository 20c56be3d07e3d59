// fuzz-sources: src/platform/shell/page_call.cpp src/commands/arguments.cpp
// libFuzzer target: reading a page call. A call read has a valid UTF-8 name and token, and arguments that
// nest no deeper than the readers' limit and write out and read back unchanged, apart from the arguments
// refused as unreadable; every argument reader answers on them. A text strict JSON takes, within the
// limit, reads as nlohmann reads it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/arguments.hpp"
#include "formats/json_reader.hpp"
#include "fuzz_check.hpp"
#include "platform/shell/page_call.hpp"
#include "utils/utf8.hpp"

using norvex::Arguments;
using norvex::Json;
using norvex::fuzz::check;

namespace {

constexpr std::size_t kLimit = norvex::formats::kMaxNestingDepth;

// Levels of arrays and objects in `value`, counted without recursion.
std::size_t depth_of(const Json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [item, depth] = pending.back();
        pending.pop_back();
        if (!item->is_structured()) continue;
        deepest = std::max(deepest, depth + 1);
        for (const auto& child : *item) pending.emplace_back(&child, depth + 1);
    }
    return deepest;
}

// Levels of brackets in a text that is valid JSON.
std::size_t text_depth(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

std::string strict_dump(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict);
}

bool round_trips(const Json& value) {
    try {
        return Json::parse(strict_dump(value)) == value;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

void read_every_way(const Arguments& args, std::string_view key) {
    (void)args.text(key);
    (void)args.optional_text(key);
    (void)args.boolean(key);
    (void)args.optional_boolean(key);
    (void)args.u32(key);
    (void)args.i64(key);
    (void)args.text_list(key);
    (void)args.website_page(key);
    (void)args.channel(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const norvex::fuzz::CpuBound cpu_bound(data, size);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto call = norvex::shell::read_page_call(text);

    // Small enough for nlohmann's own object insertion, which searches each member linearly.
    if (size <= 16 * 1024) {
        const norvex::fuzz::Unmetered pause;
        const Json reference = Json::parse(text, nullptr, false);
        if (!reference.is_discarded() && text_depth(text) <= kLimit) {
            const bool is_call = reference.is_object() && reference.contains("token") && reference["token"].is_string() &&
                                 reference.contains("cmd") && reference["cmd"].is_string();
            check(call.has_value() == is_call, "read a call other than nlohmann reads the text");
            if (call) {
                check(call->token == reference["token"] && call->cmd == reference["cmd"], "name or token differs from nlohmann's");
                check(call->args == (reference.contains("args") ? reference["args"] : Json::object()),
                      "arguments differ from nlohmann's");
            }
        }
    }
    if (!call) return 0;

    check(norvex::formats::utf8_valid(call->token), "token is not UTF-8");
    check(norvex::formats::utf8_valid(call->cmd), "name is not UTF-8");
    Arguments args(call->cmd, call->args);
    const std::string unreadable =
        norvex::invalid_argument_text(call->cmd, "x", "invalid type: an unreadable value, expected a string");
    if (call->args.is_object()) {
        // Only whole arguments are unreadable; the rest is plain JSON within the limit below the call and its
        // arguments.
        for (auto it = call->args.begin(); it != call->args.end(); ++it) {
            check(norvex::formats::utf8_valid(it.key()), "argument key is not UTF-8");
            if (it.value().is_discarded()) {
                const Json alone = Json::object({{"x", it.value()}});
                const Arguments one(call->cmd, alone);
                check(one.text("x").error() == unreadable, "unreadable argument not refused as such");
                continue;
            }
            const norvex::fuzz::Unmetered pause;
            check(depth_of(it.value()) <= kLimit - 2, "argument nests past the limit");
            check(round_trips(it.value()), "argument does not write out and read back");
        }
        read_every_way(args, "id");
        read_every_way(args, "page");
        if (!call->args.empty()) read_every_way(args, call->args.begin().key());
    } else if (!call->args.is_discarded()) {
        {
            const norvex::fuzz::Unmetered pause;
            check(depth_of(call->args) <= kLimit - 1, "arguments nest past the limit");
            check(round_trips(call->args), "arguments do not write out and read back");
        }
        read_every_way(args, "id");
    }
    return 0;
}
