#include "launcher/launcher.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/c_strings.h"
#include "core/termination_signals.h"
#include "framework/autostart.h"
#include "lib/data_dir.h"

extern char** environ;

namespace vb::launcher {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kProgramDir = "lib/vellumbrook";
constexpr const char* kName = "vellumbrook";

bool is_executable_file(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<stdfs::path> program_beside(const stdfs::path& launcher) {
  const auto dir = launcher.parent_path();
  for (const auto& candidate : {dir / kProgramDir / kName, dir.parent_path() / kProgramDir / kName})
    if (is_executable_file(candidate)) return candidate.lexically_normal();
  return std::nullopt;
}

stdfs::path launcher_of(const stdfs::path& program) {
  // lib/vellumbrook/vellumbrook -> the folder that holds lib/.
  const auto base = program.parent_path().parent_path().parent_path();
  for (const auto& candidate : {base / kName, base / "bin" / kName})
    if (is_executable_file(candidate) && program_beside(candidate) == program.lexically_normal())
      return candidate.lexically_normal();
  return program;
}

std::vector<std::string> program_environment(const char* const* environment) {
  const std::string prefix = std::string(kEngineAllocatorVariable) + "=";
  std::vector<std::string> out;
  bool set = false;
  for (const char* const* e = environment; e && *e; ++e) {
    out.emplace_back(*e);
    if (std::string_view(*e).starts_with(prefix)) set = true;
  }
  if (!set) {
    out.push_back(prefix + "1");
    out.push_back(std::string(kEngineAllocatorSetByLauncher) + "=1");
  }
  return out;
}

void forget_engine_allocator_switch() {
  if (!std::getenv(kEngineAllocatorSetByLauncher)) return;
  ::unsetenv(kEngineAllocatorVariable);
  ::unsetenv(kEngineAllocatorSetByLauncher);
}

Route route(const framework::SingleInstanceOptions& options, const framework::LaunchRequest& self) {
  auto handed = framework::SingleInstance::hand_over(options, self);
  return handed && *handed ? Route::handed_over : Route::start_program;
}

int run_launcher(int argc, char** argv) {
  // A termination signal from now on waits, pending, for the program to
  // take it (its main() does, first thing): the exec gives the default
  // action back to every signal that is caught, never to one that is held.
  termination::hold();
  const context::Identity identity;
  if (auto data_dir = default_data_dir(identity)) {
    framework::SingleInstanceOptions options;
    options.app_id = identity.bundle_identifier;
    options.data_dir = *data_dir;
    if (route(options, framework::this_launch(argc, argv)) == Route::handed_over) return 0;
  }
  // Asked to end while it handed over (or tried to): the program would
  // only end again at its first step.
  if (termination::held_pending()) return 0;
  auto self = framework::current_executable();
  const auto program = self ? program_beside(*self) : std::nullopt;
  if (!program) {
    std::fprintf(stderr, "Vellumbrook cannot start: the program is not installed beside %s\n",
                 self ? self->c_str() : "its launcher");
    return 101;
  }
  // The same process becomes the program: whoever started the launcher waits
  // for, signals and reads the program itself.
  std::vector<std::string> environment = program_environment(environ);
  ::execve(program->c_str(), argv, null_terminated(environment).data());
  std::fprintf(stderr, "Vellumbrook cannot start: %s cannot be run: %s\n", program->c_str(), std::strerror(errno));
  return 101;
}

}  // namespace vb::launcher
