#include "secret_service_store.hpp"

// The path-level calls give the search's locked and unlocked items apart and
// never unlock or prompt by themselves.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace tolva::signin {
namespace {

using namespace std::chrono_literals;

// The caller's own bound beyond the call's time-out, in case the store's
// thread itself is held up.
constexpr auto kCallerMargin = 500ms;

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kSchemaName = "org.freedesktop.Secret.Generic";

using Outcome = Expected<std::optional<std::string>, std::string>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct StrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};
using StrvPtr = std::unique_ptr<gchar*, StrvFree>;

std::string error_text(const GError* error) { return error ? error->message : "unknown failure"; }

bool is_cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// The item is gone already: someone else deleted it first.
bool is_gone(const GError* error) {
  return g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
}

// Whether D-Bus would find a session bus without autolaunching one (which
// would start a bus of its own, or hang): with none the store fails at once.
bool has_session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A continuation for a GAsyncReadyCallback.
using Continuation = std::function<void(GObject*, GAsyncResult*)>;

void run_continuation(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Continuation> next(static_cast<Continuation*>(data));
  (*next)(source, result);
}

gpointer continuation(Continuation next) { return new Continuation(std::move(next)); }

GHashTable* item_attributes(std::string_view service, std::string_view user) {
  GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(attributes, g_strdup("service"), g_strndup(service.data(), service.size()));
  g_hash_table_insert(attributes, g_strdup("username"), g_strndup(user.data(), user.size()));
  return attributes;
}

// One store call, from its start on the store's thread to its one outcome.
struct Call {
  std::string service;
  std::string user;
  std::chrono::milliseconds timeout{0};
  GCancellable* cancellable = g_cancellable_new();
  GSource* timer = nullptr;
  std::promise<Outcome> promise;
  bool finished = false;
  // Run on a failure from the bus or the daemon: a dead connection or a
  // restarted daemon makes the next call start afresh.
  std::function<void()> on_bus_failure;

  ~Call() {
    if (timer) {
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    g_object_unref(cancellable);
  }

  void finish(Outcome outcome) {
    if (finished) return;
    finished = true;
    promise.set_value(std::move(outcome));
  }

  void fail(const GError* error) {
    if (!is_cancelled(error) && on_bus_failure) on_bus_failure();
    finish(unexpected(is_cancelled(error) ? std::string("the Secret Service did not answer in time")
                                          : error_text(error)));
  }
};

using CallPtr = std::shared_ptr<Call>;
using Operation = std::function<void(const CallPtr&, SecretService*)>;

// The store's own thread: it owns a main context that it iterates for ever,
// the bus connection and the Secret Service proxy. Every call, from any
// thread (the main thread before the window exists, pool threads, the
// command-line modes), is handed to it, so libsecret always runs on one
// thread with its own context and nothing depends on the caller's.
class StoreThread {
 public:
  static StoreThread& instance() {
    // Never destroyed: the thread lives as long as the process.
    static StoreThread* thread = new StoreThread();
    return *thread;
  }

  Outcome run(std::string_view service, std::string_view user, std::chrono::milliseconds timeout,
              Operation operation) {
    if (!has_session_bus()) return unexpected(std::string("no D-Bus session bus"));
    auto call = std::make_shared<Call>();
    call->service = std::string(service);
    call->user = std::string(user);
    call->timeout = timeout;
    auto future = call->promise.get_future();
    post([this, call, operation = std::move(operation)] { start(call, operation); });
    if (future.wait_for(timeout + kCallerMargin) != std::future_status::ready) {
      return unexpected(std::string("the Secret Service did not answer in time"));
    }
    return future.get();
  }

 private:
  StoreThread() : context_(g_main_context_new()) {
    std::thread([this] {
      g_main_context_push_thread_default(context_);
      GMainLoop* loop = g_main_loop_new(context_, FALSE);
      g_main_loop_run(loop);
    }).detach();
  }

  void post(std::function<void()> task) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
  }

  void start(const CallPtr& call, const Operation& operation) {
    call->timer = g_timeout_source_new(static_cast<guint>(call->timeout.count()));
    g_source_set_callback(
        call->timer,
        [](gpointer cancellable) -> gboolean {
          g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(call->cancellable), g_object_unref);
    g_source_attach(call->timer, context_);
    call->on_bus_failure = [this] { forget_service(); };
    with_service(call, [call, operation](SecretService* service) { operation(call, service); });
  }

  // Hands the cached proxy, or opens one with its transfer session first.
  void with_service(const CallPtr& call, std::function<void(SecretService*)> then) {
    if (service_ && !g_dbus_connection_is_closed(g_dbus_proxy_get_connection(G_DBUS_PROXY(service_)))) {
      then(service_);
      return;
    }
    forget_service();
    g_bus_get(G_BUS_TYPE_SESSION, call->cancellable, run_continuation,
              continuation([this, call, then](GObject*, GAsyncResult* result) {
                GError* raw = nullptr;
                GDBusConnection* connection = g_bus_get_finish(result, &raw);
                ErrorPtr error(raw);
                if (!connection) return call->fail(error.get());
                // The process's session connection: losing the bus must not
                // end the process, as it would by default.
                g_dbus_connection_set_exit_on_close(connection, FALSE);
                g_object_unref(connection);
                open_service(call, then);
              }));
  }

  // A proxy of our own rather than libsecret's shared one: it lives on this
  // thread and is dropped after a failure.
  void open_service(const CallPtr& call, std::function<void(SecretService*)> then) {
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, call->cancellable,
                        run_continuation, continuation([this, call, then](GObject*, GAsyncResult* result) {
                          GError* raw = nullptr;
                          SecretService* service = secret_service_open_finish(result, &raw);
                          ErrorPtr error(raw);
                          if (!service) return call->fail(error.get());
                          forget_service();
                          service_ = service;
                          then(service_);
                        }));
  }

