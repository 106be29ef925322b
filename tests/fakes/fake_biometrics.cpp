/*
 * Replays queued answers in the order they were added and records each prompt's reason, with one
 * mutex over all state so that prompts may come from other threads.
 */
#include "fakes/fake_biometrics.h"

namespace vb::testing {

void FakeBiometrics::set_available(bool on) {
  std::lock_guard lock(mu_);
  available_ = on;
}

void FakeBiometrics::answer_next(Result<bool> answer) {
  std::lock_guard lock(mu_);
  answers_.push_back(std::move(answer));
}

std::vector<std::string> FakeBiometrics::reasons() const {
  std::lock_guard lock(mu_);
  return reasons_;
}

bool FakeBiometrics::available() {
  std::lock_guard lock(mu_);
  return available_;
}

Result<bool> FakeBiometrics::prompt(const std::string& reason) {
  std::lock_guard lock(mu_);
  // Recorded before the queue is looked at, so a prompt with no queued answer is counted too.
  reasons_.push_back(reason);
  if (answers_.empty()) return false;
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

}  // namespace vb::testing
