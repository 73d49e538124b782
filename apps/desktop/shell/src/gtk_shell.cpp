/*
 * Shows the launcher's page in GTK windows with WebKit views, serves its files from the packed
 * assets under the vorn scheme and answers its commands through a script message handler. `create`
 * starts the toolkit and registers the scheme; `run` then calls setup, turns the main loop and
 * afterwards stops taking work. The window and view maps belong to the main thread, so events,
 * exits and answers from other threads reach it as closures queued through `post`. The mutex
 * guards only the flag that says whether closures are still taken.
 */
#include "vd_launcher/gtk_shell.hpp"

#include <vd_base/json_reader.hpp>
#include <vd_base/json_writer.hpp>
#include <vd_base/log.hpp>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <atomic>
#include <cassert>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace vd_launcher::shell {

extern const char* const bridge_script;

namespace {

constexpr std::string_view scheme = "vorn";
constexpr std::string_view origin = "vorn://app/";
constexpr std::string_view target = "vd_launcher::shell";
// The page's messages are small; anything larger is refused before parsing.
constexpr std::size_t max_message = 4 << 20;

// A closure on the heap, owned by its idle source: `run_posted` calls it and `drop_posted` deletes
// it.
struct Posted {
    std::function<void()> closure;
};

// Returning G_SOURCE_REMOVE makes the source fire once; GLib then calls `drop_posted`, as it also
// does for a source destroyed before its turn.
gboolean run_posted(gpointer data) {
    auto* p = static_cast<Posted*>(data);
    p->closure();
    return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<Posted*>(data); }

// A file that can't be opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in{p, std::ios::binary};
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::string page_url(std::string_view path) { return std::string{origin} + std::string{path}; }

// The signal handlers, the scheme handler and the queued closures hold its plain address, so it
// stays at one place on the heap and only the pointer to it moves.
struct GtkShell::Impl {
    GtkOptions options;
    Handlers handlers;
    WebKitWebContext* context = nullptr;
    // These are borrowed pointers: GTK owns the widgets, and `window_gone` drops the entries of a
    // toplevel from both maps when it is destroyed.
    std::map<std::string, GtkWidget*, std::less<>> windows;  // label → toplevel
    std::map<GtkWidget*, WebKitWebView*> views;
    GMainLoop* loop = nullptr;
    // Whichever thread builds this counts as the main one, so `create` and `run` belong on the
    // same thread.
    std::thread::id main_thread = std::this_thread::get_id();
    int exit_code = 0;
    bool quitting = false;

    std::mutex post_mutex;
    bool accepting = true;

