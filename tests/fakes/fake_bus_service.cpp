/*
 * Puts a D-Bus service on its own thread, so that a test meets it over a real bus connection.
 * start() launches body() and waits on cv_ until phase_ leaves starting; body() then runs a GLib
 * main loop and tears everything down before the thread ends. The mutex guards the phase, the
 * error text and the three GLib pointers lent to run() and stop(). An instance serves once:
 * start() after a stop or a failure returns false.
 */
#include "fakes/fake_bus_service.h"

#include <future>
#include <memory>
#include <thread>

#include "core/glib_ptr.h"

namespace vb::testing {
namespace {

using glib::GErrorOut;
using glib::GRefPtr;

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* p) const { g_dbus_node_info_unref(p); }
};
struct ContextUnref {
  void operator()(GMainContext* p) const { g_main_context_unref(p); }
};
struct LoopUnref {
  void operator()(GMainLoop* p) const { g_main_loop_unref(p); }
};

}  // namespace

bool pump_bus_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    // Drains what is ready without blocking (FALSE), so a quiet bus cannot hold the loop past its
    // deadline.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    // The condition may also be changed by another thread, with no event in this context, so it is
    // polled every 5 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A last look, for a condition that came true during the final sleep; with a zero timeout it is
  // the only one.
  return done();
}

FakeBusService::FakeBusService(std::string name, std::vector<Object> objects, Handler on_call,
                               PropertyHandler on_property)
    : name_(std::move(name)),
      objects_(std::move(objects)),
      on_call_(std::move(on_call)),
      on_property_(std::move(on_property)) {}

FakeBusService::~FakeBusService() { stop(); }

bool FakeBusService::start() {
  {
    std::lock_guard lock(mu_);
    // Only an idle service gets a thread. Assigning over a thread that is still joinable would
    // terminate the process.
    if (phase_ != Phase::idle) return phase_ == Phase::serving;
    phase_ = Phase::starting;
  }
  thread_ = std::thread([this] { body(); });
  std::unique_lock lock(mu_);
  // The predicate also covers a body() that finished starting before this wait began, whose
  // notification nobody heard.
  cv_.wait(lock, [&] { return phase_ != Phase::starting; });
  return phase_ == Phase::serving;
}

void FakeBusService::stop() {
  {
    std::lock_guard lock(mu_);
    if (phase_ == Phase::serving) g_main_loop_quit(loop_);
  }
  // Joined outside the lock, because body() takes mu_ on its way out. A thread whose start failed
  // is joined here as well.
  if (thread_.joinable()) thread_.join();
}

std::string FakeBusService::error() const {
  std::lock_guard lock(mu_);
  return error_;
}

// Hands a job to the service's context and blocks until it has run there. When the service is not
// serving it returns without calling the function.
void FakeBusService::run(const std::function<void(GDBusConnection*)>& fn) {
  struct Job {
    const std::function<void(GDBusConnection*)>* fn;
    GDBusConnection* connection;
    std::promise<void> done;
  };
  // Lives on this stack and is passed by address, which holds because the function does not return
  // before the promise is set.
  Job job{&fn, nullptr, {}};
  auto finished = job.done.get_future();
  {
    std::lock_guard lock(mu_);
    if (phase_ != Phase::serving) return;
    job.connection = connection_;
    // Queued while mu_ is held, so body() cannot clear context_ between the phase check and this
    // call.
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          (*j->fn)(j->connection);
          j->done.set_value();
          return G_SOURCE_REMOVE;
        },
        &job);
  }
  finished.wait();
}

