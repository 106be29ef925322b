#pragma once
// The records that carry an update offer between the native side and the
// update dialog, and the offer the dialog shows (a managed state). This
// build has no update service: no code stores an offer.

#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "core/json_read.h"
#include "framework/state.h"

namespace vb::updates {

// One release offered for download. Read from a page: every key required,
// none repeated.
struct VersionResponse {
  bool success = false;
  std::string latest_version;
  std::string changelog;
  std::string force_notice_version;
  std::string download_url;
  std::string device_type;
  std::string sha256;

  static constexpr auto json_fields = std::make_tuple(
      json_read::field("success", &VersionResponse::success),
      json_read::field("latestVersion", &VersionResponse::latest_version),
      json_read::field("changelog", &VersionResponse::changelog),
      json_read::field("forceNoticeVersion", &VersionResponse::force_notice_version),
      json_read::field("downloadUrl", &VersionResponse::download_url),
      json_read::field("deviceType", &VersionResponse::device_type),
      json_read::field("sha256", &VersionResponse::sha256));
};

// An update the check found.
struct UpdateOffer {
  std::string current_version;
  std::string latest_version;
  bool force_update = false;
  VersionResponse response;
};

// The answer of an update check.
struct UpdateCheckResult {
  std::optional<UpdateOffer> update;
  bool up_to_date = false;
  std::optional<std::string> error;
};

// The records as the pages read them, keys in declared order.
nlohmann::ordered_json to_json(const VersionResponse& r);
nlohmann::ordered_json to_json(const UpdateOffer& o);
nlohmann::ordered_json to_json(const UpdateCheckResult& r);

// The offer the update dialog shows; none at start.
struct UpdateDialog {
  std::optional<UpdateOffer> offer;
};
using UpdateDialogState = Guarded<UpdateDialog>;

}  // namespace vb::updates
