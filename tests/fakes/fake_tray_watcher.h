#pragma once
// A desktop's tray as the status-notifier protocol shows it on the session
// bus of the test session: the watcher org.kde.StatusNotifierWatcher, which
// takes the programs' items and says whether a host (a panel that draws them)
// is registered. stop() makes it vanish, as when the panel's process quits.

#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_bus_service.h"

namespace vb::testing {

class FakeTrayWatcher {
 public:
  explicit FakeTrayWatcher(bool host_registered);
  bool start() { return service_.start(); }
  void stop() { service_.stop(); }
  [[nodiscard]] std::string error() const { return service_.error(); }

  // A host registers or leaves: the property changes and the watcher's
  // signal goes out.
  void set_host(bool registered);
  // IsStatusNotifierHostRegistered is answered as a text from now on (a
  // watcher that does not keep to the protocol).
  void answer_host_badly();
  // The items programs registered (their object paths or bus names).
  [[nodiscard]] std::vector<std::string> items() const;

 private:
  mutable std::mutex mu_;
  bool host_ = false;
  bool bad_answer_ = false;
  std::vector<std::string> items_;
  FakeBusService service_;
};

}  // namespace vb::testing