  void forget_service() { g_clear_object(&service_); }

  GMainContext* context_;
  SecretService* service_ = nullptr;  // touched on the store's thread only
};

// Searches the whole service for the entry's items without unlocking
// anything: gives the unlocked and the locked item paths.
void search_items(const CallPtr& call, SecretService* service,
                  std::function<void(std::vector<std::string>, std::vector<std::string>)> then) {
  GHashTable* attributes = item_attributes(call->service, call->user);
  g_object_ref(service);
  secret_service_search_for_dbus_paths(
      service, nullptr, attributes, call->cancellable, run_continuation,
      continuation([call, service, then](GObject*, GAsyncResult* result) {
        gchar** unlocked_raw = nullptr;
        gchar** locked_raw = nullptr;
        GError* raw = nullptr;
        const bool ok = secret_service_search_for_dbus_paths_finish(service, result, &unlocked_raw, &locked_raw, &raw);
        ErrorPtr error(raw);
        StrvPtr unlocked(unlocked_raw);
        StrvPtr locked(locked_raw);
        auto list = [](gchar** paths) {
          std::vector<std::string> out;
          for (gchar** p = paths; p && *p; ++p) out.emplace_back(*p);
          return out;
        };
        if (ok) {
          then(list(unlocked.get()), list(locked.get()));
        } else {
          call->fail(error.get());
        }
        g_object_unref(service);
      }));
  g_hash_table_unref(attributes);
}

const char* kLockedText = "the keyring that holds the sign-in is locked";

void get_operation(const CallPtr& call, SecretService* service) {
  search_items(call, service, [call, service](std::vector<std::string> unlocked, std::vector<std::string> locked) {
    if (unlocked.empty()) {
      // A locked collection hides its secret: that is a store failure, not
      // an absent record.
      if (!locked.empty()) return call->finish(unexpected(std::string(kLockedText)));
      return call->finish(std::optional<std::string>{});
    }
    g_object_ref(service);
    secret_service_get_secret_for_dbus_path(
        service, unlocked.front().c_str(), call->cancellable, run_continuation,
        continuation([call, service](GObject*, GAsyncResult* result) {
          GError* raw = nullptr;
          SecretValue* value = secret_service_get_secret_for_dbus_path_finish(service, result, &raw);
          ErrorPtr error(raw);
          g_object_unref(service);
          if (error) return call->fail(error.get());
          // Deleted between the search and the read.
          if (!value) return call->finish(std::optional<std::string>{});
          gsize length = 0;
          const gchar* bytes = secret_value_get(value, &length);
          std::string text(bytes, length);
          secret_value_unref(value);
          if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
            return call->finish(unexpected(std::string("the stored secret is not text")));
          }
          call->finish(std::optional<std::string>(std::move(text)));
        }));
  });
}

enum class OnFailure { kFail, kIgnore };
void delete_items(const CallPtr& call, SecretService* service, std::vector<std::string> paths, OnFailure on_failure);

void create_item(const CallPtr& call, SecretService* service, const std::string& collection,
                 const std::string& password) {
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "service", call->service.c_str());
  g_variant_builder_add(&attributes, "{ss}", "username", call->user.c_str());
  g_variant_builder_add(&attributes, "{ss}", "xdg:schema", kSchemaName);
  GHashTable* properties =
      g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, reinterpret_cast<GDestroyNotify>(g_variant_unref));
  const std::string label = "Tolva desktop sign-in (" + call->user + "@" + call->service + ")";
  g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Item.Label"),
                      g_variant_ref_sink(g_variant_new_string(label.c_str())));
  g_hash_table_insert(properties, const_cast<char*>("org.freedesktop.Secret.Item.Attributes"),
                      g_variant_ref_sink(g_variant_builder_end(&attributes)));
  SecretValue* value = secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
  g_object_ref(service);
  secret_service_create_item_dbus_path(
      service, collection.c_str(), properties, value, SECRET_ITEM_CREATE_REPLACE, call->cancellable,
      run_continuation, continuation([call, service](GObject*, GAsyncResult* result) {
        GError* raw = nullptr;
        gchar* path = secret_service_create_item_dbus_path_finish(service, result, &raw);
        ErrorPtr error(raw);
        if (!path) {
          g_object_unref(service);
          return call->fail(error.get());
        }
        std::string created = path;
        g_free(path);
        // Replacing matches every attribute, so an entry that another
        // program stored without the schema attribute would stay beside
        // ours and readers could find either: remove the others.
        search_items(call, service, [call, service, created](std::vector<std::string> unlocked, std::vector<std::string>) {
          std::erase(unlocked, created);
          // Best effort: the new entry is already stored, and a leftover
          // that cannot go now goes with the next write or delete.
          delete_items(call, service, std::move(unlocked), OnFailure::kIgnore);
        });
        g_object_unref(service);
      }));
  secret_value_unref(value);
  g_hash_table_unref(properties);
}

