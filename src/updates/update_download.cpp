/*
 * Downloads an offered file into a private folder and keeps it only when its SHA-256 matches the
 * offer. download_update refuses an offer without an address or a usable checksum before it
 * touches the disk, then lets the HTTP client push the body into a sink that limits, writes and
 * hashes each piece. PartFile holds the bytes under a temporary name and deletes them unless they
 * were committed. The flags set by the sink are read after the transfer, and even a complete
 * download is answered with unsupported_platform, because nothing here runs the file.
 */
#include "updates/update_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/fs.h"
#include "core/text.h"
#include "core/url.h"

namespace vb::updates {
namespace {

constexpr const char* kFallbackName = "vellumbrook-update.exe";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_space(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes "%" only when two hex digits follow: "a%20b" gives "a b", while "50%" and "%zz" stay as
// they are. The result may hold a "/" or bytes that are not UTF-8, so update_file_name repairs and
// sanitizes it afterwards.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The last component of |path| as a path reader sees it: empty and "."
// components are skipped; none when nothing remains.
std::optional<std::string_view> last_component(std::string_view path) {
  // Cuts from the right: "a/b/./" drops the empty end, then ".", and returns "b".
  while (!path.empty()) {
    const auto slash = path.rfind('/');
    const auto comp = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!comp.empty() && comp != ".") return comp;
    if (slash == std::string_view::npos) break;
    path = path.substr(0, slash);
  }
  return std::nullopt;
}

// True when the last component has the extension "exe" (any letter case):
// the text after its last "." when that dot is not its first character.
bool has_exe_extension(std::string_view path) {
  const auto comp = last_component(path);
  if (!comp || *comp == "..") return false;
  const auto dot = comp->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return text::ascii_lower(comp->substr(dot + 1)) == "exe";
}

// Content-Length as an unsigned decimal number (one leading "+"); 0 for
// anything else.
std::uint64_t content_length(const std::vector<http::Header>& head) {
  for (const auto& h : head) {
    // The first header of this name decides; a later duplicate is not looked at.
    if (text::ascii_lower(h.name) != "content-length") continue;
    std::string_view v = h.value;
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty()) return 0;
    std::uint64_t n = 0;
    for (const char c : v) {
      if (c < '0' || c > '9') return 0;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      // Tested before the multiplication, which could wrap: 18446744073709551617 is refused at its
      // last digit, where the sum would otherwise become 1.
      if (n > (UINT64_MAX - digit) / 10) return 0;
      n = n * 10 + digit;
    }
    return n;
  }
  return 0;
}

// Exactly 64 hex digits.
bool is_sha256_hex(std::string_view s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return hex_value(c) >= 0; });
}

// Owns one descriptor and closes it on destruction; copying is barred so that none is closed
// twice. After release the caller owns it, and the -1 left behind makes the destructor do nothing.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// The download folder, opened without following a symbolic link, owned by
// this user and closed to everyone else.
Result<int> open_private_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return fail(Errc::io, "no folder for downloads");
  if (auto made = fs::ensure_private_dir(dir); !made) return fail(made.error());
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) return fail(Errc::io, fmt::format("cannot open {}: {}", dir.string(), std::strerror(errno)));
  struct stat st {};
  // Owner and mode are read from the open descriptor, not from the path, so they describe the very
  // folder the file is later created in.
  if (::fstat(fd.fd, &st) != 0 || st.st_uid != ::geteuid())
    return fail(Errc::denied, dir.string() + " is not this user's folder");
  // The mask 077 holds the group and other bits: mode 0755 leaves 055 and is narrowed to 0700,
  // while 0700 leaves 0 and is not touched.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.fd, 0700) != 0)
    return fail(Errc::io, fmt::format("cannot make {} private: {}", dir.string(), std::strerror(errno)));
  return fd.release();
}

