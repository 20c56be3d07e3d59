#include "platform/shell/desktop_shell.hpp"

#include <gtk/gtk.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "formats/json_text.hpp"
#include "platform/app_context.hpp"
#include "platform/downloads.hpp"
#include "platform/shell/asset_table.hpp"
#include "platform/shell/bridge_script.hpp"
#include "platform/shell/opener.hpp"
#include "platform/shell/page_call.hpp"

namespace norvex::shell {

namespace {

constexpr const char* kScheme = "norvex";
constexpr std::string_view kOrigin = "norvex://localhost";
constexpr std::string_view kVersionCommand = "plugin:app|version";
constexpr int kStartFailureStatus = 101;

// What the window needs that is computed once before the loop starts.
struct ShellContext {
    std::string token;
    std::string bridge_script;
    std::vector<guint8> icon_pixels;  // 32 x 32 RGBA
};

struct Shell {
    BridgeHandler* handler = nullptr;
    ShellContext context;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;  // cleared when the window goes; touched on the main thread only
    // Counts committed page loads (main thread only), so channel messages reach only the page that asked.
    std::uint64_t page = 0;
    std::optional<std::filesystem::path> download_folder;
};

Shell* g_shell = nullptr;  // main thread only
std::thread::id g_main_thread;  // set before the first call arrives

std::string random_token() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// The logo as a 32 x 32 window icon: a blue band over a navy band on a transparent ground.
std::vector<guint8> logo_pixels() {
    std::vector<guint8> pixels(32 * 32 * 4, 0);
    auto band = [&](int top, int bottom, guint8 r, guint8 g, guint8 b) {
        for (int y = top; y < bottom; ++y) {
            for (int x = 4; x < 28; ++x) {
                bool corner = (y == top || y == bottom - 1) && (x == 4 || x == 27);
                guint8* p = &pixels[(y * 32 + x) * 4];
                p[0] = r, p[1] = g, p[2] = b, p[3] = corner ? 0 : 255;
            }
        }
    };
    band(7, 15, 0x32, 0x75, 0xfa);
    band(17, 25, 0x13, 0x17, 0x3f);
    return pixels;
}

void* build_context(void* out) {
    auto* context = static_cast<ShellContext*>(out);
    context->token = random_token();
    if (!context->token.empty()) context->bridge_script = bridge_script(context->token);
    context->icon_pixels = logo_pixels();
    return nullptr;
}

// Builds the context on its own thread with an 8 MiB stack and waits for it.
bool build_context_on_thread(ShellContext& context) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        std::fputs("failed to start the thread that builds the application context\n", stderr);
        return false;
    }
    pthread_attr_setstacksize(&attributes, 8u << 20);
    pthread_t thread;
    int created = pthread_create(&thread, &attributes, build_context, &context);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        std::fputs("failed to start the thread that builds the application context\n", stderr);
        return false;
    }
    pthread_join(thread, nullptr);
    if (context.token.empty()) {
        std::fputs("failed to create the application context\n", stderr);
        return false;
    }
    return true;
}

bool on_own_origin(const char* uri) {
    if (!uri) return false;
    std::string_view text(uri);
    return text.size() > kOrigin.size() && text.substr(0, kOrigin.size()) == kOrigin && text[kOrigin.size()] == '/';
}

struct PageScript {
    std::uint64_t page;
    std::string script;
};

void evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(g_shell->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

// Runs `script` on the main thread in page load `page`; dropped once another load has replaced it.
// From the main thread it runs at once; from a worker it waits for the loop.
void run_in_page(std::uint64_t page, std::string script) {
    if (std::this_thread::get_id() == g_main_thread) {
        if (g_shell && g_shell->view && g_shell->page == page) evaluate(script);
        return;
    }
    auto* pending = new PageScript{page, std::move(script)};
    g_idle_add(
        [](gpointer data) -> gboolean {
            std::unique_ptr<PageScript> pending(static_cast<PageScript*>(data));
            if (g_shell && g_shell->view && g_shell->page == pending->page) evaluate(pending->script);
            return G_SOURCE_REMOVE;
        },
        pending);
}

// JSON text that is also a safe script literal: ASCII only, invalid UTF-8 replaced rather than thrown.
// Shortest round-trip floats, like every other JSON the program writes.
std::string script_literal(const Json& value) {
    return formats::json_text(value, {.indent = -1, .ensure_ascii = true, .invalid = formats::InvalidUtf8::Replace});
}

// A call's way back: the message's reply (owned), the page load that sent it, and the script context its
// value came in. The context is WebKit's, shared and dropped by WebKit when idle; holding it for a slow answer
// would make the answer's release destroy a script engine, so it is only watched. No context of our own is
// made: an extra one in this process would show up as an inspector target.
struct CallReply {
    WebKitScriptMessageReply* reply;
    std::uint64_t page;
    GWeakRef context;
    std::string text;

    CallReply(WebKitScriptMessageReply* owned, std::uint64_t from, JSCContext* in) : reply(owned), page(from) {
        g_weak_ref_init(&context, in);
    }
    ~CallReply() {
        g_weak_ref_clear(&context);
        webkit_script_message_reply_unref(reply);
    }
    CallReply(const CallReply&) = delete;
    CallReply& operator=(const CallReply&) = delete;
};

// Returns the answer in `context`, which the caller holds while WebKit also does, so releasing it never ends it.
void return_in(const CallReply& call, JSCContext* context) {
    JSCValue* value = jsc_value_new_string(context, call.text.c_str());
    webkit_script_message_reply_return_value(call.reply, value);
    g_object_unref(value);
}

// Answers waiting for a script context (main thread). Never destroyed: releasing a reply after WebKit has shut
// down is not allowed.
auto& g_waiting = *new std::vector<std::unique_ptr<CallReply>>;

void fetch_context();

// Main thread. A page load that has gone gets nothing (releasing the reply is all WebKit needs). While the
// message's context lives the answer is made in it. WebKit lets a message's context go soon after the message,
// so most answers wait for a trivial script run in the view, whose result hands back WebKit's current context;
// one such run serves every answer waiting meanwhile.
void send_answer(std::unique_ptr<CallReply> call) {
    if (!g_shell || !g_shell->view || g_shell->page != call->page) return;
    if (auto* context = static_cast<JSCContext*>(g_weak_ref_get(&call->context))) {
        return_in(*call, context);
        g_object_unref(context);
        return;
    }
    g_waiting.push_back(std::move(call));
    if (g_waiting.size() == 1) fetch_context();
}

void fetch_context() {
    auto* asked_in = new std::uint64_t(g_shell->page);
    webkit_web_view_evaluate_javascript(
        g_shell->view, "0", 1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::uint64_t> asked_in(static_cast<std::uint64_t*>(data));
            auto waiting = std::move(g_waiting);
            g_waiting.clear();
            JSCValue* any = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            if (any) {
                for (const auto& call : waiting) {
                    if (g_shell && g_shell->page == call->page) return_in(*call, jsc_value_get_context(any));
                }
                g_object_unref(any);
                return;
            }
            // The script was cut off by a new page load: answers for the new page ask again.
            if (!g_shell || !g_shell->view || g_shell->page == *asked_in) return;
            for (auto& call : waiting) {
                if (g_shell->page == call->page) g_waiting.push_back(std::move(call));
            }
            if (!g_waiting.empty()) fetch_context();
        },
        asked_in);
}

// Sends the call's answer as the reply of its message, on the main thread. WebKit delivers it only to the
// page that sent the message, so a page that has gone never sees it.
void answer_call(CallReply* call, const CommandResult& result) {
    call->text = "[" + (result ? "true," + script_literal(*result) : "false," + script_literal(Json(result.error()))) + "]";
    auto send = [](gpointer data) -> gboolean {
        send_answer(std::unique_ptr<CallReply>(static_cast<CallReply*>(data)));
        return G_SOURCE_REMOVE;
    };
    if (std::this_thread::get_id() == g_main_thread) {
        send(call);
    } else {
        g_idle_add(send, call);
    }
}

