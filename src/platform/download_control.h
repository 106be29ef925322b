#pragma once
// The downloads the engine hands the program, held by the host until they
// end, so that it can stop them: past the bound of their plan
// (DownloadPlan::max_bytes), and the pages' own when the program asks (the
// lock). A host that holds no downloads has none to stop.

#include <cstddef>
#include <cstdint>

#include "platform/host.h"

namespace vb::platform {

// Whether a download of |plan| is past its bound with |received| bytes
// written, or with |announced| bytes to come as the server says (0: it
// does not say). Any thread.
[[nodiscard]] inline bool past_bound(const DownloadPlan& plan, std::uint64_t received, std::uint64_t announced) {
  return plan.max_bytes && (received > *plan.max_bytes || announced > *plan.max_bytes);
}

class DownloadControl {
 public:
  virtual ~DownloadControl() = default;
  // Cancels every download under way whose plan is the page's own
  // (DownloadPlan::page_own); each ends with DownloadOutcome::cancelled,
  // even one that finished meanwhile. Answers how many. Main thread.
  virtual std::size_t cancel_page_downloads() = 0;
};

// |host|'s answer, or 0 from a host that holds no downloads. Main thread.
inline std::size_t cancel_page_downloads(Host& host) {
  auto* control = dynamic_cast<DownloadControl*>(&host);
  return control != nullptr ? control->cancel_page_downloads() : 0;
}

}  // namespace vb::platform
