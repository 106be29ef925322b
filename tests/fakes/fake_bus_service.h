#pragma once
// A small D-Bus service on the session bus of the test session (the private
// bus of scripts/with-session.sh), run on a thread of its own with its own
// connection: it owns one well-known name and serves objects described by
// introspection XML. stop() closes its connection, so the name vanishes as
// when a desktop service quits.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/hang_guard.h"

namespace vb::testing {

class FakeBusService {
 public:
  struct MethodCall {
    std::string sender;
    std::string path;
    std::string interface;
    std::string method;
    GVariant* params;  // borrowed for the call
    GDBusMethodInvocation* invocation;  // answer it (the service's thread)
    GDBusConnection* connection;
  };
  struct Object {
    std::string path;
    std::string xml;  // <node> with the interfaces of the object
  };
  using Handler = std::function<void(const MethodCall&)>;
  // Answers a property read: a new (floating) value, or null for none.
  using PropertyHandler = std::function<GVariant*(const std::string& interface, const std::string& name)>;

  FakeBusService(std::string name, std::vector<Object> objects, Handler on_call, PropertyHandler on_property = {});
  ~FakeBusService();
  FakeBusService(const FakeBusService&) = delete;
  FakeBusService& operator=(const FakeBusService&) = delete;

  // Connects, serves the objects and takes the name; false (with |error()|)
  // when that did not work.
  bool start();
  // Closes the connection: the name is released. Idempotent.
  void stop();
  // Runs |fn| with the service's connection on its thread and waits.
  void run(const std::function<void(GDBusConnection*)>& fn);
  [[nodiscard]] std::string error() const;

 private:
  void body();

  std::string name_;
  std::vector<Object> objects_;
  Handler on_call_;
  PropertyHandler on_property_;
  // Set while serving; owned by the service's thread.
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  enum class Phase { idle, starting, serving, failed, stopped } phase_ = Phase::idle;
  std::string error_;
};

// Runs the calling thread's default main context, where the bus's answers to
// this process arrive, until |done| holds or |timeout| passes.
bool pump_bus_until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = kHangGuard);

}  // namespace vb::testing
