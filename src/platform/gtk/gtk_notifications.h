#pragma once
// Desktop notifications of GtkHost, straight on the session bus
// (org.freedesktop.Notifications) without ever waiting for the server on
// the main thread: the bus is joined, the server's capabilities read and
// each notification handed over by asynchronous calls, and what the server
// answers or signals later (the id, a click, its activation token, the
// close) is taken from the main loop. The capabilities are read once, and
// again when another process takes over the server's name. Main thread only.

#include <functional>
#include <memory>
#include <string>

namespace vb::platform::gtk {

class Notifier {
 public:
  using Log = std::function<void(const std::string&)>;
  // Runs a click's |action| with the server's activation token for the
  // click (empty when it gave none).
  using RunClick = std::function<void(const std::string& token, const std::function<void()>& action)>;

  // |app_name| names the notifications; failures of the server go to |log|.
  Notifier(std::string app_name, Log log, RunClick run_click);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Hands a notification of |group| to the server (texts already cut, not
  // yet escaped); until the bus and the server's capabilities are known, it
  // waits among the 32 newest of its group (another group's never push it
  // out). |on_click| is kept while the notification lives, at most for the
  // 32 newest of its group (likewise), and only where the server offers
  // actions. A click runs it only when it
  // comes from the server that answered the notification: an answer that
  // arrives after another server took the name over is not kept.
  void show(const std::string& group, const std::string& title, const std::string& body,
            std::function<void()> on_click);
  // The label of the click's action on the notifications shown from now on
  // ("Open" until set).
  void set_action_label(std::string label);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vb::platform::gtk