Operation set_operation(std::string password) {
  return [password = std::move(password)](const CallPtr& call, SecretService* service) {
    g_object_ref(service);
    secret_service_read_alias_dbus_path(
        service, "default", call->cancellable, run_continuation,
        continuation([call, service, password](GObject*, GAsyncResult* result) {
          GError* raw = nullptr;
          gchar* collection_raw = secret_service_read_alias_dbus_path_finish(service, result, &raw);
          ErrorPtr error(raw);
          if (error) {
            g_object_unref(service);
            return call->fail(error.get());
          }
          if (!collection_raw) {
            g_object_unref(service);
            return call->finish(unexpected(std::string("the Secret Service has no default keyring")));
          }
          std::string collection = collection_raw;
          g_free(collection_raw);
          // Storing into a locked keyring would ask for its password; the
          // shell never prompts, it fails.
          g_dbus_connection_call(
              g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), kSecretsName, collection.c_str(),
              "org.freedesktop.DBus.Properties", "Get",
              g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
              G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, call->cancellable, run_continuation,
              continuation([call, service, collection, password](GObject* source, GAsyncResult* result) {
                GError* raw = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
                ErrorPtr error(raw);
                if (!reply) {
                  g_object_unref(service);
                  return call->fail(error.get());
                }
                GVariant* locked = nullptr;
                g_variant_get(reply, "(v)", &locked);
                const bool is_locked = g_variant_is_of_type(locked, G_VARIANT_TYPE_BOOLEAN) &&
                                       g_variant_get_boolean(locked);
                g_variant_unref(locked);
                g_variant_unref(reply);
                if (is_locked) {
                  g_object_unref(service);
                  return call->finish(unexpected(std::string(kLockedText)));
                }
                create_item(call, service, collection, password);
                g_object_unref(service);
              }));
        }));
  };
}

void delete_items(const CallPtr& call, SecretService* service, std::vector<std::string> paths, OnFailure on_failure) {
  if (paths.empty()) return call->finish(std::optional<std::string>{});
  const std::string path = paths.back();
  paths.pop_back();
  g_object_ref(service);
  secret_service_delete_item_dbus_path(
      service, path.c_str(), call->cancellable, run_continuation,
      continuation([call, service, paths = std::move(paths), on_failure](GObject*, GAsyncResult* result) mutable {
        GError* raw = nullptr;
        const bool ok = secret_service_delete_item_dbus_path_finish(service, result, &raw);
        ErrorPtr error(raw);
        if (!ok && !is_gone(error.get()) && on_failure == OnFailure::kFail) {
          g_object_unref(service);
          return call->fail(error.get());
        }
        delete_items(call, service, std::move(paths), on_failure);
        g_object_unref(service);
      }));
}

void delete_operation(const CallPtr& call, SecretService* service) {
  search_items(call, service, [call, service](std::vector<std::string> unlocked, std::vector<std::string> locked) {
    if (!locked.empty()) return call->finish(unexpected(std::string(kLockedText)));
    delete_items(call, service, std::move(unlocked), OnFailure::kFail);
  });
}

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  Expected<std::optional<std::string>, std::string> get_password(std::string_view service,
                                                                 std::string_view user) override {
    return StoreThread::instance().run(service, user, timeout_, get_operation);
  }

  Expected<void, std::string> set_password(std::string_view service, std::string_view user,
                                           std::string_view password) override {
    return discard_value(StoreThread::instance().run(service, user, timeout_, set_operation(std::string(password))));
  }

  Expected<void, std::string> delete_password(std::string_view service, std::string_view user) override {
    return discard_value(StoreThread::instance().run(service, user, timeout_, delete_operation));
  }

 private:
  std::chrono::milliseconds timeout_;

  static Expected<void, std::string> discard_value(Outcome outcome) {
    if (!outcome) return unexpected(std::move(outcome.error()));
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store(std::chrono::milliseconds call_timeout) {
  return std::make_shared<SecretServiceStore>(call_timeout);
}

}  // namespace tolva::signin
