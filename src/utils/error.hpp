#pragma once
// The one error type of the library layer, and the result types commands hand to the dispatcher.
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace norvex {

class AppError {
public:
    enum class Kind {
        Database,
        Io,
        Json,
        Http,
        Keychain,
        Provider,
        Model,
        Client,
        Config,
        NotFound,
        InvalidInput,
        Other,
    };

    // Library-error variants: `text` is the library's own message, `debug` its debug form
    // (defaults to the text quoted).
    static AppError database(std::string text, std::string debug = {});
    static AppError io(std::string text, std::string debug = {});
    static AppError io(const std::error_code& ec);
    static AppError json(std::string text, std::string debug = {});
    static AppError http(std::string text, std::string debug = {});

    static AppError keychain(std::string text) { return {Kind::Keychain, std::move(text), {}}; }
    static AppError provider(std::string text) { return {Kind::Provider, std::move(text), {}}; }
    static AppError model(std::string text) { return {Kind::Model, std::move(text), {}}; }
    static AppError client(std::string text) { return {Kind::Client, std::move(text), {}}; }
    static AppError config(std::string text) { return {Kind::Config, std::move(text), {}}; }
    static AppError not_found(std::string text) { return {Kind::NotFound, std::move(text), {}}; }
    static AppError invalid_input(std::string text) { return {Kind::InvalidInput, std::move(text), {}}; }
    static AppError other(std::string text) { return {Kind::Other, std::move(text), {}}; }

    Kind kind() const { return kind_; }
    // The payload's own text, without the variant prefix.
    const std::string& text() const { return text_; }
    // Prefix + payload text: the only form that reaches the interface.
    std::string display() const;
    // Variant name + payload debug form in parentheses; used in fatal start-up reports only.
    std::string debug() const;

    static std::string_view kind_name(Kind kind);
    static std::string_view prefix(Kind kind);

    bool operator==(const AppError&) const = default;

private:
    AppError(Kind kind, std::string text, std::string debug)
        : kind_(kind), text_(std::move(text)), debug_(std::move(debug)) {}

    Kind kind_;
    std::string text_;
    std::string debug_;  // empty: quote the text
};

// Debug quoting of a text: double quotes, with \" \\ \n \r \t \0 escapes and \u{..} for invisible and
// combining characters (invalid UTF-8 shows as U+FFFD).
std::string debug_quote(std::string_view text);

// Debug form of an operating-system error: `Os { code: N, message: "…" }`.
std::string io_error_debug(const std::error_code& ec);

template <class T>
using Result = std::expected<T, AppError>;

inline std::unexpected<AppError> fail(AppError error) { return std::unexpected(std::move(error)); }

}  // namespace norvex