// A write may take fewer bytes than asked, so the loop drops what was taken and goes on with the
// rest. An interrupted call is repeated; a result of 0 counts as failure, which keeps the loop
// from spinning.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The file being written: "<name>.part" in the folder until it is complete
// and verified, then renamed to its name. Removed unless committed.
class PartFile {
 public:
  // "setup.exe" is written as ".setup.exe.part" in the same folder, so the rename stays within one
  // directory. part_ reads the member name_, which must therefore be declared before it. The
  // folder's descriptor is borrowed and must outlive this object.
  PartFile(int dir_fd, std::string name) : dir_fd_(dir_fd), name_(std::move(name)), part_("." + name_ + ".part") {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    if (fd_.fd >= 0 && !committed_) (void)::unlinkat(dir_fd_, part_.c_str(), 0);
  }
  // Opens at the first call and just answers true later, so the sink can call it for each piece. A
  // part left by an interrupted run is truncated, not continued.
  bool open() {
    if (fd_.fd >= 0) return true;
    fd_.fd = ::openat(dir_fd_, part_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd_.fd >= 0;
  }
  [[nodiscard]] bool is_open() const { return fd_.fd >= 0; }
  bool write(std::string_view bytes) { return write_all(fd_.fd, bytes); }
  bool commit() {
    // Flushed before the rename, so that the final name is not given to data that has yet to reach
    // the disk. The rename replaces an earlier file of that name in one step.
    if (::fsync(fd_.fd) != 0) return false;
    if (::renameat(dir_fd_, part_.c_str(), dir_fd_, name_.c_str()) != 0) return false;
    committed_ = true;
    return true;
  }

 private:
  int dir_fd_;
  std::string name_;
  std::string part_;
  Fd fd_;
  bool committed_ = false;
};

}  // namespace

// Several errors share a code: file_failed and too_large read as "download_failed", and
// no_checksum as "checksum_mismatch". The page cannot tell them apart.
std::string_view install_error_code(UpdateInstallError e) {
  switch (e) {
    case UpdateInstallError::no_download_url: return "no_download_url";
    case UpdateInstallError::download_failed: return "download_failed";
    case UpdateInstallError::file_failed: return "download_failed";
    case UpdateInstallError::download_timeout: return "download_timeout";
    case UpdateInstallError::checksum_mismatch: return "checksum_mismatch";
    case UpdateInstallError::no_checksum: return "checksum_mismatch";
    case UpdateInstallError::too_large: return "download_failed";
    case UpdateInstallError::unsupported_platform: return "unsupported_platform";
  }
  return "download_failed";
}

// Each refused character becomes one underscore, so "a:b?.exe" gives "a_b_.exe"; a two-byte
// control character also gives just one. Other bytes above 127 are copied, which keeps multi-byte
// characters whole.
std::string sanitize_file_name(std::string_view name) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    const auto c = static_cast<unsigned char>(name[i]);
    // The text is valid UTF-8: U+0080 to U+009F are C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        out += '_';
        i += 2;
        continue;
      }
    }
    const bool bad = c < 32 || c == 127 || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' ||
                     c == '?' || c == '\\' || c == '|';
    out += bad ? '_' : static_cast<char>(c);
    ++i;
  }
  return out;
}

// "dl/My%20App.exe?v=2" gives "My App.exe". Decoding comes after the cut at the last slash, so an
// encoded slash does not shorten the name: "a%2Fb.exe" decodes to "a/b.exe" and is sanitized to
// "a_b.exe".
std::string update_file_name(std::string_view url) {
  url = url.substr(0, url.find('?'));
  url = url.substr(0, url.find('#'));
  if (const auto slash = url.rfind('/'); slash != std::string_view::npos) url = url.substr(slash + 1);
  const std::string decoded = text::utf8_lossy(percent_decode(url));
  if (!has_exe_extension(decoded)) return kFallbackName;
  const std::string clean(trim_space(sanitize_file_name(decoded)));
  if (clean.empty() || clean == "." || clean == "..") return kFallbackName;
  // Sanitizing can spoil the extension: "a.exe%2F" decodes to "a.exe/", passes the first test,
  // becomes "a.exe_" and so ends as "a.exe_.exe".
  return has_exe_extension(clean) ? clean : clean + ".exe";
}

std::optional<std::filesystem::path> update_download_dir() {
  // Only an absolute XDG_CACHE_HOME counts; a relative or empty value falls through to HOME.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
    return std::filesystem::path(cache) / "vellumbrook-updates";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".cache" / "vellumbrook-updates";
  return std::nullopt;
}

