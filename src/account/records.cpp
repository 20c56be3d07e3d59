/*
 * Turns the service's JSON replies into typed records and turns records back into JSON for the
 * interface. Each public reader builds one Fields over the reply, pulls its members in order, and
 * passes the result to done, which yields nothing if any read failed. Nested records (user, model,
 * usage item) are read with the same helpers. Token and password replies are read as a two-way
 * choice: the authorized shape is tried first and the other shape second. Members a reader does
 * not ask for are ignored.
 */
#include "account/records.hpp"

#include <limits>

namespace norvex::account {

namespace {

// Reads members of one object; the first failed read spoils the whole record.
class Fields {
public:
    // ok_ starts false for any non-object, so required and optional lookups on it return nullptr
    // before find is ever reached.
    explicit Fields(const json& value) : value_(value), ok_(value.is_object()) {}
    bool ok() const { return ok_; }

    // A missing member, or one of another type such as a number or null, spoils the record; done
    // then discards the empty string returned here.
    std::string text(const char* key) {
        const json* v = required(key);
        if (v && v->is_string()) return v->get<std::string>();
        ok_ = false;
        return {};
    }
    // Missing or null gives nullopt and keeps the record valid; any other non-string value spoils
    // it.
    std::optional<std::string> optional_text(const char* key) {
        const json* v = optional(key);
        if (!v) return std::nullopt;
        if (v->is_string()) return v->get<std::string>();
        ok_ = false;
        return std::nullopt;
    }
    // Only non-negative integers pass, since nlohmann stores those as unsigned; negatives, floats
    // such as 3.0 and values above max fail. With max 0xFFFFFFFF, 4294967295 passes and 4294967296
    // fails.
    std::uint64_t u64(const char* key, std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
        const json* v = required(key);
        if (v && v->is_number_unsigned() && v->get<std::uint64_t>() <= max) return v->get<std::uint64_t>();
        ok_ = false;
        return 0;
    }
    // Accepts both integer kinds but rejects unsigned values above INT64_MAX, such as
    // 9223372036854775808, which would otherwise turn negative in get<std::int64_t>.
    std::int64_t i64(const char* key) {
        const json* v = required(key);
        if (v && v->is_number_integer()) {
            if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
                ok_ = false;
                return 0;
            }
            return v->get<std::int64_t>();
        }
        ok_ = false;
        return 0;
    }
    double f64(const char* key) {
        const json* v = required(key);
        if (v && v->is_number()) return v->get<double>();
        ok_ = false;
        return 0;
    }
    // The fallback applies only when the member is absent. A member that is present but null or
    // not a boolean spoils the record even when a fallback is given.
    bool boolean(const char* key, std::optional<bool> fallback = std::nullopt) {
        auto it = value_.is_object() ? value_.find(key) : value_.end();
        if (it == value_.end() && fallback) return *fallback;
        if (it != value_.end() && it->is_boolean()) return it->get<bool>();
        ok_ = false;
        return false;
    }
    // With defaulted, an absent member gives an empty list. Otherwise a missing member, a
    // non-array or any non-string item spoils the record, and a bad item also drops the items
    // already read.
    std::vector<std::string> texts(const char* key, bool defaulted = false) {
        auto it = value_.is_object() ? value_.find(key) : value_.end();
        if (it == value_.end() && defaulted) return {};
        std::vector<std::string> out;
        if (it == value_.end() || !it->is_array()) {
            ok_ = false;
            return out;
        }
        for (const auto& item : *it) {
            if (!item.is_string()) {
                ok_ = false;
                return {};
            }
            out.push_back(item.get<std::string>());
        }
        return out;
    }
    // Each item is decoded by read, which returns an optional. An absent or null optional member
    // yields nullopt and the record stays valid. A missing required member, a non-array, or any
    // item that read rejects yields nullopt and spoils the record.
    template <class T, class Read>
    std::optional<std::vector<T>> list(const char* key, Read read, bool optional_member) {
        const json* v = optional_member ? optional(key) : required(key);
        if (!v) return std::nullopt;
        if (!v->is_array()) {
            ok_ = false;
            return std::nullopt;
        }
        std::vector<T> out;
        for (const auto& item : *v) {
            auto one = read(item);
            if (!one) {
                ok_ = false;
                return std::nullopt;
            }
            out.push_back(std::move(*one));
        }
        return out;
    }
    // After any failure this returns nullptr at once, so the first failed read decides the outcome
    // and later reads only return defaults.
    const json* required(const char* key) {
        if (!ok_) return nullptr;
        auto it = value_.find(key);
        if (it == value_.end()) {
            ok_ = false;
            return nullptr;
        }
        return &*it;
    }
    const json* optional(const char* key) {
        if (!ok_) return nullptr;
        auto it = value_.find(key);
        if (it == value_.end() || it->is_null()) return nullptr;
        return &*it;
    }

private:
    // Held by reference, so a Fields must not outlive the json it reads; each reader creates one
    // and drops it within the same call.
    const json& value_;
    bool ok_;
};

// Every reader ends here; a partly filled value is dropped if any read failed.
template <class T>
std::optional<T> done(Fields& f, T value) {
    if (!f.ok()) return std::nullopt;
    return value;
}

// The braced initializer evaluates its members left to right, so every read after the first
// missing string returns an empty string.
std::optional<DesktopUser> read_user(const json& value) {
    Fields f(value);
    DesktopUser u{f.text("id"), f.text("username"), f.text("displayName"), f.text("email")};
    return done(f, std::move(u));
}

std::optional<DesktopModel> read_model(const json& value) {
    Fields f(value);
    DesktopModel m{f.text("id"), f.text("name"), f.texts("protocols")};
    return done(f, std::move(m));
}

std::optional<UsageItem> read_usage_item(const json& value) {
    Fields f(value);
    UsageItem item;
    item.id = f.text("id");
    item.created_at = f.i64("createdAt");
    item.model = f.text("model");
    item.source = f.text("source");
    item.amount_usd = f.f64("amountUsd");
    item.input_tokens = f.u64("inputTokens");
    item.output_tokens = f.u64("outputTokens");
    return done(f, std::move(item));
}

}  // namespace

