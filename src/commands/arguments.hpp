#pragma once
// Strict reading of an interface call's JSON arguments: exact keys, exact JSON types, ranges.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/command_result.hpp"

namespace norvex {

// An argument error: the shell's rejection text, naming the key and the command.
template <class T>
using ArgResult = std::expected<T, std::string>;

// The four account pages of the service site that `desktop_open_website` may open.
enum class WebsitePage { Console, Billing, Models, Keys };
std::string_view website_page_name(WebsitePage page);

// Sends one message on an interface-created channel; the shell delivers it to the page.
using ChannelSink = std::function<void(std::uint32_t channel, Json message)>;

// A per-call message channel passed as an argument value; the page encodes it as {"__channel__": id}.
class Channel {
public:
    Channel(std::uint32_t id, ChannelSink sink) : id_(id), sink_(std::move(sink)) {}
    std::uint32_t id() const { return id_; }
    void send(Json message) const;

private:
    std::uint32_t id_;
    ChannelSink sink_;
};

std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view detail);

class Arguments {
public:
    Arguments(std::string_view command, const Json& args, ChannelSink channels = {})
        : command_(command), args_(args), channels_(std::move(channels)) {}

    std::string_view command() const { return command_; }

    ArgResult<std::string> text(std::string_view key) const;
    ArgResult<std::optional<std::string>> optional_text(std::string_view key) const;
    ArgResult<bool> boolean(std::string_view key) const;
    ArgResult<std::optional<bool>> optional_boolean(std::string_view key) const;
    ArgResult<std::uint32_t> u32(std::string_view key) const;
    ArgResult<std::int64_t> i64(std::string_view key) const;
    ArgResult<std::vector<std::string>> text_list(std::string_view key) const;
    ArgResult<WebsitePage> website_page(std::string_view key) const;
    ArgResult<Channel> channel(std::string_view key) const;

private:
    // The value under `key`, or nullptr when the key is missing (or `args` is no object).
    const Json* find(std::string_view key) const;
    ArgResult<const Json*> required(std::string_view key) const;
    std::unexpected<std::string> invalid(std::string_view key, const Json& value, std::string_view expected) const;

    std::string command_;
    const Json& args_;
    ChannelSink channels_;
};

}  // namespace norvex