UpdateInstallError download_update(const VersionResponse& offer, const DownloadJob& job) {
  const std::string url(trim_space(offer.download_url));
  if (url.empty()) return UpdateInstallError::no_download_url;
  // A file that nothing can verify is never fetched.
  const std::string expected = text::ascii_lower(trim_space(offer.sha256));
  if (!is_sha256_hex(expected)) return UpdateInstallError::no_checksum;

  auto dir = open_private_dir(job.dir);
  if (!dir) return UpdateInstallError::file_failed;
  // Declared before the PartFile, so it is closed after it: the destructor of PartFile still needs
  // this descriptor to delete the part.
  Fd dir_fd(*dir);
  PartFile file(dir_fd.fd, update_file_name(url));

  std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) return UpdateInstallError::file_failed;

  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  bool file_error = false;
  bool too_large = false;
  http::Request request;
  request.url = url;
  request.max_redirects = kMaxUpdateRedirects;
  // A redirect is followed only to an https address that names a host; one that does not parse is
  // refused.
  request.allow_redirect = [](std::string_view next) {
    const auto parsed = parse_url(next);
    return parsed && parsed->scheme == "https" && !parsed->host.empty();
  };
  request.body_sink = [&](const std::vector<http::Header>& head, std::string_view piece) {
    // Taken from the headers at the first piece and then kept. A value of 0 means no usable
    // length, and the limit is then max_bytes.
    if (!total) total = content_length(head);
    const std::uint64_t limit = *total != 0 ? *total : job.max_bytes;
    // Compared by subtraction so that no sum can wrap; received stays within the limit because
    // each accepted piece did. With a length of 100 and 90 received, 10 more bytes are taken and
    // 11 are refused. A declared length above max_bytes ends the transfer at its first piece.
    if (limit > job.max_bytes || piece.size() > limit - received) {
      too_large = true;
      return false;
    }
    // Written and hashed in the same step, so the digest covers the same bytes, in the same order,
    // as the file.
    if (!file.open() || !file.write(piece) ||
        EVP_DigestUpdate(digest.get(), piece.data(), piece.size()) != 1) {
      file_error = true;
      return false;
    }
    received += piece.size();
    if (job.progress) job.progress(received, *total);
    return true;
  };

  auto response = job.agent.send(request);
  if (!response) {
    const auto& err = response.error();
    // A time-out is looked for in the message as well as in the code, so one reported under
    // another code still counts.
    const bool timed_out = err.code == Errc::timeout || err.message.find("timed out") != std::string::npos ||
                           err.message.find("Timeout") != std::string::npos;
    return timed_out ? UpdateInstallError::download_timeout : UpdateInstallError::download_failed;
  }
  // The status is judged before the sink's flags: an error answer is a failed download whatever
  // the sink noted about its body.
  if (response->status < 200 || response->status > 299) return UpdateInstallError::download_failed;
  if (too_large) return UpdateInstallError::too_large;
  if (file_error || response->body_error) return UpdateInstallError::file_failed;
  // An empty body made no call to the sink.
  if (!total) total = content_length(response->headers);
  // Creates the file when no piece arrived; otherwise it is already open.
  if (!file.open()) return UpdateInstallError::file_failed;
  if (job.progress) job.progress(received, *total == 0 ? received : *total);

  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  if (EVP_DigestFinal_ex(digest.get(), md, &md_len) != 1) return UpdateInstallError::file_failed;
  std::string hex;
  // Two lower-case digits a byte, 0x0a as "0a", to match the expected text, which was lowered
  // above.
  for (unsigned int i = 0; i < md_len; ++i) hex += fmt::format("{:02x}", md[i]);
  if (expected != hex) return UpdateInstallError::checksum_mismatch;

  // The final name appears only after the digest has matched; a return before this leaves the part
  // to be deleted by the destructor.
  if (!file.commit()) return UpdateInstallError::file_failed;
  return UpdateInstallError::unsupported_platform;
}

}  // namespace vb::updates