    // May be called from any thread; the closure runs later, on the loop's thread. The lock covers
    // the test and the queuing together, so once `accepting` has been cleared under it no closure
    // can slip in. False means the closure was dropped without running.
    bool post(std::function<void()> closure) {
        std::lock_guard lock{post_mutex};
        if (!accepting) return false;
        // The default priority is higher than GLib's usual idle priority, so posted work does not
        // wait behind redraws.
        g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(closure)}, drop_posted);
        return true;
    }

    // No code means the last window has gone, which ends with 0. The handler may refuse by
    // returning false. Once a request is granted later ones are ignored, so after a granted 3 the
    // closing of the last window can't turn the result into 0.
    void request_exit(std::optional<int> code) {
        if (quitting) return;
        if (handlers.exit_requested && !handlers.exit_requested(code)) return;
        quitting = true;
        exit_code = code.value_or(0);
        g_main_loop_quit(loop);
    }

    // A toplevel has gone; the last web-view window asks to exit.
    void window_gone(GtkWidget* toplevel) {
        views.erase(toplevel);
        std::erase_if(windows, [&](const auto& w) { return w.second == toplevel; });
        // If the handler refuses, the loop keeps turning with no window open.
        if (windows.empty()) request_exit(std::nullopt);
    }

    // Answers one request for a page file: `/assets/test.js` is looked up as `assets/test.js`, and
    // a bare `/` becomes `index.html`. A path that can't be unpacked finishes the request with a
    // not-found error.
    void serve(WebKitURISchemeRequest* request) {
        std::string_view path = webkit_uri_scheme_request_get_path(request);
        if (path.starts_with('/')) path.remove_prefix(1);
        if (path.empty()) path = "index.html";
        std::string_view mime;
        auto bytes = open_asset(options.assets, path, &mime);
        if (!bytes) {
            GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page file %.*s", static_cast<int>(path.size()),
                                    path.data());
            webkit_uri_scheme_request_finish_error(request, e);
            g_error_free(e);
            return;
        }
        const auto size = static_cast<gint64>(bytes->size());
        // The stream may be read after this method has returned and `bytes` is gone, so it gets a
        // copy of its own, which GBytes frees. An empty file gives a null copy with length 0,
        // which GBytes accepts.
        GBytes* data = g_bytes_new_take(g_memdup2(bytes->data(), bytes->size()), bytes->size());
        GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
        const std::string type{mime};
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // Sent as a header with each file, so the policy is in force before any of the page's
        // markup is parsed.
        soup_message_headers_append(headers, "Content-Security-Policy", options.content_security_policy.c_str());
        soup_message_headers_append(headers, "Content-Type", type.c_str());
        // The response takes the headers over, which is why they are not released below with the
        // other objects.
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(data);
    }

    // One command from the page: {"command": text, "args": object}, answered
    // through the reply object once, whichever thread answers.
    void on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
        // For messages refused before a command is known to be well formed; it runs on the main
        // thread, ahead of the shared `Pending` state.
        auto reject_now = [&](const std::string& text) { webkit_script_message_reply_return_error_message(reply, text.c_str()); };
        if (!jsc_value_is_string(value)) return reject_now("the bridge sends a JSON text");
        char* raw = jsc_value_to_string(value);
        std::string text{raw ? raw : ""};
        g_free(raw);
        // Counted in bytes: 4 << 20 is 4194304, and a text of exactly that length still passes.
        if (text.size() > max_message) return reject_now("the command is too large");
        auto parsed = vd_base::json::parse(text);
        const vd_base::json::Value* command = parsed ? parsed->find("command") : nullptr;
        const vd_base::json::Value* args = parsed ? parsed->find("args") : nullptr;
        if (!command || !command->as_string() || !args) return reject_now("the bridge sends a command and its arguments");
        if (!args->as_object()) {
            return reject_now(wrong_argument(*command->as_string(), "(the arguments)", "an object"));
        }

        // The reply and the JavaScript context it answers in, kept until the
        // answer; an answer that is never given rejects when the last copy goes.
        struct Pending {
            Impl* impl;
            WebKitScriptMessageReply* reply;
            JSCContext* context;
            // Copies of the reply may be held by several threads. Whoever turns this to true first
            // gives the answer, and later answers are dropped.
            std::atomic<bool> answered{false};
            ~Pending() {
                if (!answered.exchange(true)) {
                    auto* r = reply;
                    auto* c = context;
                    // The last copy may go on any thread, so the rejection is posted instead of
                    // given here. It captures the two pointers by value because this object is
                    // already being destroyed.
                    if (!impl->post([r, c] {
                            webkit_script_message_reply_return_error_message(r, "the command was not answered");
                            webkit_script_message_reply_unref(r);
                            g_object_unref(c);
                        })) {
                        // The loop has ended: nothing can answer any more.
                    }
                }
            }
        };
        // Takes a reference to both the reply and the context, since WebKit's own may end when the
        // signal handler returns; the closure that answers gives them back.
        auto pending = std::make_shared<Pending>(this, webkit_script_message_reply_ref(reply),
                                                 JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
        Reply answer = [pending](Answer a) {
            if (pending->answered.exchange(true)) return;
            // `give` takes over the two references and releases them after answering, so it needs
            // nothing from `pending`, which may be gone by the time it runs.
            auto* r = pending->reply;
            auto* c = pending->context;
            auto give = [r, c, a = std::move(a)] {
                if (a) {
                    JSCValue* v = jsc_value_new_string(c, a->c_str());
                    webkit_script_message_reply_return_value(r, v);
                    g_object_unref(v);
                } else {
                    webkit_script_message_reply_return_error_message(r, a.error().c_str());
                }
                webkit_script_message_reply_unref(r);
                g_object_unref(c);
            };
            // An answer given on the main thread goes back at once; any
            // other thread hands it to the main thread.
            if (std::this_thread::get_id() == pending->impl->main_thread) {
                give();
            } else {
                pending->impl->post(std::move(give));
            }
        };
        Call call{*command->as_string(), *args, answer};
        // True from the handler means it has taken the command, even if it answers later through a
        // kept copy of the reply. With false, or with no handler at all, the page is told that the
        // command is unknown.
        if (!handlers.invoke || !handlers.invoke(call)) answer(std::unexpected(unknown_command(call.command)));
    }

    // Decides where a view may go: new windows are refused, navigation must stay under the page's
    // own prefix, and the remaining kind, the response decision, is let through. A navigation
    // without an address is refused too.
    bool allowed(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            vd_base::log::warn(target, "shell: refused a new window");
            return false;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return true;
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri && std::string_view{uri}.starts_with(origin)) return true;
        vd_base::log::warn(target, "shell: refused to leave the launcher page for {}", uri ? uri : "(nothing)");
        return false;
    }

    // Builds what ties one view's page to the shell. The caller owns the returned reference;
    // `open_window` drops it once the view holds its own.
    WebKitUserContentManager* content_manager() {
        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        // Injected at document start so that the bridge is there before the page's own scripts
        // run; the test script waits for the document's end, when the elements it may look for
        // exist.
        WebKitUserScript* bridge = webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, bridge);
        webkit_user_script_unref(bridge);
        if (options.test_script) {
            const auto text = read_file(*options.test_script);
            WebKitUserScript* extra = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
            webkit_user_content_manager_add_script(ucm, extra);
            webkit_user_script_unref(extra);
        }
        // A null world name means the page's default script world, the one the bridge is injected
        // into, so the bridge can reach this handler.
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "vorn", nullptr);
        g_signal_connect(ucm, "script-message-with-reply-received::vorn",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                        gpointer self) -> gboolean {
                             static_cast<Impl*>(self)->on_message(value, reply);
                             // TRUE tells WebKit that the reply is taken care of, so the answer
                             // may come after this returns, through the reference `on_message`
                             // took.
                             return TRUE;
                         }),
                         this);
        return ucm;
    }
};

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Closes the queue first, so that no thread can add a closure aimed at `impl_` while the windows
// are being taken down.
GtkShell::~GtkShell() {
    {
        std::lock_guard lock{impl_->post_mutex};
        impl_->accepting = false;
    }
    for (auto& [label, toplevel] : impl_->windows) {
        // Destroying a toplevel emits `destroy`, and `window_gone` would then erase from `windows`
        // while this loop walks it and might ask to exit; disconnecting first prevents both.
        g_signal_handlers_disconnect_by_data(toplevel, impl_.get());
        gtk_widget_destroy(toplevel);
    }
    if (impl_->loop) g_main_loop_unref(impl_->loop);
}

