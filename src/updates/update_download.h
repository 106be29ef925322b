#pragma once
// The download of an offered release: streamed into a folder of this user
// only, checked against the SHA-256 digest the offer states, and never run.
// A download that does not end complete and verified leaves no file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_client.h"
#include "updates/update_records.h"

namespace vb::updates {

enum class UpdateInstallError {
  no_download_url,      // the URL is blank
  download_failed,      // transport failure or a status outside 200-299
  file_failed,          // the folder or file could not be made or written, the body not read
  download_timeout,     // the request timed out
  checksum_mismatch,    // the stored bytes do not have the stated digest
  no_checksum,          // the offer states no SHA-256 digest (64 hex digits)
  too_large,            // the body is longer than it declared, or than kMaxUpdateBytes
  unsupported_platform  // stored and verified
};

// The code the update dialog branches on: "no_download_url",
// "download_failed" (file failures, a refused redirect and a body too long
// too), "download_timeout", "checksum_mismatch" (no digest too),
// "unsupported_platform".
std::string_view install_error_code(UpdateInstallError e);

// Replaces " * / : < > ? \ |", control characters (below 32) and the
// characters 127 to 159 by "_".
std::string sanitize_file_name(std::string_view name);

// The file name of a download URL (already trimmed): the last path segment
// without query and fragment, percent-decoded, sanitised, trimmed, always
// ending in an "exe" extension; "vellumbrook-update.exe" when the URL names
// no such file.
std::string update_file_name(std::string_view url);

// $XDG_CACHE_HOME/vellumbrook-updates, else $HOME/.cache/vellumbrook-updates;
// none when neither variable is set.
std::optional<std::filesystem::path> update_download_dir();

// The longest update body read when the server declares no length.
inline constexpr std::uint64_t kMaxUpdateBytes = 512ull * 1024 * 1024;
// Redirects followed in a row, each to an https URL only.
inline constexpr int kMaxUpdateRedirects = 5;

struct DownloadJob {
  std::filesystem::path dir;  // made with mode 0700 when missing
  http::Agent agent;
  // The body's limit; a declared length above it is refused too.
  std::uint64_t max_bytes = kMaxUpdateBytes;
  // Called from the downloading thread after every piece and once at the
  // end (with total replaced by received when the server gave none). None:
  // no progress is reported.
  std::function<void(std::uint64_t received, std::uint64_t total)> progress;
};

// Downloads |offer|'s downloadUrl into |job.dir| and verifies it: an offer
// without a well-formed digest fails before anything is fetched, the body
// may not exceed its declared length (nor job.max_bytes), and redirects are
// followed to https URLs only, at most kMaxUpdateRedirects. Blocks; never on
// the main thread. |offer| comes from a page: untrusted.
[[nodiscard]] UpdateInstallError download_update(const VersionResponse& offer, const DownloadJob& job);

}  // namespace vb::updates