// `reply` is owned: answered exactly once, then released.
void handle_call(Shell& shell, CallReply* reply, const std::string& cmd, Json args) {
    const std::uint64_t page = reply->page;
    if (cmd == kVersionCommand) {
        answer_call(reply, Json(std::string(app_identity().version)));
        return;
    }
    if (cmd.starts_with("plugin:")) {
        answer_call(reply, std::unexpected(cmd + " not allowed"));
        return;
    }
    // The first answer takes the reply; one never given still releases it, on the main thread.
    struct Once {
        std::atomic<CallReply*> reply;
        ~Once() {
            if (auto* left = reply.exchange(nullptr)) answer_call(left, std::unexpected(std::string("no answer")));
        }
    };
    auto once = std::make_shared<Once>(reply);
    shell.handler->call(cmd, std::move(args),
                        BridgeReply{
                            [once](CommandResult result) {
                                if (auto* taken = once->reply.exchange(nullptr)) answer_call(taken, result);
                            },
                            [page](std::uint32_t channel, Json message) {
                                run_in_page(page, "window.__NORVEX_BRIDGE__.__message(" + std::to_string(channel) +
                                                      "," + script_literal(message) + ")");
                            },
                        });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<Shell*>(data)->page;
}

// Calls that fail a check get no answer of ours (WebKit replies undefined).
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (!shell.view || !on_own_origin(webkit_web_view_get_uri(shell.view))) return FALSE;
    if (!jsc_value_is_string(value)) return FALSE;
    char* raw = jsc_value_to_string(value);
    std::string text(raw ? raw : "");
    g_free(raw);

    auto call = read_page_call(text);
    if (!call || call->token != shell.context.token) return FALSE;
    auto* call_reply = new CallReply(webkit_script_message_reply_ref(reply), shell.page, jsc_value_get_context(value));
    handle_call(shell, call_reply, call->cmd, std::move(call->args));
    return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto response = on_own_origin(uri) ? serve_asset(embedded_assets(), path ? path : "/")
                                       : Result<AssetResponse>(fail(AppError::not_found("unknown host")));
    if (!response) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, response.error().display().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* body = new std::string(std::move(response->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(answer, 200, "OK");
    webkit_uri_scheme_response_set_content_type(answer, response->media_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", response->media_type.c_str());
    for (const auto& [name, value] : response->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// An in-memory object of the app's own page (`URL.createObjectURL`), the only thing the window downloads.
bool own_object_address(const char* uri) {
    constexpr std::string_view kPrefix = "blob:norvex://localhost/";
    return uri && std::string_view(uri).starts_with(kPrefix);
}

// One download the page started, from its start until WebKit reports the end.
struct PageDownload {
    std::uint64_t page;
    std::string address;
    std::filesystem::path file;  // the name reserved for it; empty until chosen
    bool failed = false;
};

constexpr const char* kDownloadKey = "norvex-page-download";

PageDownload* page_download(WebKitDownload* download) {
    return static_cast<PageDownload*>(g_object_get_data(G_OBJECT(download), kDownloadKey));
}

// Saves under the suggested name in the download folder, numbered rather than replacing a file.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    auto* state = page_download(download);
    auto reserved = shell.download_folder
                        ? reserve_download(*shell.download_folder, download_file_name(suggested ? suggested : ""))
                        : Result<std::filesystem::path>(fail(AppError::not_found("no download folder")));
    if (!state || !reserved) {
        webkit_download_cancel(download);
        return TRUE;
    }
    state->file = *reserved;
    char* uri = g_filename_to_uri(state->file.c_str(), nullptr, nullptr);
    if (!uri) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // Replaces only the empty file reserved just now.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void on_download_failed(WebKitDownload* download, GError*, gpointer) {
    auto* state = page_download(download);
    if (!state) return;
    state->failed = true;
    if (!state->file.empty()) {
        std::error_code ignored;
        std::filesystem::remove(state->file, ignored);
    }
}

// Tells the page that started it how its download ended (also after a failure, which WebKit reports first).
void on_download_finished(WebKitDownload* download, gpointer) {
    auto* state = page_download(download);
    if (!state) return;
    const bool ok = !state->failed && !state->file.empty();
    Json detail{{"url", state->address},
                {"ok", ok},
                {"file", ok ? state->file.filename().string() : ""},
                {"folder", ok ? state->file.parent_path().string() : ""}};
    run_in_page(state->page, "window.dispatchEvent(new CustomEvent('norvex-download',{detail:" + script_literal(detail) + "}))");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!shell.view || webkit_download_get_web_view(download) != shell.view || !own_object_address(uri) ||
        !on_own_origin(webkit_web_view_get_uri(shell.view))) {
        webkit_download_cancel(download);
        return;
    }
    g_object_set_data_full(G_OBJECT(download), kDownloadKey, new PageDownload{shell.page, uri, {}, false},
                           [](gpointer p) { delete static_cast<PageDownload*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), &shell);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

// The view stays on the app's own origin, so the page and its bridge are never lost: a dropped file, a link
// or a script sending it elsewhere is refused. New-window links (target _blank) go to the desktop's handler.
// The page's own in-memory objects are downloaded, never shown.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* target = webkit_navigation_action_get_request(action);
    const char* uri = target ? webkit_uri_request_get_uri(target) : nullptr;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        if (on_own_origin(uri)) return FALSE;
        if (own_object_address(uri) && on_own_origin(webkit_web_view_get_uri(view))) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
    } else if (uri && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
               openable_address(uri)) {
        (void)open_address(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(app_identity().product_name).c_str());
    guint64 major = 0, minor = 0, micro = 0;
    std::sscanf(std::string(app_identity().version).c_str(), "%lu.%lu.%lu", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

void on_window_destroy(GtkWidget*, gpointer data) {
    static_cast<Shell*>(data)->view = nullptr;
    gtk_main_quit();
}

}  // namespace

void quit_desktop() {
    g_idle_add(
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

int run_desktop(BridgeHandler& handler, const ShellOptions& options) {
    g_set_prgname(std::string(app_identity().identifier).c_str());
    g_set_application_name(std::string(app_identity().product_name).c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("failed to start the desktop shell: no display could be opened\n", stderr);
        return kStartFailureStatus;
    }

    // The window keeps the light system appearance whatever the desktop prefers; the page themes itself.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);

    Shell shell;
    shell.handler = &handler;
    shell.download_folder = options.download_folder;
    if (!build_context_on_thread(shell.context)) return kStartFailureStatus;
    g_shell = &shell;
    g_main_thread = std::this_thread::get_id();

    WebKitWebContext* web_context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(web_context, kScheme, on_scheme_request, &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), &shell);
    if (options.automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), &shell);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Only the app's own pages get the bridge; a page the window navigated to elsewhere never does.
    std::string own_pages = std::string(kOrigin) + "/*";
    const gchar* allow[] = {own_pages.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(shell.context.bridge_script.c_str(),
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandler);
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, std::string(kBridgeHandler).c_str(),
                                                                           nullptr);

    shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                              content, "is-controlled-by-automation", options.automation ? TRUE : FALSE,
                                              nullptr));
    g_object_unref(content);
    g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), &shell);

    const WindowSettings& window = main_window_settings();
    shell.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(shell.window, std::string(window.label).c_str());
    gtk_window_set_title(GTK_WINDOW(shell.window), std::string(window.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(shell.window), window.width, window.height);
    GdkGeometry limits{};
    limits.min_width = window.min_width;
    limits.min_height = window.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(shell.window), nullptr, &limits, GDK_HINT_MIN_SIZE);
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(shell.context.icon_pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32,
                                               32 * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(shell.window), icon);
    g_object_unref(icon);
    gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
    g_signal_connect(shell.window, "destroy", G_CALLBACK(on_window_destroy), &shell);

    webkit_web_view_load_uri(shell.view, (std::string(kOrigin) + "/").c_str());
    gtk_widget_show_all(shell.window);
    gtk_window_present(GTK_WINDOW(shell.window));

    gtk_main();

    g_shell = nullptr;
    g_object_unref(web_context);
    return 0;
}

}  // namespace norvex::shell