// Fails only when the display can't be opened, before any WebKit object is made. The log route
// goes in first, so that messages from GTK's own start pass through it as well.
std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(GtkOptions options) {
    route_toolkit_log();
    g_set_prgname("vorn-desktop");
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string{"can't open the display"});
    // After the toolkit's start, which sets a class of its own from the name.
    gdk_set_program_class("VornDesktop");
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->loop = g_main_loop_new(nullptr, FALSE);
    // The default context is shared by the whole process and only borrowed here, so the destructor
    // has no reference to drop.
    impl->context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(
        impl->context, "vorn",
        +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<Impl*>(self)->serve(request); }, impl.get(),
        nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
    // Without these two WebKit would treat the scheme as an insecure origin and refuse CORS
    // requests to it.
    webkit_security_manager_register_uri_scheme_as_secure(security, "vorn");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "vorn");
    return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

// Blocks until an exit is granted and returns its code. `exiting` runs after the loop has stopped
// but before the queue closes: a closure posted from there is still accepted, yet this method no
// longer turns the loop to run it.
int GtkShell::run(Handlers handlers) {
    impl_->handlers = std::move(handlers);
    if (impl_->handlers.setup) impl_->handlers.setup();
    // A window destroyed during setup may already have been granted an exit. Quitting a loop that
    // has not started leaves no trace, so running it now would wait for a quit that has already
    // passed.
    if (!impl_->quitting) g_main_loop_run(impl_->loop);
    if (impl_->handlers.exiting) impl_->handlers.exiting();
    {
        std::lock_guard lock{impl_->post_mutex};
        impl_->accepting = false;
    }
    return impl_->exit_code;
}