void FakeBusService::body() {
  std::unique_ptr<GMainContext, ContextUnref> context(g_main_context_new());
  // GIO delivers method calls in the context that is the thread's default when an object is
  // registered, so this comes before the connection and the registrations.
  g_main_context_push_thread_default(context.get());
  std::vector<guint> registrations;
  std::vector<std::unique_ptr<GDBusNodeInfo, NodeInfoUnref>> nodes;
  GRefPtr<GDBusConnection> connection;

  // Publishes a phase and wakes start(). An empty reason leaves an earlier error text in place.
  auto finish = [&](Phase phase, std::string why) {
    std::lock_guard lock(mu_);
    phase_ = phase;
    if (!why.empty()) error_ = std::move(why);
    cv_.notify_all();
  };
  bool owned = false;
  // Shared by the failing exits and the normal end, so it copes with a missing connection, no
  // registrations and a name that was not obtained. It runs before finish(), so a failed start()
  // returns with the connection already gone.
  auto teardown = [&] {
    for (const guint id : registrations) g_dbus_connection_unregister_object(connection.get(), id);
    // The bus lets the name go when it has read the closed connection, which
    // may come after a next owner's request: released here, it is free once
    // stop() returns.
    if (owned && connection) {
      auto released = GRefPtr<GVariant>::adopt(g_dbus_connection_call_sync(
          connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
          g_variant_new("(s)", name_.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
      static_cast<void>(released);
    }
    if (connection && !g_dbus_connection_close_sync(connection.get(), nullptr, nullptr)) {
      // Closed already (the bus went away): nothing more to release.
    }
    connection.reset();
    // Lets the closing finish its work in this context.
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context.get());
  };

  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) {
    teardown();
    finish(Phase::failed, "no session bus in the environment");
    return;
  }
  GErrorOut error;
  // A private connection instead of GIO's shared one: closing it must not cut off the rest of the
  // process. The message-bus flag makes GIO say Hello, without which the bus gives no unique name.
  connection = GRefPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!connection) {
    teardown();
    finish(Phase::failed, std::string("cannot connect: ") + error.message());
    return;
  }
  // With exit-on-close set, GIO would end the whole test process when the bus goes away.
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);

  // The entries are C function pointers, so the lambdas capture nothing and get the service back
  // through the user data given at registration.
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection* conn, const gchar* sender, const gchar* path, const gchar* interface, const gchar* method,
         GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeBusService*>(data);
        if (!self->on_call_) {
          g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no");
          return;
        }
        self->on_call_(MethodCall{sender ? sender : "", path, interface, method, params, invocation, conn});
      },
      [](GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* name, GError** err,
         gpointer data) -> GVariant* {
        auto* self = static_cast<FakeBusService*>(data);
        GVariant* value = self->on_property_ ? self->on_property_(interface, name) : nullptr;
        // GIO expects an error whenever the getter returns null.
        if (!value) g_set_error(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return value;
      },
      nullptr,
      {}};
  for (const auto& object : objects_) {
    GErrorOut parse_error;
    std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node(g_dbus_node_info_new_for_xml(object.xml.c_str(), parse_error.out()));
    if (!node) {
      teardown();
      finish(Phase::failed, std::string("bad introspection XML: ") + parse_error.message());
      return;
    }
    // The interface list is null-terminated and may be null itself. Each interface is a
    // registration of its own on the same path.
    for (GDBusInterfaceInfo** i = node->interfaces; i && *i; ++i) {
      GErrorOut reg_error;
      const guint id = g_dbus_connection_register_object(connection.get(), object.path.c_str(), *i, &vtable, this,
                                                         nullptr, reg_error.out());
      if (!id) {
        teardown();
        finish(Phase::failed, std::string("cannot serve ") + object.path + ": " + reg_error.message());
        return;
      }
      registrations.push_back(id);
    }
    nodes.push_back(std::move(node));
  }

  GErrorOut name_error;
  // The name is taken after the objects are registered, so a client that sees it appear finds them
  // there. Without DO_NOT_QUEUE a taken name would leave this connection waiting in line.
  auto reply = GRefPtr<GVariant>::adopt(g_dbus_connection_call_sync(
      connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name_.c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, name_error.out()));
  guint32 answer = 0;
  if (reply) g_variant_get(reply.get(), "(u)", &answer);
  owned = answer == 1 /* PRIMARY_OWNER */;
  if (!owned) {
    teardown();
    // A reply that refuses the name carries no GError, so the message is read only when the call
    // itself failed.
    finish(Phase::failed, "cannot own " + name_ + (reply ? std::string() : std::string(": ") + name_error.message()));
    return;
  }

  std::unique_ptr<GMainLoop, LoopUnref> loop(g_main_loop_new(context.get(), FALSE));
  {
    // Filled in before finish() wakes start(), so the pointers are set by the time it returns
    // true.
    std::lock_guard lock(mu_);
    context_ = context.get();
    loop_ = loop.get();
    connection_ = connection.get();
  }
  finish(Phase::serving, "");
  g_main_loop_run(loop.get());
  {
    std::lock_guard lock(mu_);
    context_ = nullptr;
    loop_ = nullptr;
    connection_ = nullptr;
  }
  teardown();
  finish(Phase::stopped, "");
}

}  // namespace vb::testing
