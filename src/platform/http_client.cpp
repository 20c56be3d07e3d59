/*
 * Runs one HTTP request per call on a fresh libcurl easy handle. perform sets the options from the
 * Request, then libcurl drives three callbacks that share one Transfer: on_header rebuilds the
 * header list per reply and applies the size cap and the on_headers check once the final header
 * block ends, on_body enforces the cap and streams or buffers the body, and on_progress relays
 * progress. When libcurl fails, the flags the callbacks left in Transfer choose the error kind.
 */
#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>

// Generated at build time from the CA bundle named by NORVEX_CA_BUNDLE.
extern const char norvex_builtin_ca_bundle[];
extern const std::size_t norvex_builtin_ca_bundle_size;

namespace norvex::http {

// From 7.83 on, libcurl keeps a custom Authorization header to the first host, port and scheme of a redirect.
static_assert(LIBCURL_VERSION_NUM >= 0x075300, "libcurl 7.83 or later is needed");

namespace {

// ASCII-only case folding; bytes outside A-Z compare exactly.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Trailing CR and LF are dropped as well, since libcurl hands header lines over with their line
// ending.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// State shared by the callbacks of one transfer; perform reads its flags afterwards to classify a
// failure.
struct Transfer {
    const Request* request = nullptr;
    Response response;
    bool headers_done = false;
    bool too_large = false;
    bool aborted = false;
    std::uint64_t received = 0;
};

std::optional<std::uint64_t> declared_length(const Response& response) {
    auto value = response.header("content-length");
    if (!value) return std::nullopt;
    std::string_view text = trim(*value);
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // An overflowing length becomes UINT64_MAX, so it exceeds any cap; empty text or text with
    // trailing junk, e.g. "42abc", yields none.
    if (ec == std::errc::result_out_of_range) return UINT64_MAX;
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// libcurl calls this once per header line, including the status lines and the blank line that ends
// each block.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        // A new status line (an interim 1xx or the final reply) starts a fresh header set.
        t->response.headers.clear();
        auto space = line.find(' ');
        long status = 0;
        // Reads the three digits after the first space: "HTTP/1.1 204 No Content" gives 204; a
        // shorter line leaves 0.
        if (space != std::string_view::npos && line.size() >= space + 4)
            std::from_chars(line.data() + space + 1, line.data() + space + 4, status);
        t->response.status = status;
        return n;
    }
    if (trim(line).empty()) {
        // A 3xx with a Location that libcurl will follow is not final, and 1xx blocks are skipped,
        // so the checks run only on the reply whose body will arrive.
        const bool followed = t->request->https_redirects > 0 && t->response.status >= 300 &&
                              t->response.status < 400 && t->response.header("location").value_or("") != "";
        if (t->response.status >= 200 && !followed) {
            t->headers_done = true;
            auto length = declared_length(t->response);
            if (length && t->request->max_body && *length > *t->request->max_body) {
                t->too_large = true;
                // Returning a count other than n makes libcurl stop the transfer with an error,
                // which perform then reports through the flag set here.
                return 0;
            }
            if (t->request->on_headers &&
                !t->request->on_headers(t->response.status, t->response.headers, length)) {
                t->aborted = true;
                return 0;
            }
        }
        return n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        t->response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                         std::string(trim(line.substr(colon + 1))));
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // The cap counts all bytes so far: with max_body 100 and 90 received, a 20-byte chunk is
    // refused before any of it is passed on.
    if (t->request->max_body && t->received + n > *t->request->max_body) {
        t->too_large = true;
        return 0;
    }
    t->received += n;
    if (t->request->sink) {
        if (!t->request->sink(std::string_view(data, n))) {
            t->aborted = true;
            return 0;
        }
    } else {
        t->response.body.append(data, n);
    }
    return n;
}

int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    std::optional<std::uint64_t> total;
    // libcurl reports 0 while the total is unknown, which becomes no total.
    if (dltotal > 0) total = static_cast<std::uint64_t>(dltotal);
    if (!t->request->progress(static_cast<std::uint64_t>(std::max<curl_off_t>(dlnow, 0)), total)) {
        t->aborted = true;
        // A non-zero return makes libcurl abort the transfer.
        return 1;
    }
    return 0;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool has_header(const std::vector<Header>& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return iequals(h.first, name); });
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) return value;
    return std::nullopt;
}

std::string_view builtin_ca_bundle() { return {norvex_builtin_ca_bundle, norvex_builtin_ca_bundle_size}; }

