/*
 * Decides whether a tray menu can be relabelled in place, and delivers the one answer to a page
 * call. Every way of answering goes through a shared state whose mutex guards the answered flag:
 * the first caller sets it and takes the sinks, later ones return without effect.
 */
#include "platform/host.h"

#include <mutex>

namespace vb::platform {

TrayMenuChange tray_menu_change(const std::vector<TrayMenuEntry>& shown, const std::vector<TrayMenuEntry>& next) {
  TrayMenuChange change;
  if (shown.size() != next.size()) return TrayMenuChange{true, {}};
  for (std::size_t i = 0; i < next.size(); ++i) {
    // Returns a fresh change, dropping positions already gathered: a new label at 0 and a new id
    // at 1 give a rebuild with an empty relabel.
    if (shown[i].separator != next[i].separator || shown[i].id != next[i].id) return TrayMenuChange{true, {}};
    if (!next[i].separator && shown[i].label != next[i].label) change.relabel.push_back(i);
  }
  return change;
}

struct Responder::State {
  std::mutex mu;
  Sink sink;
  TextSink text_sink;
  bool answered = false;
};

Responder::Responder(Sink sink, TextSink text_sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->text_sink = std::move(text_sink);
}
Responder::Responder(Responder&&) noexcept = default;
Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // Must precede the assignment, which gives up the old state and its sink.
    if (state_ && !answered()) error("request dropped without an answer");
    state_ = std::move(other.state_);
  }
  return *this;
}

Responder::~Responder() {
  if (state_ && !answered()) error("request dropped without an answer");
}

void Responder::reply(Result<Reply> result) {
  if (!state_) return;
  Sink sink;
  {
    std::lock_guard lock(state_->mu);
    if (state_->answered) return;  // exactly once
    state_->answered = true;
    sink = std::move(state_->sink);
  }
  // Runs after the lock is released, since a sink calling answered() here would deadlock on the
  // non-recursive mutex.
  if (sink) sink(std::move(result));
}

void Responder::ok(Reply value) { reply(std::move(value)); }

void Responder::ok_text(std::string json_text) {
  if (!state_) return;
  Sink sink;
  TextSink text_sink;
  {
    std::lock_guard lock(state_->mu);
    if (state_->answered) return;  // exactly once
    state_->answered = true;
    sink = std::move(state_->sink);
    text_sink = std::move(state_->text_sink);
  }
  if (text_sink) return text_sink(std::move(json_text));
  if (!sink) return;
  // With exceptions off, malformed text gives a discarded value, answered below as an internal
  // error.
  auto value = Reply::parse(json_text, nullptr, false);
  if (value.is_discarded()) return sink(fail(Errc::internal, "the answer could not be read"));
  sink(std::move(value));
}

void Responder::error(std::string text) { reply(fail(Errc::invalid, std::move(text))); }

bool Responder::answered() const noexcept {
  // Default-constructed or moved-from: nothing is left to answer.
  if (!state_) return true;
  std::lock_guard lock(state_->mu);
  return state_->answered;
}

}  // namespace vb::platform
