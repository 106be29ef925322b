/*
 * Fetches update files from a loopback server into a temporary folder and checks the outcome, the
 * files left there and the progress events. The fixture builds a fresh job for each download,
 * while the recorded events add up until a test clears them. In these tests a file that was
 * fetched, verified and stored still ends in unsupported_platform, so that outcome marks a
 * complete download. The last test takes the same path through the command, from the JSON offer to
 * the events for the update window.
 */
#include "updates/update_download.h"

#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <openssl/sha.h>

#include "fakes/command_call.h"
#include "fakes/httplib_fake.h"
#include "fakes/net_servers.h"
#include "fakes/temp_env.h"
#include "fakes/test_app.h"
#include "lib/app.h"
#include "updates/update_commands.h"

namespace vb::updates {
namespace {

platform::WindowSpec update_window_spec() {
  platform::WindowSpec w;
  w.label = "update";
  return w;
}

using testing::ScopedEnv;
using testing::TempDir;

// Two lowercase digits for each byte, padded with a zero, so the 32 bytes of the hash give 64
// characters; a byte of 10 becomes "0a".
std::string sha256_hex(const std::string& bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  std::string out;
  for (unsigned char c : md) out += fmt::format("{:02x}", c);
  return out;
}

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char can hold.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(UpdateFileName, FollowsTheUrlsLastSegment) {
  // The segment is split off before its escapes are decoded, so an encoded slash cannot start a
  // new path: "..%2F..%2Fevil.exe" decodes to "../../evil.exe" and is stored as ".._.._evil.exe".
  // Broken escapes stay as written, a control character becomes one underscore even when it takes
  // two bytes (C2 85), and an invalid byte becomes U+FFFD. A last segment that does not end in
  // .exe, or is nothing but ".exe", gives the default name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h.test/dl/setup.exe?x=1#top", "setup.exe"},
      {"https://h.test/dl/Setup%202.EXE", "Setup 2.EXE"},
      {"https://h.test/download?id=5", "vellumbrook-update.exe"},
      {"https://h.test/a%3Ab.exe", "a_b.exe"},
      {"https://h.test/%20.exe", ".exe.exe"},
      {"https://h.test/..", "vellumbrook-update.exe"},
      {"https://h.test/x/..%2F..%2Fevil.exe", ".._.._evil.exe"},
      {"https://h.test/a%2Fb.exe", "a_b.exe"},
      {"https://h.test/%zz%4.exe", "%zz%4.exe"},
      {"https://h.test/tab%09name.exe", "tab_name.exe"},
      {"https://h.test/c1%C2%85.exe", "c1_.exe"},
      {"https://h.test/bad%FF.exe", "bad\xEF\xBF\xBD.exe"},
      {"https://h.test/setup.exe.txt", "vellumbrook-update.exe"},
      {"https://h.test/.exe", "vellumbrook-update.exe"},
      {"setup.exe", "setup.exe"},
      {"https://h.test/setup.exe/", "vellumbrook-update.exe"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(update_file_name(url), name) << url;
  // Nine forbidden characters between a and b give nine underscores, one for each; the delete
  // character at the end gives another.
  EXPECT_EQ(sanitize_file_name("a\"*/:<>?\\|b\x7f"), "a_________b_");
}

// A loopback file server: /file/<name> with a length, /chunked/<name>
// without one, /cut (closes half-way), /stall (sends nothing after the head);
// /hop/<n>/<name> redirects n times to itself, then serves the file, and
// /away/<n>/<name> redirects to /hop/<n-1>/<name> of |elsewhere|. Plain
// HTTP, or HTTPS with |tls|.
class FileServer {
 public:
  // The handlers capture |this| and read the members while the server thread runs, so the object
  // must stay where it was built until the destructor has joined that thread.
  explicit FileServer(std::string content, const testing::CertificateFiles* tls = nullptr)
      : content_(std::move(content)) {
    if (tls) {
      owned_ = std::make_unique<httplib::SSLServer>(tls->cert.c_str(), tls->key.c_str());
      scheme_ = "https";
    } else {
      owned_ = std::make_unique<httplib::Server>();
    }
    auto& server = *owned_;
    // Counts down in the path: /hop/2/f leads to /hop/1/f, then to /hop/0/f, which serves the
    // content. That is two redirects and three requests.
    server.Get(R"(/hop/(\d+)/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      const int n = std::stoi(req.matches[1]);
      if (n == 0) return res.set_content(content_, "application/octet-stream");
      res.set_redirect(fmt::format("/hop/{}/{}", n - 1, req.matches[2].str()), 302);
    });
    // The jump to the other server counts as the first redirect, so /away/5/f makes five in all:
    // one to /hop/4/f and four more there. |n| must be at least 1, since the pattern of /hop/
    // takes no minus sign.
    server.Get(R"(/away/(\d+)/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      const int n = std::stoi(req.matches[1]);
      res.set_redirect(elsewhere + fmt::format("/hop/{}/{}", n - 1, req.matches[2].str()), 302);
    });
    server.Get(R"(/file/.*)", [this](const httplib::Request&, httplib::Response& res) {
      ++requests_;
      res.set_content(content_, "application/octet-stream");
    });
    server.Get(R"(/chunked/.*)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
        // |offset| is the number of bytes sent so far. Pieces of at most 1000 bytes make 200 calls
        // for 200'000 bytes; the next call finds nothing left and ends the body with done().
        if (offset >= content_.size()) {
          sink.done();
          return true;
        }
        const auto n = std::min<std::size_t>(1000, content_.size() - offset);
        sink.write(content_.data() + offset, n);
        return true;
      });
    });
    server.Get("/cut/setup.exe", [this](const httplib::Request&, httplib::Response& res) {
      // The head declares the full length, but the second call returns false after 100 bytes, so
      // the client sees a body shorter than announced.
      res.set_content_provider(content_.size(), "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;  // drops the connection
                                 sink.write(content_.data(), 100);
                                 return true;
                               });
    });
    server.Get("/stall/setup.exe", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(content_.size(), "application/octet-stream",
                               [this](size_t, size_t, httplib::DataSink&) {
                                 // Sleeps in slices of 50 ms, five seconds at most, and looks at
                                 // stopping_ between them, so that the destructor need not sit out
                                 // the whole wait.
                                 for (int i = 0; i < 100 && !stopping_; ++i)
                                   std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                 return false;
                               });
    });
    // Comes after all routes are registered, since requests may arrive as soon as the server
    // listens. It fills thread_, which the destructor joins.
    port_ = vb::testing::httplib_fake::start(server, thread_, "test server");
  }
  // The order matters. The flag goes first so that a stalling handler gives up, then stop() ends
  // the listening, and the join comes before any member is destroyed: the handlers use them, and
  // destroying a thread that is still joinable would terminate the program.
  ~FileServer() {
    stopping_ = true;
    owned_->stop();
    thread_.join();
  }
  // |path| brings its own leading slash; an empty one gives the bare origin that |elsewhere|
  // needs.
  std::string url(const std::string& path) const { return fmt::format("{}://127.0.0.1:{}{}", scheme_, port_, path); }
  // Counts /file/, /hop/ and /away/ only; the other routes do not raise it, so a test that expects
  // zero requests must ask for one of these three.
  int requests() const { return requests_; }

  // Where /away/ redirects: "<scheme>://host:port".
  std::string elsewhere;

 private:
  std::string content_;
  std::unique_ptr<httplib::Server> owned_;
  std::string scheme_ = "http";
  std::thread thread_;
  int port_ = 0;
  // Atomic, like stopping_, because the handlers run on the server's threads while the test reads
  // or writes it.
  std::atomic<int> requests_{0};
  std::atomic<bool> stopping_{false};
};

