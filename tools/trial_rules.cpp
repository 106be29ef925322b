#include "trial_rules.h"

#include <algorithm>
#include <system_error>

namespace vb::trial {

namespace fs = std::filesystem;

pid_t restarted_program(const std::vector<ProcessState>& all, pid_t launcher, pid_t ended, pid_t group,
                        const FileOf& file_of) {
  const auto old = std::find_if(all.begin(), all.end(), [&](const ProcessState& p) { return p.pid == ended; });
  if (old == all.end() || old->name.empty()) return -1;
  for (const auto& p : all) {
    if (p.pid == ended || p.parent != launcher || p.group != group || p.state == 'Z' || p.name != old->name)
      continue;
    // The kernel keeps at most 15 bytes of the name.
    if (file_of(p.pid).substr(0, 15) == p.name) return p.pid;
  }
  return -1;
}

std::optional<fs::path> trial_folder(const std::string& named) {
  std::error_code ec;
  if (named.empty()) return std::nullopt;
  const auto given = fs::absolute(named, ec);
  if (ec) return std::nullopt;
  const auto without_end = [](fs::path p) { return p.has_filename() ? p : p.parent_path(); };
  const auto normal = without_end(given.lexically_normal());
  if (normal == normal.root_path()) return std::nullopt;
  // The folder itself a link: also one to nothing, which the reading below
  // cannot tell from a new folder.
  if (fs::is_symlink(fs::symlink_status(normal, ec))) return std::nullopt;
  // How the kernel reads the name, against how it reads the folder's name
  // alone in its resolved parent: the two differ only where a link is
  // followed on the way to the folder or as the folder itself.
  const auto reached = without_end(fs::weakly_canonical(given, ec));
  if (ec) return std::nullopt;
  const auto parent = fs::weakly_canonical(normal.parent_path(), ec);
  if (ec || reached != without_end(parent) / normal.filename()) return std::nullopt;
  return normal;
}

}  // namespace vb::trial