std::optional<StartResponse> read_start_response(const json& value) {
    Fields f(value);
    StartResponse r;
    r.device_code = f.text("deviceCode");
    r.start.verification_uri = f.text("verificationUri");
    r.start.user_code = f.text("userCode");
    r.start.expires_in = f.u64("expiresIn");
    r.start.interval = f.u64("interval");
    return done(f, std::move(r));
}

// A fresh Fields tries the authorized shape first, so a reply that carries both accessToken and
// status counts as authorized. The pending shape is tried only when accessToken is missing or not
// a string. A reply with neither yields nothing; the value of status is not checked here.
std::optional<TokenResponse> read_token_response(const json& value) {
    {
        Fields f(value);
        TokenAuthorized a{f.text("accessToken")};
        if (f.ok()) return TokenResponse(std::move(a));
    }
    Fields f(value);
    TokenPending p{f.text("status")};
    if (f.ok()) return TokenResponse(std::move(p));
    return std::nullopt;
}

// Works like the token reply, with accessToken taking precedence; a challenge needs status,
// challengeId and expiresIn to be valid together.
std::optional<PasswordResponse> read_password_response(const json& value) {
    {
        Fields f(value);
        TokenAuthorized a{f.text("accessToken")};
        if (f.ok()) return PasswordResponse(std::move(a));
    }
    Fields f(value);
    TwoFactorChallenge c;
    c.status = f.text("status");
    c.challenge_id = f.text("challengeId");
    c.expires_in = f.u64("expiresIn");
    if (f.ok()) return PasswordResponse(std::move(c));
    return std::nullopt;
}

std::optional<Revocation> read_revocation(const json& value) {
    Fields f(value);
    Revocation r{f.boolean("revoked")};
    return done(f, r);
}

