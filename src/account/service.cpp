/*
 * Sends requests to the Norvex service and turns every result into either strictly read JSON or
 * one error text. request resolves the path against the site, refuses any other origin, and sends
 * the call with fixed headers, timeouts, a size limit and a proxy choice. Transport errors map to
 * fixed messages. A non-2xx status goes to translate_failure, which checks the reply's error code
 * against table1, then, for the integration path only, against table2, and finally falls back to
 * the status. A 2xx body must pass read_reply.
 */
#include "account/service.hpp"

#include "formats/json_record.hpp"
#include "formats/json_text.hpp"
#include "platform/http_client.hpp"

namespace norvex::account {

namespace {

constexpr std::string_view kTimeout = "Norvex 连接超时，请检查系统网络或代理设置。";
constexpr std::string_view kNetwork = "Norvex 网络连接失败，请检查系统网络或代理设置。";
constexpr std::string_view kReadFailed = "Norvex 响应读取失败。";

// Scalars count 0, and each array or object adds one level, so [] is 1 and [[1]] is 2.
std::size_t depth(const nlohmann::json& value) {
    if (!value.is_structured()) return 0;
    std::size_t deepest = 0;
    for (const auto& item : value) deepest = std::max(deepest, depth(item));
    return deepest + 1;
}

// Path and query are ignored; only scheme, host and port must match.
bool same_origin(const formats::Url& a, const formats::Url& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// These codes map the same way on every path; a code not listed here gives nullopt.
std::optional<std::string> table1(std::string_view code) {
    static const std::pair<std::string_view, std::string_view> rows[] = {
        {"rate_limited", "DESKTOP_SLOW_DOWN"},
        {"session_busy", "Norvex 登录会话正在刷新，请稍后重试（SESSION_BUSY）。"},
        {"expired_token", "DESKTOP_AUTH_EXPIRED_OR_INVALID"},
        {"invalid_grant", "DESKTOP_AUTH_EXPIRED_OR_INVALID"},
        {"invalid_two_factor", "DESKTOP_INVALID_TWO_FACTOR"},
        {"turnstile_required", "DESKTOP_TURNSTILE_REQUIRED"},
        {"invalid_credentials", "DESKTOP_INVALID_CREDENTIALS"},
        {"registration_failed", "DESKTOP_REGISTRATION_FAILED"},
        {"verification_failed", "DESKTOP_VERIFICATION_FAILED"},
        {"upstream_unavailable", "Norvex 上游服务暂不可用，未取得有效接入结果（UPSTREAM）。"},
    };
    for (auto [key, text] : rows)
        if (key == code) return std::string(text);
    return std::nullopt;
}

// A missing, non-string or unknown diagnostic gets the DT00 label.
std::string stage(const nlohmann::json* diagnostic) {
    static const std::pair<std::string_view, std::string_view> rows[] = {
        {"lock", "DT01：接入并发锁"},       {"search", "DT02：查找客户端 Key"}, {"update", "DT03：更新客户端 Key"},
        {"create", "DT04：创建客户端 Key"}, {"verify", "DT05：回读校验客户端 Key"}, {"key", "DT06：获取客户端凭据"},
        {"release", "DT07：释放接入锁"},
    };
    if (diagnostic && diagnostic->is_string())
        for (auto [key, text] : rows)
            if (key == diagnostic->get_ref<const std::string&>()) return std::string(text);
    return "DT00：服务端未提供可识别的阶段";
}

// invalid_request is mapped only when the request body names one of the listed clientType values;
// otherwise, and for unlisted codes, this returns nullopt and the HTTP status decides.
std::optional<std::string> table2(std::string_view code, const nlohmann::json& reply,
                                  const std::optional<nlohmann::json>& request_body) {
    if (code == "model_forbidden") return "DESKTOP_MODEL_FORBIDDEN";
    if (code == "invalid_request") {
        const nlohmann::json* type = nullptr;
        if (request_body && request_body->is_object()) {
            auto it = request_body->find("clientType");
            if (it != request_body->end() && it->is_string()) type = &*it;
        }
        if (!type) return std::nullopt;
        const auto& t = type->get_ref<const std::string&>();
        if (t == "kimi-cli") return "当前官网未确认 Kimi CLI 的专属 Key 授权，未写入配置。可以使用手动配置指南。";
        if (t == "opencode-desktop") return "当前官网尚未支持 OpenCode Desktop 专属 Key，未写入配置，也未使用 CLI Key。";
        if (t == "deepseek-harness" || t == "antigravity-cli") return "当前官网尚未确认该应用的专属 Key，未写入配置。";
        return std::nullopt;
    }
    auto it = reply.find("diagnostic");
    const nlohmann::json* diagnostic = it == reply.end() ? nullptr : &*it;
    if (code == "desktop_token_unavailable")
        return "Norvex 服务端接入失败（" + stage(diagnostic) + "）。未返回有效接入凭据，本次未写入应用配置。";
    if (code == "desktop_token_requires_action")
        return "已有 Norvex 客户端 Key 的状态或权限不符合接入要求，未自动替换或启用。请检查 Key 管理（" + stage(diagnostic) +
               "）。";
    return std::nullopt;
}

}  // namespace

std::optional<nlohmann::json> read_reply(std::string_view body) {
    auto parsed = formats::read_record_json(body);
    if (!parsed || depth(*parsed) > 127) return std::nullopt;
    return std::move(*parsed);
}

Outcome<formats::Url> site_url(const ServiceConfig& config) {
    auto url = formats::parse_url(config.site);
    if (!url || url->scheme != "https" || !url->host || url->host->empty()) return fail(kContract);
    return std::move(*url);
}

std::string translate_failure(long status, std::string_view body, std::string_view path,
                              const std::optional<nlohmann::json>& request_body) {
    // Parsing without exceptions yields a discarded value on bad input, which is not an object, so
    // the code falls through to the status.
    nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
    if (reply.is_object()) {
        auto it = reply.find("error");
        if (it != reply.end() && it->is_string()) {
            const auto& code = it->get_ref<const std::string&>();
            if (auto text = table1(code)) return *text;
            if (path == "/api/desktop/integration")
                if (auto text = table2(code, reply, request_body)) return *text;
        }
    }
    // For example, a 429 with {"error":"rate_limited"} maps through table1, while a 403 whose code
    // is unknown gives the generic text with "HTTP 403".
    switch (status) {
        case 400: return "DESKTOP_AUTH_EXPIRED_OR_INVALID";
        case 401: return "DESKTOP_AUTH_REQUIRED";
        case 404: return "Norvex 桌面接口尚未部署，请联系管理员发布配套服务。";
        case 429: return "DESKTOP_SLOW_DOWN";
        default: return "Norvex 请求失败（HTTP " + std::to_string(status) + "）。";
    }
}

Outcome<nlohmann::json> request(const ServiceConfig& config, const formats::Url& site, std::string_view method,
                                std::string_view path, const std::optional<std::string>& token,
                                const std::optional<nlohmann::json>& body) {
    // A path that resolves to another scheme, host or port is refused with the contract message
    // and never sent.
    auto url = formats::parse_url(path, &site);
    if (!url || !same_origin(*url, site)) return fail(kContract);

    http::Request call;
    call.method = std::string(method);
    call.url = url->href();
    call.connect_timeout = config.connect_timeout;
    call.total_timeout = config.total_timeout;
    call.max_body = kReplyLimit;
    // A loopback site bypasses the system proxy; every other host uses it.
    call.proxy = site.host == "127.0.0.1" ? http::Proxy::None : http::Proxy::System;
    call.extra_ca_pem = config.extra_ca_pem;
    call.headers.push_back({"Accept", "application/json"});
    if (token) call.headers.push_back({"Authorization", "Bearer " + *token});
    if (body) {
        call.headers.push_back({"Content-Type", "application/json"});
        call.body = formats::json_text(*body);
    }
    auto reply = http::perform(call);
    if (!reply) {
        switch (reply.error().kind) {
            case http::ErrorKind::Setup: return fail("无法初始化 Norvex 安全连接。");
            case http::ErrorKind::Timeout: return fail(kTimeout);
            case http::ErrorKind::Read: return fail(kReadFailed);
            case http::ErrorKind::TooLarge: return fail(kContract);
            default: return fail(kNetwork);
        }
    }
    // The request body is passed along so that table2 can read the clientType that was sent.
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected(translate_failure(reply->status, reply->body, path, body));
    auto value = read_reply(reply->body);
    if (!value) return fail(kContract);
    return std::move(*value);
}

}  // namespace norvex::account
