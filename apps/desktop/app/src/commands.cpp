/*
 * Answers the page's commands. invoke_handler picks the body by name; quick commands reply on the
 * spot, while slow ones read their arguments through Args on the calling thread and hand a body to
 * run_task, which runs it on the blocking pool and replies from there. Bodies capture copies of
 * the arguments, the service function and the reply, because they may run after the handler has
 * returned; an App held by reference must outlive the pool's threads. Answers are JSON text, with
 * null for a command that gives nothing back, and an error rejects the call.
 */
#include "vd_launcher/commands.hpp"

#include "vd_launcher/app.hpp"
#include "vd_launcher/log.hpp"
#include "vd_launcher/version.hpp"

#include <vd_base/child.hpp>
#include <vd_base/json_record.hpp>
#include <vd_base/json_writer.hpp>
#include <vd_base/utf8.hpp>
#include <vd_viewer/log.hpp>

#include <fmt/format.h>

#include <cstring>
#include <limits>

namespace VornDesktop {
namespace {

namespace json = vd_base::json;
using vd_launcher::shell::Answer;
using vd_launcher::shell::Call;

// Answers are JSON text, so a plain string has to be quoted and escaped before it can be one.
std::string json_string(std::string_view text) {
    std::string out;
    json::append_string(out, text);
    return out;
}

// Reads the arguments of one call by name; the first problem is kept and
// rejects the call before its body runs.
class Args {
public:
    // Keeps a reference to the call, so an Args must not outlive it; the handlers make one on the
    // stack and never move it into a task.
    explicit Args(const Call& call) : call_(call) {}

