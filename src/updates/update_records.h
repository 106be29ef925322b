#pragma once
// The records that carry an update offer between the native side and the
// update dialog, and the offer the dialog shows (a managed state). This
// build has no update service: no code stores an offer yet.

#include <optional>
#include <string>

#include "framework/state.h"

namespace vb::updates {

// One release offered for download.
struct VersionResponse {
  bool success = false;
  std::string latest_version;
  std::string changelog;
  std::string force_notice_version;
  std::string download_url;
  std::string device_type;
  std::string sha256;
};

// An update the check found.
struct UpdateOffer {
  std::string current_version;
  std::string latest_version;
  bool force_update = false;
  VersionResponse response;
};

// The offer the update dialog shows; none at start.
struct UpdateDialog {
  std::optional<UpdateOffer> offer;
};
using UpdateDialogState = Guarded<UpdateDialog>;

}  // namespace vb::updates
