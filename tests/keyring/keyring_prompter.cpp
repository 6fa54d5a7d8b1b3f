/*
 * Stands in for the system prompter on a private session bus, so the keyring daemon's unlock
 * prompts get answers from a test script. A dedicated thread builds its own main context and bus
 * connection, registers the prompter interface at kPrompterPath and asks for kPrompterName without
 * queueing. The constructor blocks until that attempt has finished. Each daemon call goes through
 * State::handle, which answers on the caller's callback object; PromptReady carries
 * secret-exchange text made by functions loaded from the gcr library at run time. The script and
 * the ownership flags are shared with the test thread under a mutex, and the prompt count is
 * atomic; the destructor quits the loop and joins the thread.
 */
#include "keyring/keyring_prompter.hpp"

#include <dlfcn.h>
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace testing_support {
namespace {

// The daemon's prompts go to this name and object; it calls back on the caller's prompt object.
constexpr const char* kPrompterName = "org.gnome.keyring.SystemPrompter";
// Object path the prompter interface is registered at; the daemon sends BeginPrompting,
// PerformPrompt and StopPrompting here.
constexpr const char* kPrompterPath = "/org/gnome/keyring/Prompter";
// Interface of the daemon's own per-prompt object, which is what PromptReady and PromptDone are
// sent to.
constexpr const char* kCallbackInterface = "org.gnome.keyring.internal.Prompter.Callback";
// Introspection data for the registered object; handle() tells the methods apart by name and
// treats anything other than the first two as StopPrompting.
constexpr const char* kPrompterXml =
    "<node><interface name='org.gnome.keyring.internal.Prompter'>"
    "<method name='BeginPrompting'><arg type='o' direction='in'/></method>"
    "<method name='PerformPrompt'><arg type='o' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='s' direction='in'/></method>"
    "<method name='StopPrompting'><arg type='o' direction='in'/></method>"
    "</interface></node>";

// The password travels encrypted between prompter and daemon. The keyring's own helper library
// (installed with the daemon) does that exchange; it is opened at run time, since no headers of
// it are installed.
struct SecretExchange {
    using New = GObject* (*)(const char* protocol);
    using Begin = char* (*)(GObject* exchange);
    using Receive = gboolean (*)(GObject* exchange, const char* text);
    using Send = char* (*)(GObject* exchange, const char* secret, gssize length);

    // If the library or any of the four symbols is missing, the pointers stay null, usable() is
    // false, and serve() then never registers the object.
    SecretExchange() {
        library = dlopen("libgcr-base-3.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library) return;
        create = reinterpret_cast<New>(dlsym(library, "gcr_secret_exchange_new"));
        begin = reinterpret_cast<Begin>(dlsym(library, "gcr_secret_exchange_begin"));
        receive = reinterpret_cast<Receive>(dlsym(library, "gcr_secret_exchange_receive"));
        send = reinterpret_cast<Send>(dlsym(library, "gcr_secret_exchange_send"));
    }
    bool usable() const { return create && begin && receive && send; }

    void* library = nullptr;  // stays loaded: the exchange's type lives in it
    New create = nullptr;
    Begin begin = nullptr;
    Receive receive = nullptr;
    Send send = nullptr;
};

// Built on first use by a function-local static, which initialises once even across threads, and
// never deleted, so the library stays loaded until the process exits.
const SecretExchange& secret_exchange() {
    static const SecretExchange* exchange = new SecretExchange;
    return *exchange;
}

}  // namespace

// Shared by the test thread and the server thread: script, up and owned are guarded by mutex,
// prompts is atomic, and the remaining members are touched only from serve() and handle(), apart
// from loop, which the destructor reads.
struct KeyringPrompter::State {
    std::deque<Answer> script;
    std::string password;

    std::mutex mutex;
    std::condition_variable started;
    // Set once serve() has finished trying to take the name, whether or not it succeeded; the
    // constructor waits on it.
    bool up = false;
    // True only when RequestName answered 1, and only then does the main loop run.
    bool owned = false;
    std::atomic<int> prompts{0};

    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    std::thread thread;

    // The one prompt in progress: who asked, on which object, and its exchange.
    std::string caller;
    std::string callback;
    GObject* exchange = nullptr;

    // Sent without waiting for a reply or a result callback; NO_AUTO_START keeps the bus from
    // launching anything for the call.
    void call_back(const char* method, GVariant* arguments) {
        g_dbus_connection_call(connection, caller.c_str(), callback.c_str(), kCallbackInterface,
                               method, arguments, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                               nullptr, nullptr, nullptr);
    }

    // Takes ownership of `exchanged` and frees it once g_variant_new has copied it; the null
    // builder for a{sv} produces an empty property dictionary.
    void ready(const char* reply, char* exchanged) {
        call_back("PromptReady", g_variant_new("(sa{sv}s)", reply, nullptr, exchanged));
        g_free(exchanged);
    }

    void drop_exchange() {
        if (exchange) g_object_unref(exchange);
        exchange = nullptr;
    }

    // Runs on the server thread. Each branch returns the D-Bus invocation before calling back, so
    // the daemon's own call has completed before the callback reaches it.
    void handle(const char* sender, const char* method, GVariant* parameters,
                GDBusMethodInvocation* invocation) {
        const auto& sx = secret_exchange();
        if (g_str_equal(method, "BeginPrompting")) {
            const char* path = nullptr;
            g_variant_get(parameters, "(&o)", &path);
            caller = sender;
            callback = path;
            g_dbus_method_invocation_return_value(invocation, g_variant_new("()"));
            // Drops an exchange left by a prompt that never received StopPrompting before starting
            // a new one.
            drop_exchange();
            exchange = sx.create(nullptr);
            ready("", sx.begin(exchange));
        } else if (g_str_equal(method, "PerformPrompt")) {
            const char* path = nullptr;
            const char* type = nullptr;
            const char* received = nullptr;
            GVariantIter* properties = nullptr;
            g_variant_get(parameters, "(&o&sa{sv}&s)", &path, &type, &properties, &received);
            // The prompt's properties are not used, so the iterator is freed straight away.
            g_variant_iter_free(properties);
            // Gives the exchange the daemon's text so that the following send is built for this
            // daemon.
            if (exchange) sx.receive(exchange, received);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("()"));
            // Counted for every PerformPrompt, whatever its type and whatever the answer.
            ++prompts;
            // Once the script is empty, every further prompt is declined.
            Answer answer = Answer::Dismiss;
            {
                std::lock_guard lock(mutex);
                if (!script.empty()) {
                    answer = script.front();
                    script.pop_front();
                }
            }
            // An Unlock entry only unlocks a "password" prompt; any other type still consumes the
            // entry but gets "no". For example, the script {Dismiss, Unlock} answers "no" to the
            // first password prompt and "yes" with the password to the second.
            const bool unlock = answer == Answer::Unlock && g_str_equal(type, "password");
            ready(unlock ? "yes" : "no",
                  sx.send(exchange, unlock ? password.c_str() : nullptr, -1));
        } else {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("()"));
            call_back("PromptDone", g_variant_new("()"));
            drop_exchange();
        }
    }

    // Static trampoline for the vtable; `self` is the State pointer passed as user data at
    // registration.
    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self) {
        static_cast<State*>(self)->handle(sender, method, parameters, invocation);
    }

    // The thread's body: its own main context, connection and bus name, until the loop quits.
    void serve() {
        // Pushing the new context as the thread default makes the registered object and the
        // callback calls dispatch on this thread's loop rather than the test's.
        context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop = g_main_loop_new(context, FALSE);
        bool registered = false;
        // A connection of its own rather than the shared session singleton, so closing it later
        // releases the bus name.
        if (char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            connection = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            g_free(address);
        }
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kPrompterXml, nullptr);
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        // Registration is skipped if the exchange functions are missing, since prompts could not
        // be answered without them.
        if (connection && info && secret_exchange().usable()) {
            registered =
                g_dbus_connection_register_object(connection, kPrompterPath, info->interfaces[0],
                                                  &vtable, this, nullptr, nullptr) != 0;
        }
        // Stays 0 if any earlier step failed, so owned ends up false and the loop never runs.
        guint32 reply = 0;
        if (registered) {
            // 4: do not queue behind another owner; 1 in the answer: the name is ours.
            GVariant* answer = g_dbus_connection_call_sync(
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", kPrompterName, 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (answer) {
                g_variant_get(answer, "(u)", &reply);
                g_variant_unref(answer);
            }
        }
        {
            // Publishing under the mutex before notifying guarantees that the constructor's
            // predicate sees up, and that loop is set before the constructor returns.
            std::lock_guard lock(mutex);
            owned = reply == 1;
            up = true;
        }
        started.notify_all();
        // When the name could not be taken, serve() goes straight to teardown and ready() reports
        // false.
        if (owned) g_main_loop_run(loop);

        drop_exchange();
        if (connection) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        if (info) g_dbus_node_info_unref(info);
        // Drains sources still pending on this context, such as completions of the callback calls,
        // before it is popped and released.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }
};