    // Arguments that aren't a JSON object are treated as an empty set, so every name reads as
    // absent.
    const json::Value* find(std::string_view name) const {
        return call_.args.as_object() ? call_.args.find(name) : nullptr;
    }
    // An explicit null counts as missing. None comes back only with an error recorded, so the
    // result may be dereferenced once `rejected` has returned false.
    std::optional<std::string> text(std::string_view name) {
        const auto* v = find(name);
        if (v == nullptr || v->is_null()) return fail_missing(name), std::nullopt;
        if (!v->as_string()) return fail_type(name, "a string"), std::nullopt;
        return *v->as_string();
    }
    // None can mean absent, null or of the wrong type; only the recorded error tells the last
    // apart, so `rejected` must be asked before the value is used.
    std::optional<std::string> optional_text(std::string_view name) {
        const auto* v = find(name);
        if (v == nullptr || v->is_null()) return std::nullopt;
        if (!v->as_string()) return fail_type(name, "a string or null"), std::nullopt;
        return *v->as_string();
    }
    std::optional<std::uint16_t> optional_port(std::string_view name) {
        const auto* v = find(name);
        if (v == nullptr || v->is_null()) return std::nullopt;
        const auto* n = v->as_number();
        const auto u = n ? n->as_uint64() : std::nullopt;
        // The range is checked before the cast, which would otherwise wrap: 65536 would become
        // port 0.
        if (!u || *u > std::numeric_limits<std::uint16_t>::max()) {
            fail_type(name, "a number from 0 to 65535 or null");
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(*u);
    }
    // Accepts an explicit null, unlike `text`, and gives a pointer into the call's own arguments,
    // good only while those exist.
    const json::Value* any(std::string_view name) {
        const auto* v = find(name);
        if (v == nullptr) fail_missing(name);
        return v;
    }
    // Rejects the call when an argument was wrong; true when it was.
    bool rejected() {
        // This also sends the reply, so a handler must return at once on true, or the call would
        // be answered twice.
        if (!error_) return false;
        call_.reply(std::unexpected(*error_));
        return true;
    }
    bool ok() const { return !error_; }

private:
    void fail_missing(std::string_view name) {
        // The first error stays: a connect with a number for name and no address reports the name,
        // which is read first.
        if (!error_) error_ = vd_launcher::shell::missing_argument(call_.command, name);
    }
    void fail_type(std::string_view name, std::string_view expected) {
        if (!error_) error_ = vd_launcher::shell::wrong_argument(call_.command, name, expected);
    }
    const Call& call_;
    std::optional<std::string> error_;
};

const std::string not_built = "is not available in this build.";

// The list object with no rows and the reason.
std::string empty_list(std::string_view error) {
    json::Writer w;
    w.begin_object();
    w.key("computers");
    w.begin_array();
    w.end_array();
    w.key("error");
    w.string(error);
    w.end_object();
    return w.take();
}

std::string unavailable_list(bool tailscale) {
    return empty_list(tailscale ? "The Tailscale list " + not_built : "Vorn Cloud " + not_built);
}

// A body on the blocking pool; its answer goes back through the shell. A
// body that fails (throws) rejects the call with the failure's text.
void run_task(App& app, Call& call, std::function<Answer()> body, std::function<Answer(std::string)> on_failure) {
    auto reply = call.reply;
    const bool queued = app.pool.submit([reply, body = std::move(body), on_failure = std::move(on_failure)] {
        Answer answer;
        // A std::exception thrown by a service is turned into an answer here, so the page still
        // hears about the failure.
        try {
            answer = body();
        } catch (const std::exception& e) {
            answer = on_failure(std::string{"the task failed: "} + e.what());
        }
        reply(std::move(answer));
    });
    if (!queued) reply(on_failure("the task failed: the launcher is quitting"));
}

Answer reject_only(std::string text) { return std::unexpected(std::move(text)); }

// A command that gives back one text: it as a JSON string, else its error.
Answer string_or_error(const std::expected<std::string, std::string>& text) {
    if (!text) return std::unexpected(text.error());
    return json_string(*text);
}

// A command that gives nothing back: null when it was done, else its error.
Answer null_or_error(const std::expected<void, std::string>& done) {
    if (!done) return std::unexpected(done.error());
    return std::string{"null"};
}

// `run_task` for such a command.
void run_done_task(App& app, Call& call, std::function<std::expected<void, std::string>()> body) {
    run_task(app, call, [body = std::move(body)]() -> Answer { return null_or_error(body()); }, reject_only);
}

void list_computers(App& app, Call& call) {
    Args args{call};
    auto connection = args.text("connection");
    // Checked only when `text` has succeeded: a missing connection is also unequal to both names
    // and would be answered here as a wrong value, before `rejected` could report it as missing.
    if (args.ok() && connection != "cloud" && connection != "tailscale") {
        call.reply(std::unexpected(vd_launcher::shell::wrong_argument(call.command, "connection",
                                                                      "\"cloud\" or \"tailscale\"")));
        return;
    }
    if (args.rejected()) return;
    const bool tailscale = *connection == "tailscale";
    // The service is copied into the task and tested there, so a build without it answers by the
    // same road as one that has it.
    auto service = app.services.list_computers;
    // A body that throws is answered as a list without rows and with its error, so the page reads
    // the same shape as for a list that worked.
    run_task(
        app, call, [service, tailscale]() -> Answer { return service ? service(tailscale) : unavailable_list(tailscale); },
        [](std::string text) -> Answer { return empty_list(text); });
}

void wake_computer(App& app, Call& call) {
    Args args{call};
    auto ip = args.text("ip");
    if (args.rejected()) return;
    auto service = app.services.wake;
    run_task(
        app, call,
        [service, ip = *ip]() -> Answer {
            auto result = service ? service(ip) : std::unexpected("Waking computers " + not_built);
            log::write_line("wake: " + (result ? *result : result.error()));
            return string_or_error(result);
        },
        reject_only);
}

void cloud_account(App& app, Call& call) {
    Args args{call};
    const auto* request = args.any("request");
    if (args.rejected()) return;
    auto service = app.services.cloud_account;
    // The request is captured by value, because the pointer leads into the call's arguments and
    // the body may start after they are gone.
    run_task(
        app, call,
        [&app, service, request = *request]() -> Answer {
            if (!service) return std::unexpected("Vorn Cloud " + not_built);
            return service(app, request);
        },
        reject_only);
}

void check_updates(App& app, Call& call) {
    auto service = app.services.check_updates;
    // Failed checks also come out as a status object and not as a rejection, so the page has two
    // shapes to read: "available" with the new version, or "status" with a sentence.
    auto status = [](std::string text) -> Answer {
        json::Writer w;
        w.begin_object();
        w.key("status");
        w.string(text);
        w.end_object();
        return w.take();
    };
    run_task(
        app, call,
        [service, status]() -> Answer {
            if (!service) return status("Updates are not available in this build.");
            auto result = service();
            if (!result) return status(result.error());
            // The result has two layers: the expected says whether the check worked, the optional
            // inside it whether there is a newer version.
            if (!*result) return status(fmt::format("Vorn Desktop {} is up to date.", version));
            json::Writer w;
            w.begin_object();
            w.key("available");
            w.string(**result);
            w.end_object();
            return w.take();
        },
        status);
}

void install_update(App& app, Call& call) {
    auto service = app.services.install_update;
    run_done_task(app, call, [&app, service]() -> std::expected<void, std::string> {
        if (!service) return std::unexpected(std::string{"Updates are not available in this build."});
        return service(app);
    });
}

void connect(App& app, Call& call) {
    Args args{call};
    auto name = args.optional_text("name");
    auto address = args.text("address");
    if (args.rejected()) return;
    // The check of a cloud address may open the cloud connector, which reads
    // the credential store (a keyring waiting to be unlocked has no time-out):
    // it runs on the pool, and the window opens on the main thread after it.
    auto check = app.services.connect_target;
    auto open_window = [&app, check, name = std::move(name), address = *address]() -> std::expected<void, std::string> {
        auto target = check(address);
        if (!target) return std::unexpected(target.error());
        // An absent name and an empty one both fall back to the checked address.
        std::string session_name = name && !name->empty() ? *name : *target;
        // Only the opening goes to the main thread. The call is answered with null once that is
        // posted, so a window that then fails to open shows up only in the log.
        if (!app.shell.post([&app, session_name, target = *target] { sessions::open_session(app, session_name, target); }))
            return std::unexpected(std::string{"the launcher is quitting"});
        return {};
    };
    run_done_task(app, call, std::move(open_window));
}

void tailscale_address(App& app, Call& call) {
    Args args{call};
    auto host = args.text("host");
    auto port = args.optional_port("port");
    if (args.rejected()) return;
    std::expected<std::string, std::string> result;
    if (app.services.normalize_address) {
        result = app.services.normalize_address(*host, port);
    } else {
        // With host "pc" and port 9000 the text is "pc:9000" and is kept; without a port the check
        // makes it "pc:7400".
        result = stopgap_connect_target(port ? fmt::format("{}:{}", *host, *port) : *host);
    }
    call.reply(string_or_error(result));
}

void set_setting(App& app, Call& call) {
    Args args{call};
    auto key = args.text("key");
    const auto* value = args.any("value");
    if (args.rejected()) return;
    call.reply(null_or_error(app.settings->set_setting(*key, *value)));
}

}  // namespace

void open_with_explorer(App& app, const std::string& target) {
    if (app.services.open_with_explorer) {
        app.services.open_with_explorer(target);
        return;
    }
    const std::string program = app.env("VD_OPEN_PROGRAM").value_or("xdg-open");
    // Program and target are passed as separate arguments, so spaces or quotes in the target need
    // no escaping.
    auto pid = vd_base::spawn_child({program, target});
    if (!pid) {
        log::write_line(fmt::format("open {}: {}", target, std::strerror(pid.error())));
        return;
    }
    const pid_t child = *pid;
    // A child that ends without being waited for stays a zombie. A pool that is shutting down
    // refuses the task, so the wait is then done here and blocks until the program ends.
    if (!app.pool.submit([child] { vd_base::wait_child(child); })) vd_base::wait_child(child);
}

bool invoke_handler(App& app, Call& call) {
    const std::string& c = call.command;
    auto null = [&] { call.reply(std::string{"null"}); };
    if (c == "list_computers") {
        list_computers(app, call);
    } else if (c == "connect") {
        connect(app, call);
    } else if (c == "wake_computer") {
        wake_computer(app, call);
    } else if (c == "cloud_account") {
        cloud_account(app, call);
    } else if (c == "open_cloud_setup") {
        open_with_explorer(app, app.services.cloud_base + "/setup");
        null();
    } else if (c == "tailscale_address") {
        tailscale_address(app, call);
    } else if (c == "get_settings") {
        call.reply(app.settings->get_settings());
    } else if (c == "set_setting") {
        set_setting(app, call);
    } else if (c == "choose_files_dir") {
        // Answered when the user has chosen, from the chooser's own callback.
        auto reply = call.reply;
        // The reply is copied into the callback, so the call can be answered after this function
        // has returned true. Without a folder nothing is saved, and the page still gets null.
        app.shell.choose_folder("Save fetched files to", [&app, reply](std::optional<std::string> folder) {
            if (folder) {
                app.settings->save_setting_str("filesDir", *folder);
                log::write_line("setting filesDir changed (applies to new sessions)");
            }
            reply(std::string{"null"});
        });
    } else if (c == "show_log") {
        open_with_explorer(app, vd_base::utf8::lossy(vd_viewer::log_path().string()));
        null();
    } else if (c == "request_permission") {
        Args args{call};
        args.text("kind");
        if (!args.rejected()) null();
    } else if (c == "finish_onboarding") {
        app.settings->save_setting("onboarded", vd_base::json::Value{true});
        null();
    } else if (c == "take_pending_page") {
        // Taking clears the page, so a second ask gets null and a reloaded page does not jump
        // there again.
        auto page = app.pending.take();
        call.reply(page ? json_string(*page) : std::string{"null"});
    } else if (c == "check_updates") {
        check_updates(app, call);
    } else if (c == "install_update") {
        install_update(app, call);
    } else {
        // Nothing has been replied for an unknown name; false leaves the call to the shell.
        return false;
    }
    return true;
}

}  // namespace VornDesktop
