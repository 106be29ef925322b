#pragma once
// A desktop's notification server on the session bus of the test session
// (org.freedesktop.Notifications): it records what programs ask it to show,
// answers GetCapabilities with or without "actions" as a test sets it, and
// does to a recorded notification what a server does when the user clicks
// it (ActivationToken, then ActionInvoked) or when it goes (NotificationClosed).
//
// The session of scripts/with-session.sh starts its own server only when a
// program first asks for one: start this one before anything notifies.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_bus_service.h"

namespace vb::testing {

class FakeNotificationServer {
 public:
  // One Notify call, as the program made it.
  struct Shown {
    std::uint32_t id = 0;
    std::string sender;  // the caller's unique bus name
    std::string app_name;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;  // identifier, label, identifier, label…
  };

  explicit FakeNotificationServer(bool actions = true);
  ~FakeNotificationServer();
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;
  // False (with error()) when the name is taken: the session's own server
  // already runs.
  bool start() { return service_.start(); }
  void stop() { service_.stop(); }
  [[nodiscard]] std::string error() const { return service_.error(); }

  // Whether GetCapabilities lists "actions" from now on.
  void set_actions(bool offered);
  // From now on Notify is recorded (with its id) but not answered until
  // answer_held(): the call stays under way.
  void hold_answers();
  // Answers the held Notify calls with their ids, in order. Once it
  // returns, the bus has passed the answers on: what any connection sends
  // the program later reaches it after them.
  void answer_held();
  // From now on GetCapabilities is counted but not answered until
  // answer_capabilities(), as a server slow to start.
  void hold_capabilities();
  void answer_capabilities();
  // The next Notify gets |id|, as a server that gives an id a second time.
  void give_id_again(std::uint32_t id);
  // Whether Notify is answered with an error from now on (nothing shown).
  void set_failing(bool failing);
  // Gives up the name but keeps serving on its connection, as a server
  // that another has replaced and that still answers what it was asked.
  bool release_name();
  // The unique bus name of its connection.
  [[nodiscard]] std::string unique_name();
  // The Notify calls so far, in order.
  [[nodiscard]] std::vector<Shown> shown() const;
  // The first recorded notification whose summary or body holds |text|.
  [[nodiscard]] std::optional<Shown> find(const std::string& text) const;
  // How many times GetCapabilities was asked.
  [[nodiscard]] std::size_t capability_reads() const;
  // The ids the program closed itself (CloseNotification).
  [[nodiscard]] std::vector<std::uint32_t> closed_by_program() const;

  // The user's click on notification |id|: the activation token (when
  // given), then ActionInvoked with |action|, to the program that showed it.
  // False for an id it never gave out.
  bool invoke(std::uint32_t id, const std::string& action = "default", const std::string& token = "");
  // NotificationClosed with |reason| (1 expired, 2 dismissed by the user,
  // 3 closed by a call); false for an unknown id.
  bool close(std::uint32_t id, std::uint32_t reason);

 private:
  [[nodiscard]] std::optional<Shown> by_id(std::uint32_t id) const;
  void answer_capabilities_call(GDBusMethodInvocation* invocation);

  mutable std::mutex mu_;
  bool actions_;
  bool holding_ = false;
  bool failing_ = false;
  bool holding_capabilities_ = false;
  std::vector<GDBusMethodInvocation*> held_capabilities_;
  std::optional<std::uint32_t> id_again_;
  std::vector<std::pair<GDBusMethodInvocation*, std::uint32_t>> held_;
  std::uint32_t next_id_ = 1;
  std::size_t capability_reads_ = 0;
  std::vector<Shown> shown_;
  std::vector<std::uint32_t> closed_by_program_;
  FakeBusService service_;
};

}  // namespace vb::testing
