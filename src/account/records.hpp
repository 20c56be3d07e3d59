/*
 * Declares the records read from service replies, the records written for the interface, and the
 * functions that convert between them. Each reader returns an empty optional when a required
 * member is missing or has the wrong type, and ignores members it does not know.
 */
#pragma once
// desktop_account: the service's reply records (strict readers) and the records handed to the
// interface (written in declared member order).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/command_result.hpp"

namespace norvex::account {

using nlohmann::json;

struct LoginStart {
    std::string verification_uri;
    std::string user_code;
    std::uint64_t expires_in = 0;
    std::uint64_t interval = 0;
};
// Only the LoginStart part has a writer, so device_code never appears in the JSON handed to the
// interface.
struct StartResponse {
    std::string device_code;
    LoginStart start;
};

struct TokenAuthorized {
    std::string access_token;
};
struct TokenPending {
    std::string status;
};
using TokenResponse = std::variant<TokenAuthorized, TokenPending>;

struct TwoFactorChallenge {
    std::string status;
    std::string challenge_id;
    std::uint64_t expires_in = 0;
};
using PasswordResponse = std::variant<TokenAuthorized, TwoFactorChallenge>;

struct Revocation {
    bool revoked = false;
};

struct DesktopUser {
    std::string id, username, display_name, email;
};
struct DesktopAccount {
    DesktopUser user;
    std::string catalog_owner;  // filled by the account command, never read
    double balance_usd = 0, used_usd = 0;
    std::uint64_t request_count = 0;
    double quota_per_unit = 0;
};

struct DesktopModel {
    std::string id, name;
    std::vector<std::string> protocols;
};
// An unset models means the reply had no model list, which differs from an empty list;
// not_modified defaults to false when the reply omits it.
struct DesktopModels {
    std::optional<std::vector<DesktopModel>> models;
    std::optional<std::string> version;
    bool not_modified = false;
};

struct UsageItem {
    std::string id;
    std::int64_t created_at = 0;
    std::string model, source;
    double amount_usd = 0;
    std::uint64_t input_tokens = 0, output_tokens = 0;
};
struct DesktopUsage {
    std::vector<UsageItem> items;
    std::uint64_t total = 0;
    // These are 32-bit because the reader rejects any page or pageSize above 0xFFFFFFFF.
    std::uint32_t page = 0, page_size = 0;
};

// model_ids is empty when the reply omits modelIds; client_type is unset when the member is absent
// or null.
struct IntegrationResponse {
    std::string base_url, api_key, model_id;
    std::vector<std::string> model_ids;
    std::optional<std::string> client_type;
};

std::optional<StartResponse> read_start_response(const json& value);
std::optional<TokenResponse> read_token_response(const json& value);
std::optional<PasswordResponse> read_password_response(const json& value);
std::optional<Revocation> read_revocation(const json& value);
std::optional<DesktopAccount> read_desktop_account(const json& value);
std::optional<DesktopModels> read_desktop_models(const json& value);
std::optional<DesktopUsage> read_desktop_usage(const json& value);
std::optional<IntegrationResponse> read_integration_response(const json& value);
// Free JSON: any value.
inline std::optional<json> read_any(const json& value) { return value; }

Json to_json(const LoginStart& value);
Json login_poll(std::string_view status);
Json to_json(const DesktopUser& value);
Json to_json(const DesktopAccount& value);
Json to_json(const DesktopModel& value);
Json to_json(const DesktopModels& value);
Json to_json(const UsageItem& value);
Json to_json(const DesktopUsage& value);

}  // namespace norvex::account