std::optional<DesktopAccount> read_desktop_account(const json& value) {
    Fields f(value);
    DesktopAccount a;
    // The user object gets its own Fields, and a missing or malformed user returns nothing at
    // once. catalog_owner is never read from the reply, so it stays empty.
    const json* user = f.required("user");
    auto read = user ? read_user(*user) : std::nullopt;
    if (!read) return std::nullopt;
    a.user = std::move(*read);
    a.balance_usd = f.f64("balanceUsd");
    a.used_usd = f.f64("usedUsd");
    a.request_count = f.u64("requestCount");
    a.quota_per_unit = f.f64("quotaPerUnit");
    return done(f, std::move(a));
}

std::optional<DesktopModels> read_desktop_models(const json& value) {
    Fields f(value);
    DesktopModels m;
    m.models = f.list<DesktopModel>("models", read_model, true);
    m.version = f.optional_text("version");
    m.not_modified = f.boolean("notModified", false);
    return done(f, std::move(m));
}

// items is required even though it is only moved in when present: a missing items member spoils f,
// and done rejects the record. page and pageSize are capped at 0xFFFFFFFF, so the narrowing casts
// cannot truncate.
std::optional<DesktopUsage> read_desktop_usage(const json& value) {
    Fields f(value);
    DesktopUsage u;
    auto items = f.list<UsageItem>("items", read_usage_item, false);
    if (items) u.items = std::move(*items);
    u.total = f.u64("total");
    u.page = static_cast<std::uint32_t>(f.u64("page", 0xFFFFFFFFu));
    u.page_size = static_cast<std::uint32_t>(f.u64("pageSize", 0xFFFFFFFFu));
    return done(f, std::move(u));
}

std::optional<IntegrationResponse> read_integration_response(const json& value) {
    Fields f(value);
    IntegrationResponse r;
    r.base_url = f.text("baseUrl");
    r.api_key = f.text("apiKey");
    r.model_id = f.text("modelId");
    r.model_ids = f.texts("modelIds", true);
    r.client_type = f.optional_text("clientType");
    return done(f, std::move(r));
}

Json to_json(const LoginStart& v) {
    return Json{{"verificationUri", v.verification_uri},
                {"userCode", v.user_code},
                {"expiresIn", v.expires_in},
                {"interval", v.interval}};
}

Json login_poll(std::string_view status) { return Json{{"status", status}}; }

Json to_json(const DesktopUser& v) {
    return Json{{"id", v.id}, {"username", v.username}, {"displayName", v.display_name}, {"email", v.email}};
}

Json to_json(const DesktopAccount& v) {
    return Json{{"user", to_json(v.user)},           {"catalogOwner", v.catalog_owner},
                {"balanceUsd", v.balance_usd},       {"usedUsd", v.used_usd},
                {"requestCount", v.request_count},   {"quotaPerUnit", v.quota_per_unit}};
}

Json to_json(const DesktopModel& v) { return Json{{"id", v.id}, {"name", v.name}, {"protocols", v.protocols}}; }

// Absent models and version are left out of the object rather than written as null; notModified is
// always written.
Json to_json(const DesktopModels& v) {
    Json out = Json::object();
    if (v.models) {
        Json list = Json::array();
        for (const auto& m : *v.models) list.push_back(to_json(m));
        out["models"] = std::move(list);
    }
    if (v.version) out["version"] = *v.version;
    out["notModified"] = v.not_modified;
    return out;
}

Json to_json(const UsageItem& v) {
    return Json{{"id", v.id},         {"createdAt", v.created_at}, {"model", v.model},
                {"source", v.source}, {"amountUsd", v.amount_usd}, {"inputTokens", v.input_tokens},
                {"outputTokens", v.output_tokens}};
}

Json to_json(const DesktopUsage& v) {
    Json items = Json::array();
    for (const auto& item : v.items) items.push_back(to_json(item));
    return Json{{"items", std::move(items)}, {"total", v.total}, {"page", v.page}, {"pageSize", v.page_size}};
}

}  // namespace norvex::account