bool GtkShell::has_window(std::string_view label) {
    assert(std::this_thread::get_id() == impl_->main_thread && "GTK is used from the main thread only");
    return impl_->windows.contains(label);
}

// Opens a window on one page file and returns once the load has been started, not finished, so the
// page can't be expected to listen yet. Each label names at most one window, which is what lets
// `present` find it.
std::expected<void, std::string> GtkShell::open_window(const WindowSpec& wanted) {
    assert(std::this_thread::get_id() == impl_->main_thread && "GTK is used from the main thread only");
    if (has_window(wanted.label)) return std::unexpected(fmt::format("a window labelled {} exists", wanted.label));
    GtkWidget* toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(toplevel), wanted.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(toplevel), wanted.width, wanted.height);
    GdkGeometry hints{};
    hints.min_width = wanted.min_width;
    hints.min_height = wanted.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(toplevel), nullptr, &hints, GDK_HINT_MIN_SIZE);

    WebKitUserContentManager* ucm = impl_->content_manager();
    // The context and the content manager can be given to a view only while it is constructed,
    // hence g_object_new with properties instead of later setters.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context,
                                              "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, impl_->options.test_script.has_value());

    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer self) -> gboolean {
                         // FALSE leaves the decision to WebKit's default handling, which goes
                         // ahead; TRUE says it has been settled here.
                         if (static_cast<Impl*>(self)->allowed(d, t)) return FALSE;
                         webkit_policy_decision_ignore(d);
                         return TRUE;
                     }),
                     impl_.get());
    // Returning null gives WebKit no view to put a new window in, so the page's attempt to open
    // one comes to nothing.
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         vd_base::log::warn(target, "shell: refused a new window");
                         return nullptr;
                     }),
                     nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* r, gpointer) -> gboolean {
                         webkit_permission_request_deny(r);
                         return TRUE;
                     }),
                     nullptr);
    // Also fires when the user closes the window, and so keeps both maps free of dead widgets.
    g_signal_connect(toplevel, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer self) { static_cast<Impl*>(self)->window_gone(w); }),
                     impl_.get());

    gtk_container_add(GTK_CONTAINER(toplevel), GTK_WIDGET(view));
    impl_->windows.emplace(wanted.label, toplevel);
    impl_->views.emplace(toplevel, view);
    webkit_web_view_load_uri(view, page_url(wanted.url).c_str());
    gtk_widget_show_all(toplevel);
    return {};
}

// An unknown label does nothing. Showing brings back a hidden window, deiconifying a minimised
// one, and presenting then raises it.
void GtkShell::present(std::string_view label) {
    assert(std::this_thread::get_id() == impl_->main_thread && "GTK is used from the main thread only");
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return;
    gtk_widget_show_all(it->second);
    gtk_window_deiconify(GTK_WINDOW(it->second));
    gtk_window_present(GTK_WINDOW(it->second));
}

