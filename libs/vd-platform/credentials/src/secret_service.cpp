// The Secret Service through libsecret's asynchronous calls, each run to its
// end on a main context of the calling thread's own: the call blocks the
// caller like the Windows functions it stands for, and a time-out source on
// that context cancels it, so no caller waits for ever on a prompt nobody
// answers.

#include "vd_platform_credentials/store.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <mutex>

namespace vd_platform::credentials {
namespace {

const SecretSchema* schema() {
    static const SecretSchema* s =
        secret_schema_new("io.vorn.desktop.Credential", SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                          "user", SECRET_SCHEMA_ATTRIBUTE_STRING, "target", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    return s;
}

// The attributes of one entry; `target` is the Windows store's target name:
// the user name, a dot and the service name.
struct Attributes {
    std::string service;
    std::string user;
    std::string target;
    GHashTable* table;

    Attributes(std::string_view s, std::string_view u)
        : service(s), user(u), target(std::string(u) + "." + std::string(s)),
          table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"), service.data());
        g_hash_table_insert(table, const_cast<char*>("user"), user.data());
        g_hash_table_insert(table, const_cast<char*>("target"), target.data());
    }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    ~Attributes() { g_hash_table_unref(table); }
};

struct Pending {
    GAsyncResult* result = nullptr;
};

void on_done(GObject*, GAsyncResult* result, gpointer data) {
    static_cast<Pending*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean on_time_out(gpointer cancellable) {
    g_cancellable_cancel(G_CANCELLABLE(cancellable));
    return G_SOURCE_REMOVE;
}

// Starts the call with `start(cancellable, callback, data)`, runs the
// context until it completes or the bound passes, and gives its result to
// `finish(result, &error)`.
template <typename Start, typename Finish>
auto run(std::chrono::milliseconds bound, Start start, Finish finish) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    GSource* timer = g_timeout_source_new(static_cast<guint>(bound.count()));
    g_source_set_callback(timer, on_time_out, cancellable, nullptr);
    g_source_attach(timer, context);

    Pending pending;
    start(cancellable, on_done, &pending);
    while (pending.result == nullptr) g_main_context_iteration(context, TRUE);

    GError* error = nullptr;
    auto out = finish(pending.result, &error);
    bool timed_out = g_cancellable_is_cancelled(cancellable);

    g_object_unref(pending.result);
    g_source_destroy(timer);
    g_source_unref(timer);
    g_object_unref(cancellable);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    std::optional<Error> failure;
    if (error != nullptr) {
        failure = Error{timed_out ? std::string{"the credential store did not answer in time (is the keyring locked?)"}
                                  : std::string{"credential store: "} + error->message};
        g_error_free(error);
    }
    return std::pair{std::move(out), std::move(failure)};
}

class SecretService final : public Store {
public:
    explicit SecretService(std::chrono::milliseconds bound) : bound_(bound) {}

    Result<std::optional<std::string>> get(std::string_view service, std::string_view user) override {
        Attributes a{service, user};
        auto [secret, failure] = run(
            bound_,
            [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
                secret_password_lookupv(schema(), a.table, c, cb, data);
            },
            [](GAsyncResult* r, GError** e) { return secret_password_lookup_finish(r, e); });
        if (failure) return std::unexpected(std::move(*failure));
        if (secret == nullptr) return std::optional<std::string>{};
        std::string text{secret};
        secret_password_free(secret);
        return std::optional<std::string>{std::move(text)};
    }

    Result<void> set(std::string_view service, std::string_view user, std::string_view secret) override {
        if (auto ok = check_size(secret); !ok) return ok;
        Attributes a{service, user};
        std::string label = "Vorn Desktop: " + a.target;
        std::string text{secret};
        auto [stored, failure] = run(
            bound_,
            [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
                secret_password_storev(schema(), a.table, SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), c, cb,
                                       data);
            },
            [](GAsyncResult* r, GError** e) { return secret_password_store_finish(r, e); });
        // The copy of the secret is wiped before its memory goes back.
        std::fill(text.begin(), text.end(), '\0');
        if (failure) return std::unexpected(std::move(*failure));
        if (!stored) return std::unexpected(Error{"the credential store did not keep the secret"});
        return {};
    }

    Result<bool> remove(std::string_view service, std::string_view user) override {
        Attributes a{service, user};
        auto [removed, failure] = run(
            bound_,
            [&](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
                secret_password_clearv(schema(), a.table, c, cb, data);
            },
            [](GAsyncResult* r, GError** e) { return secret_password_clear_finish(r, e); });
        if (failure) return std::unexpected(std::move(*failure));
        return removed != FALSE;
    }

private:
    std::chrono::milliseconds bound_;
};

}  // namespace

std::unique_ptr<Store> secret_service(std::chrono::milliseconds bound) { return std::make_unique<SecretService>(bound); }

Store& system() {
    static const std::unique_ptr<Store> store = secret_service();
    return *store;
}

}  // namespace vd_platform::credentials