std::expected<Response, Error> perform(const Request& request) {
    static std::once_flag global_init;
    static CURLcode global_rc = CURLE_OK;
    // Global initialisation runs once per process; its failure is remembered, so every later call
    // fails with Setup.
    std::call_once(global_init, [] { global_rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
    auto setup_error = [](std::string detail) { return std::unexpected(Error{ErrorKind::Setup, std::move(detail)}); };
    if (global_rc != CURLE_OK) return setup_error("libcurl initialisation failed");

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return setup_error("libcurl handle unavailable");
    CURL* c = easy.get();

    Transfer transfer;
    transfer.request = &request;

    // The built-in roots and the caller's PEM are joined into one in-memory bundle, with a newline
    // between them in case the first lacks a final one.
    std::string roots(builtin_ca_bundle());
    if (!request.extra_ca_pem.empty()) {
        roots += '\n';
        roots += request.extra_ca_pem;
    }
    curl_blob blob{roots.data(), roots.size(), CURL_BLOB_COPY};

    std::unique_ptr<curl_slist, ListDeleter> list;
    // curl_slist_append returns the head, or null on failure; ownership moves to the returned
    // pointer without freeing it, and on failure the old list stays owned.
    auto add_header = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) return false;
        (void)list.release();
        list.reset(next);
        return true;
    };
    bool headers_ok = true;
    // The &= keeps appending after a failure but remembers it, so one check covers all of them.
    for (const auto& [name, value] : request.headers) headers_ok &= add_header(name + ": " + value);
    // libcurl's own defaults are dropped: no Accept unless asked, no Expect, no form content type.
    if (!has_header(request.headers, "Accept")) headers_ok &= add_header("Accept:");
    headers_ok &= add_header("Expect:");
    if (!request.body && !has_header(request.headers, "Content-Type")) headers_ok &= add_header("Content-Type:");
    if (!headers_ok) return setup_error("header list allocation failed");

    char errbuf[CURL_ERROR_SIZE] = {};
    CURLcode rc = CURLE_OK;
    // Once an option fails, the rest are skipped and rc keeps that first error for the single
    // check below.
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(c, option, value);
    };
    set(CURLOPT_ERRORBUFFER, errbuf);
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FOLLOWLOCATION, request.https_redirects > 0 ? 1L : 0L);
    // Redirect hops are limited to https, and the Authorization header is not sent to a different
    // host.
    if (request.https_redirects > 0) {
        set(CURLOPT_MAXREDIRS, static_cast<long>(request.https_redirects));
        set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
        set(CURLOPT_UNRESTRICTED_AUTH, 0L);
    }
    set(CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https");
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_CAINFO_BLOB, &blob);
    set(CURLOPT_HTTPHEADER, list.get());
    set(CURLOPT_HEADERFUNCTION, on_header);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, on_body);
    set(CURLOPT_WRITEDATA, &transfer);
    // An empty proxy plus a no-proxy list of "*" overrides any proxy environment variables.
    if (request.proxy == Proxy::None) {
        set(CURLOPT_PROXY, "");
        set(CURLOPT_NOPROXY, "*");
    }
    if (request.progress) {
        set(CURLOPT_NOPROGRESS, 0L);
        set(CURLOPT_XFERINFOFUNCTION, on_progress);
        set(CURLOPT_XFERINFODATA, &transfer);
    }
    if (request.method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        set(CURLOPT_POST, 1L);
        // A POST without a body still sends an empty body; COPYPOSTFIELDS makes libcurl keep its
        // own copy.
        const std::string& body = request.body ? *request.body : std::string();
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        set(CURLOPT_COPYPOSTFIELDS, body.c_str());
    } else {
        set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.body) {
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
            set(CURLOPT_COPYPOSTFIELDS, request.body->c_str());
        }
    }
    if (rc != CURLE_OK) return setup_error(curl_easy_strerror(rc));

    rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        // Order matters: a cap or callback abort outranks a read error, and a time-out counts as
        // Timeout only before the headers were done.
        ErrorKind kind = ErrorKind::Connect;
        if (transfer.too_large) kind = ErrorKind::TooLarge;
        else if (transfer.aborted) kind = ErrorKind::Aborted;
        else if (transfer.headers_done) kind = ErrorKind::Read;
        else if (rc == CURLE_OPERATION_TIMEDOUT) kind = ErrorKind::Timeout;
        return std::unexpected(Error{kind, std::move(detail)});
    }
    long status = 0;
    // The final status comes from libcurl rather than from the last status line parsed.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = status;
    return std::move(transfer.response);
}

}  // namespace norvex::http
