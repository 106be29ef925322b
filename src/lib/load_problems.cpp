#include "lib/load_problems.h"

#include <map>

#include "framework/state.h"
#include "lib/app.h"

namespace vb {
namespace {

struct LoadProblems {
  std::map<DataFile, std::string> reasons;
};

std::shared_ptr<Guarded<LoadProblems>> problems(App& app) {
  // Registering twice keeps the first value, so this is safe from any thread.
  if (auto s = app.states().try_get<Guarded<LoadProblems>>()) return s;
  app.states().manage_new<Guarded<LoadProblems>>();
  return app.states().try_get<Guarded<LoadProblems>>();
}

}  // namespace

void remember_load_problem(App& app, DataFile file, std::string reason) {
  if (reason.empty()) return;
  (void)problems(app)->with([&](LoadProblems& p) { p.reasons[file] = std::move(reason); });
}

std::optional<std::string> take_load_problem(App& app, DataFile file) {
  auto taken = problems(app)->with([&](LoadProblems& p) -> std::optional<std::string> {
    auto it = p.reasons.find(file);
    if (it == p.reasons.end()) return std::nullopt;
    auto reason = std::move(it->second);
    p.reasons.erase(it);
    return reason;
  });
  return taken ? *taken : std::nullopt;
}

}  // namespace vb