// Returns at once; `done` is called later from the main loop, with the folder, or with nothing if
// the user cancels or closes the dialog.
void GtkShell::choose_folder(std::string title, std::function<void(std::optional<std::string>)> done) {
    assert(std::this_thread::get_id() == impl_->main_thread && "GTK is used from the main thread only");
    // The map is ordered by label, so the parent is the window whose label sorts first: with
    // `about` and `main` open it would be `about`.
    GtkWindow* parent = impl_->windows.empty() ? nullptr : GTK_WINDOW(impl_->windows.begin()->second);
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                                "_Choose", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
    // Owned by the signal connection, whose destroy notify deletes it along with the chooser.
    auto* callback = new std::function<void(std::optional<std::string>)>(std::move(done));
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* cb = static_cast<std::function<void(std::optional<std::string>)>*>(data);
            std::optional<std::string> folder;
            if (response == GTK_RESPONSE_ACCEPT) {
                if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                    folder = name;
                    g_free(name);
                }
            }
            (*cb)(std::move(folder));
            *cb = nullptr;
            // Drops the reference taken at creation. This can free the chooser and the callback
            // with it, so neither may be used after this.
            g_object_unref(dialog);
        }),
        callback, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(std::optional<std::string>)>*>(data); },
        GConnectFlags{});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Posted even when called on the main thread, so the caller's code finishes first and
// `exit_requested` is asked from the loop.
void GtkShell::exit(int code) {
    Impl* impl = impl_.get();
    post([impl, code] { impl->request_exit(code); });
}

// `payload` must already be JSON, because it is pasted into the script as it stands; only the
// event name is quoted here. Event `live` with payload `{"n":1}` becomes
// `window.vornBridge&&window.vornBridge.deliver("live",{"n":1});`, and the guard makes it do
// nothing on a page without the bridge.
void GtkShell::emit(std::string_view event, std::string payload) {
    std::string name;
    vd_base::json::append_string(name, event);
    std::string script = "window.vornBridge&&window.vornBridge.deliver(" + name + "," + payload + ");";
    Impl* impl = impl_.get();
    post([impl, script = std::move(script)] {
        // Read when the closure runs, not when `emit` is called: the map belongs to the main
        // thread, and a window opened in between gets the event too.
        for (auto& [toplevel, view] : impl->views) {
            webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
    });
}

bool GtkShell::post(std::function<void()> closure) { return impl_->post(std::move(closure)); }

// GLib allows the writer function to be set once per process, so making a second shell must not
// set it again.
void route_toolkit_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_log_set_writer_func(
            +[](GLogLevelFlags flags, const GLogField* fields, gsize n, gpointer) -> GLogWriterOutput {
                using vd_base::log::Level;
                Level level = Level::Debug;
                // Tested as masks, gravest first, because the flags may carry extra bits beside
                // the level, such as the one for fatal messages. What matches none stays at Debug.
                if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
                    level = Level::Error;
                } else if (flags & G_LOG_LEVEL_WARNING) {
                    level = Level::Warn;
                } else if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
                    level = Level::Info;
                }
                std::string_view domain = "GLib", message;
                for (gsize i = 0; i < n; ++i) {
                    const std::string_view key = fields[i].key;
                    // A length of -1 marks null-terminated text, which the string views below rely
                    // on; a field with an explicit length is passed over.
                    if (fields[i].length >= 0) continue;  // binary fields: not ours
                    if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
                    if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
                }
                if (vd_base::log::enabled(level, domain)) vd_base::log::write(level, domain, message);
                // Returned for a message that `enabled` filtered out as well, so leaving it out of
                // the log still counts as handling it.
                return G_LOG_WRITER_HANDLED;
            },
            nullptr, nullptr);
    });
}

}  // namespace vd_launcher::shell