class UpdateDownloadTest : public ::testing::Test {
 protected:
  // The bytes repeat every 251 positions (i = 36 gives 252 % 251 = 1). As 1000 is no multiple of
  // 251, neighbouring pieces of the chunked body differ, and a lost or swapped piece shows in the
  // comparison.
  UpdateDownloadTest() : content_(200'000, '\0') {
    for (std::size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>(i * 7 % 251);
    server_ = std::make_unique<FileServer>(content_);
  }

  UpdateInstallError download(const std::string& path, const std::string& digest) {
    return download_url(server_->url(path), digest);
  }
  // Builds offer, agent and job anew, so downloads share only the folder and events_. The blanks
  // put round the URL make each of these downloads also prove that they are trimmed.
  UpdateInstallError download_url(const std::string& url, const std::string& digest,
                                  std::uint64_t max_bytes = kMaxUpdateBytes) {
    VersionResponse offer;
    offer.download_url = " " + url + "\t";
    offer.sha256 = digest;
    DownloadJob job;
    job.dir = dir();
    http::AgentOptions options;
    // Without the test certificate as an extra authority the agent would reject the HTTPS server
    // of the redirect test.
    options.extra_ca_pem = cert_.cert_pem;
    job.agent = http::build_http_agent(accounts::EffectiveProxy{}, 2, 1, options);
    job.max_bytes = max_bytes;
    job.progress = [this](std::uint64_t received, std::uint64_t total) { events_.emplace_back(received, total); };
    return download_update(offer, job);
  }
  // Not created by the fixture: the tests check that a good download makes it and that an early
  // refusal does not.
  std::filesystem::path dir() const { return tmp_.path() / "cache" / "vellumbrook-updates"; }
  // A missing folder reads as an empty list. The names are sorted because directory iteration has
  // no fixed order, and a leftover partial file would be listed too.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    if (!std::filesystem::exists(dir())) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string stored(const std::string& name) const { return testing::read_file(dir() / name); }

  TempDir tmp_;
  testing::TestCertificate cert_ = testing::make_test_certificate();
  std::string content_;
  std::unique_ptr<FileServer> server_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> events_;
};

TEST_F(UpdateDownloadTest, StoresAndVerifiesTheFileInAPrivateFolder) {
  // The digest is given in capitals to show that its case does not matter, and the query must not
  // end up in the file name.
  EXPECT_EQ(download("/file/setup.exe?x=1", upper(sha256_hex(content_))), UpdateInstallError::unsupported_platform);
  EXPECT_EQ(files(), std::vector<std::string>{"setup.exe"});
  EXPECT_EQ(stored("setup.exe"), content_);
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  // Only the owner may read, write or enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_FALSE(events_.empty());
  // The last event reports the whole file, and the declared length serves as the total in every
  // event.
  EXPECT_EQ(events_.back(), (std::pair<std::uint64_t, std::uint64_t>(200'000, 200'000)));
  for (const auto& [received, total] : events_) EXPECT_EQ(total, 200'000u);

  // A second download replaces it.
  events_.clear();
  EXPECT_EQ(download("/file/setup.exe", sha256_hex(content_)), UpdateInstallError::unsupported_platform);
  // One entry only: the new file took the old one's name, and no second copy or partial file stays
  // beside it.
  EXPECT_EQ(files(), std::vector<std::string>{"setup.exe"});
}

// An offer without a digest that could verify the file fetches nothing.
TEST_F(UpdateDownloadTest, AMissingOrMalformedDigestFailsBeforeAnyRequest) {
  const auto good = sha256_hex(content_);
  // Wrong in length: empty, blank, 3, 63 and 65 characters. Right in length but not hexadecimal:
  // one starts with "g", and the last has a blank in place of one digit, 32 + 1 + 31 = 64.
  for (const std::string& digest : {std::string(), std::string(" \t"), std::string("abc"), good.substr(1),
                                   good + "0", "g" + good.substr(1), good.substr(0, 32) + " " + good.substr(33)}) {
    EXPECT_EQ(download("/file/setup.exe", digest), UpdateInstallError::no_checksum) << digest;
    // /file/ counts its requests, so zero proves that the digest was checked before anything was
    // sent.
    EXPECT_EQ(server_->requests(), 0) << digest;
    EXPECT_FALSE(std::filesystem::exists(dir())) << digest;
  }
  // The update window hears of it as a digest that does not match.
  EXPECT_EQ(install_error_code(UpdateInstallError::no_checksum), "checksum_mismatch");
}

// A body longer than it declared or than the limit stops and leaves no file.
TEST_F(UpdateDownloadTest, TheBodyIsCapped) {
  const auto digest = sha256_hex(content_);
  // The limit is one byte below the size. The chunked body declares no length, so there the excess
  // can only be noticed while the bytes arrive.
  EXPECT_EQ(download_url(server_->url("/chunked/setup.exe"), digest, 199'999), UpdateInstallError::too_large);
  EXPECT_EQ(download_url(server_->url("/file/setup.exe"), digest, 199'999), UpdateInstallError::too_large);
  EXPECT_EQ(install_error_code(UpdateInstallError::too_large), "download_failed");
  EXPECT_TRUE(files().empty());
  // The limit is inclusive: exactly 200'000 bytes pass.
  EXPECT_EQ(download_url(server_->url("/chunked/setup.exe"), digest, 200'000), UpdateInstallError::unsupported_platform);
  EXPECT_EQ(files(), std::vector<std::string>{"setup.exe"});
}

// Redirects lead to https URLs only, five in a row at most; a refused one
// leaves no file.
TEST_F(UpdateDownloadTest, RedirectsAreFollowedToHttpsOnlyAndAtMostFive) {
  // The HTTPS server takes its certificate and key as file paths, so they are written out first.
  std::filesystem::create_directories(tmp_.path() / "tls");
  const auto tls = testing::write_certificate_files(cert_, tmp_.path() / "tls").value();
  FileServer secure(content_, &tls);
  // The ports are known only once both servers run, so each learns the other's origin afterwards.
  server_->elsewhere = secure.url("");
  secure.elsewhere = server_->url("");
  const auto digest = sha256_hex(content_);
  struct Case {
    std::string url;
    UpdateInstallError outcome;
  };
  // Five redirects pass and six fail, whether or not the first one changes the server. The last
  // two cases stay far below that number and fail because a redirect leads to plain HTTP.
  const Case cases[] = {
      {server_->url("/away/5/setup.exe"), UpdateInstallError::unsupported_platform},  // http, then 5 to https
      {secure.url("/hop/5/setup.exe"), UpdateInstallError::unsupported_platform},
      {server_->url("/away/6/setup.exe"), UpdateInstallError::download_failed},
      {secure.url("/hop/6/setup.exe"), UpdateInstallError::download_failed},
      {server_->url("/hop/1/setup.exe"), UpdateInstallError::download_failed},  // http to http
      {secure.url("/away/2/setup.exe"), UpdateInstallError::download_failed},   // https to http
  };
  for (const auto& c : cases) {
    // Starts each case without the file of the one before, which would otherwise look like its own
    // result.
    std::filesystem::remove_all(dir());
    EXPECT_EQ(download_url(c.url, digest), c.outcome) << c.url;
    const bool stored = c.outcome == UpdateInstallError::unsupported_platform;
    EXPECT_EQ(files(), stored ? std::vector<std::string>{"setup.exe"} : std::vector<std::string>{}) << c.url;
  }
}

TEST_F(UpdateDownloadTest, WithoutContentLengthEveryEventHasTotalZeroButTheLast) {
  EXPECT_EQ(download("/chunked/Setup%202.EXE", sha256_hex(content_)), UpdateInstallError::unsupported_platform);
  EXPECT_EQ(files(), std::vector<std::string>{"Setup 2.EXE"});
  ASSERT_GE(events_.size(), 2u);
  // Stops before the last event, which is the one that knows the size; the check above makes sure
  // that at least one event precedes it.
  for (std::size_t i = 0; i + 1 < events_.size(); ++i) EXPECT_EQ(events_[i].second, 0u);
  EXPECT_EQ(events_.back(), (std::pair<std::uint64_t, std::uint64_t>(200'000, 200'000)));
}

TEST_F(UpdateDownloadTest, FailuresLeaveNoFile) {
  // A file of that name from an earlier download is not lost either.
  const auto digest = sha256_hex(content_);
  // Puts a good file in place, which each of the failures below must leave as it is.
  ASSERT_EQ(download("/file/setup.exe", digest), UpdateInstallError::unsupported_platform);
  const std::string wrong(64, 'a');
  // The new body arrives completely under the same name and fails only at the digest, so it must
  // not replace the stored file before it is verified.
  EXPECT_EQ(download("/file/setup.exe", wrong), UpdateInstallError::checksum_mismatch);
  // No route answers here, so the failure comes with the response's status. The next two break off
  // while the body is read and end in file_failed instead.
  EXPECT_EQ(download("/missing/setup.exe", digest), UpdateInstallError::download_failed);
  EXPECT_EQ(download("/cut/setup.exe", digest), UpdateInstallError::file_failed);
  EXPECT_EQ(download("/stall/setup.exe", digest), UpdateInstallError::file_failed);
  EXPECT_EQ(files(), std::vector<std::string>{"setup.exe"});
  EXPECT_EQ(stored("setup.exe"), content_);

  // Now with an empty folder and another name, so that a file left by a failure could not hide
  // behind the earlier one.
  std::filesystem::remove(dir() / "setup.exe");
  EXPECT_EQ(download("/file/other.exe", wrong), UpdateInstallError::checksum_mismatch);
  EXPECT_EQ(download("/missing/other.exe", digest), UpdateInstallError::download_failed);
  EXPECT_TRUE(files().empty());
}

TEST_F(UpdateDownloadTest, ABlankUrlCreatesNothingAndAnUnreachableServerFails) {
  VersionResponse offer;
  offer.download_url = "  \t ";
  DownloadJob job;
  job.dir = dir();
  // The job has no agent and the offer no digest: the blank URL is found before either is needed,
  // and before the folder is made.
  EXPECT_EQ(download_update(offer, job), UpdateInstallError::no_download_url);
  EXPECT_FALSE(std::filesystem::exists(dir()));

  // A folder that is a symbolic link is not followed.
  std::filesystem::create_directories(tmp_.path() / "elsewhere");
  // Creates the parent only, so that the link can take the folder's own name.
  std::filesystem::create_directories(dir().parent_path());
  std::filesystem::create_directory_symlink(tmp_.path() / "elsewhere", dir());
  EXPECT_EQ(download("/file/setup.exe", sha256_hex(content_)), UpdateInstallError::file_failed);
  // Nothing was written through the link.
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.path() / "elsewhere"));
}

TEST(UpdateInstallCommand, DownloadsWithProgressEventsForTheUpdateWindow) {
  testing::TestApp t;
  TempDir cache;
  // Moves the command's cache folder under the temporary one; the file is looked for there below.
  ScopedEnv env("XDG_CACHE_HOME", cache.path().string());
  const std::string content(70'000, 'x');
  FileServer server(content);
  std::mutex mu;
  std::vector<nlohmann::json> events;
  // Replaces the app's event hook and keeps only the progress events. The lock guards the list
  // should the hook run on another thread.
  t.app().hooks().emit_event = [&](const std::string& event, const nlohmann::json& payload) {
    std::lock_guard lock(mu);
    if (event == "update-progress") events.push_back(payload);
  };
  nlohmann::json response = {{"success", true},      {"latestVersion", "9.9.9"}, {"changelog", ""},
                             {"forceNoticeVersion", ""}, {"downloadUrl", server.url("/file/v.exe")},
                             {"deviceType", "linux"}, {"sha256", sha256_hex(content)}};

  // Without the update window the download runs silently.
  auto answer = testing::call_command(t.app(), "update_download_and_install", {{"response", response}}, "update");
  ASSERT_TRUE(answer) << answer.error().message;
  // A failed install is an answer and not a command error: the outcome stands in "code". The file
  // itself was stored, as the check below shows.
  EXPECT_EQ(answer->dump(), R"({"ok":false,"code":"unsupported_platform"})");
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(std::filesystem::exists(cache.path() / "vellumbrook-updates" / "v.exe"));

  ASSERT_TRUE(t.host().create_window(update_window_spec()));
  // A well-formed digest that does not match, so the body is still fetched in full and the last
  // event reports 70'000 of 70'000 before the mismatch is found.
  response["sha256"] = std::string(64, '0');
  answer = testing::call_command(t.app(), "update_download_and_install", {{"response", response}}, "update");
  EXPECT_EQ(answer->dump(), R"({"ok":false,"code":"checksum_mismatch"})");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), (nlohmann::json{{"received", 70'000}, {"total", 70'000}}));

  response["downloadUrl"] = " ";
  answer = testing::call_command(t.app(), "update_download_and_install", {{"response", response}}, "update");
  EXPECT_EQ(answer->dump(), R"({"ok":false,"code":"no_download_url"})");

  // Every key of the offer is required; other callers are refused.
  response.erase("deviceType");
  // A missing field is an argument error, unlike the outcomes above, which came back as answers
  // with a code.
  EXPECT_EQ(testing::call_command(t.app(), "update_download_and_install", {{"response", response}}, "update")
                .error()
                .message,
            "invalid args `response` for command `update_download_and_install`: missing field `deviceType`");
  response["deviceType"] = "linux";
  EXPECT_EQ(testing::call_command(t.app(), "update_download_and_install", {{"response", response}}, "settings")
                .error()
                .message,
            "forbidden");
}

}  // namespace
}  // namespace vb::updates
