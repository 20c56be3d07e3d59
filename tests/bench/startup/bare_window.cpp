// The floor the window's start-up, memory and bridge are measured against: a bare WebKitGTK window with one
// page from a custom scheme, a user script at document start and a script-message round trip, answered
// through evaluate_javascript. `--automation` lets a WebDriver session drive it, as in the test-hook build.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

// The one page served for every bare: request, whatever its path; its title and paragraph give a
// harness something to find once the load finishes.
constexpr char kPage[] = "<!doctype html><html><head><title>bare</title></head><body><p>bare</p></body></html>";

// Injected at document start so window.__BARE__ exists before page scripts run: invoke gives each
// call the next id (1, 2, …), keeps its resolver in pending and posts {id, value} as a JSON string
// to the "bare" handler; answer resolves and forgets that id, so an unknown or repeated id does
// nothing.
constexpr char kBridge[] = R"JS((() => {
  const port = window.webkit.messageHandlers.bare;
  const pending = new Map();
  let next = 1;
  window.__BARE__ = {
    invoke(value) {
      return new Promise((resolve) => {
        const id = next++;
        pending.set(id, resolve);
        port.postMessage(JSON.stringify({ id, value }));
      });
    },
    answer(id, value) {
      const resolve = pending.get(id);
      pending.delete(id);
      if (resolve) resolve(value);
    },
  };
})();)JS";

// The single view, set in main before the page loads; on_message evaluates its replies in it and
// on_create_view hands it to automation sessions.
WebKitWebView* g_view = nullptr;

// sizeof kPage counts the terminating NUL, so one is taken off to give the body's exact length as
// both stream size and content length.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    // kPage has static storage, so no destroy function is passed for the data.
    GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
    webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
    // Drops this function's reference once the stream has been handed to the request.
    g_object_unref(stream);
}

// Echoes the call's value back to its promise.
void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The message is the JSON text the bridge posted, pasted into the script as an object literal;
    // for example invoke(5) as call 1 posts {"id":1,"value":5} and the script runs answer(1, 5),
    // resolving that promise with 5.
    char* text = jsc_value_to_string(value);
    std::string script = "(() => { const m = " + std::string(text) + "; window.__BARE__.answer(m.id, m.value); })()";
    g_free(text);
    // No cancellable and no callback, so whatever the evaluated script returns or throws is not
    // observed.
    webkit_web_view_evaluate_javascript(g_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Every view an automation session asks for is the existing one, so a WebDriver session drives the
// single window instead of opening new ones.
WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer) { return g_view; }

// Runs for each session that starts: sets the name and version 1.0.0 the session reports, then
// routes its new-view requests to the one view.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "bare");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    bool automation = false;
    // Any argument equal to --automation turns it on; every other argument is ignored.
    for (int i = 1; i < argc; ++i) automation = automation || std::strcmp(argv[i], "--automation") == 0;
    // GTK gets no command-line arguments, so none are consumed or interpreted by it.
    gtk_init(nullptr, nullptr);

    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bare", on_scheme_request, nullptr, nullptr);
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Top frame only, so iframes get no __BARE__ object.
    WebKitUserScript* script = webkit_user_script_new(kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The signal detail must equal the handler name registered next; connecting first means no
    // message arrives unhandled.
    g_signal_connect(content, "script-message-received::bare", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "bare");

    // Context, content manager and automation flag are all given as construction properties of the
    // view.
    g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                          "is-controlled-by-automation", automation, nullptr));
    // Drops main's reference; the view was given the content manager at construction.
    g_object_unref(content);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(g_view, "bare://localhost/");
    gtk_widget_show_all(window);
    gtk_main();
    // The context is released only after the main loop has ended.
    g_object_unref(context);
    return 0;
}