// Returns only after the server thread has set up, so ready() already has its final value when the
// constructor returns.
KeyringPrompter::KeyringPrompter(std::vector<Answer> script, std::string password)
    : state_(std::make_unique<State>()) {
    state_->script.assign(script.begin(), script.end());
    state_->password = std::move(password);
    // Captures a raw pointer; this is sound because the destructor joins the thread before state_
    // is destroyed.
    state_->thread = std::thread([state = state_.get()] { state->serve(); });
    std::unique_lock lock(state_->mutex);
    state_->started.wait(lock, [this] { return state_->up; });
}

KeyringPrompter::~KeyringPrompter() {
    // If the loop never ran, serve() has already returned and the join just collects the finished
    // thread.
    g_main_loop_quit(state_->loop);
    state_->thread.join();
}

bool KeyringPrompter::ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->owned;
}

int KeyringPrompter::prompts() const { return state_->prompts.load(); }

// Gets the service without opening a session or loading collections, then looks up the default
// alias. Returns true only when the lock call listed something as locked and the collection now
// reports itself locked; a missing service or default collection gives false.
bool lock_default_keyring() {
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
    if (!service) return false;
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
    bool locked = false;
    if (collection) {
        GList* objects = g_list_append(nullptr, collection);
        GList* done = nullptr;
        secret_service_lock_sync(service, objects, nullptr, &done, nullptr);
        locked = done != nullptr && secret_collection_get_locked(collection);
        // The `done` list owns a reference to each entry, unlike `objects`, which only borrows
        // `collection`.
        g_list_free_full(done, g_object_unref);
        g_list_free(objects);
        g_object_unref(collection);
    }
    g_object_unref(service);
    return locked;
}

}  // namespace testing_support
