/*
 * Runs an httplib server on its own thread and answers from three sources: fixed pages, generated
 * byte streams and files on disk. The handlers run on the server's threads, so the request log,
 * the stream table and the stop flag are shared with the test under one mutex. Streams are looked
 * up in a hook that runs before routing, and whatever it leaves unhandled goes on to the routes. A
 * paused stream blocks its thread on a condition variable until it is released or the server is
 * destroyed.
 */
#include "page_server.h"

#include <httplib.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

namespace vb::e2e {

PageServer::PageServer(std::string host, const testing::CertificateFiles* tls)
    : host_(std::move(host)), tls_(tls != nullptr) {
  if (tls) {
    server_ = std::make_unique<httplib::SSLServer>(tls->cert.c_str(), tls->key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) return;
  // No idle keep-alive connections: stopping the server would wait them out.
  server_->set_keep_alive_max_count(1);
  // Binding comes before the thread starts, so the port is known once the constructor returns. On
  // failure it stays 0, which running() reports as false.
  port_ = server_->bind_to_any_port(host_);
  if (port_ <= 0) {
    port_ = 0;
    return;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits at most about a second (200 times 5 ms) for the accept loop to come up.
  for (int i = 0; i < 200 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

PageServer::~PageServer() {
  {
    // The flag is set under the lock so that a stream about to wait cannot miss it. Paused streams
    // must wake before the join, since the listening thread ends only when its requests do.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  released_.notify_all();
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

void PageServer::add(const std::string& path, std::string html) {
  Page page;
  page.body = std::move(html);
  add(path, std::move(page));
}

void PageServer::add(const std::string& path, Page page) {
  server_->Get(path, [this, page](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu_);
      seen_.push_back(SeenRequest{req.path, req.get_header_value("Cookie"), req.get_header_value("Via"),
                                  req.get_header_value("User-Agent")});
    }
    for (const auto& [k, v] : page.headers) res.set_header(k, v);
    res.status = page.status;
    res.set_content(page.body, page.content_type);
  });
}

void PageServer::add_stream(const std::string& path, std::uint64_t total, const std::string& filename,
                            std::optional<std::uint64_t> pause_at) {
  // A stream the other side cut ends in a failed write, not in the end of
  // the test's process.
  ::signal(SIGPIPE, SIG_IGN);
  {
    std::lock_guard lock(mu_);
    Stream stream;
    stream.total = total;
    stream.filename = filename;
    stream.pause_at = pause_at;
    // Adding a path again replaces its whole entry: progress returns to zero and an earlier
    // release is forgotten.
    streams_[path] = std::move(stream);
  }
  // Before the routes: a directory served at "/" would answer first.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    std::uint64_t size = 0;
    std::optional<std::uint64_t> pause;
    {
      std::lock_guard lock(mu_);
      const auto it = streams_.find(req.path);
      if (req.method != "GET" || it == streams_.end()) return httplib::Server::HandlerResponse::Unhandled;
      seen_.push_back(SeenRequest{req.path, req.get_header_value("Cookie"), req.get_header_value("Via"),
                                  req.get_header_value("User-Agent")});
      // Copied out under the lock, because the provider below runs after this handler has
      // returned.
      size = it->second.total;
      pause = it->second.pause_at;
      res.set_header("Content-Disposition", "attachment; filename=\"" + it->second.filename + "\"");
    }
    res.set_chunked_content_provider(
        "application/octet-stream",
        [this, path = req.path, total = size, pause_at = pause](std::size_t offset, httplib::DataSink& sink) {
          // Called again and again with the bytes sent so far as the offset. With a total of
          // 100000 and a pause at 70000, the pieces are 65536 and 4464, then the wait, then 30000,
          // then done. A pause beyond the total is never reached.
          if (pause_at && offset >= *pause_at) {
            std::unique_lock lock(mu_);
            released_.wait(lock, [&] { return stopping_ || streams_[path].released; });
            if (stopping_) return false;
          }
          if (offset >= total) {
            sink.done();
            return true;
          }
          static const std::string piece(64 * 1024, 'v');
          std::uint64_t n = std::min<std::uint64_t>(piece.size(), total - offset);
          if (pause_at && offset < *pause_at) n = std::min<std::uint64_t>(n, *pause_at - offset);
          // Written without holding the lock, so a slow reader does not block the other handlers
          // or the test.
          if (!sink.write(piece.data(), static_cast<std::size_t>(n))) return false;
          std::lock_guard lock(mu_);
          streams_[path].progress.sent += n;
          return true;
        },
        // Called once the stream is over, however it ended.
        [this, path = req.path](bool) {
          std::lock_guard lock(mu_);
          ++streams_[path].progress.ended;
        });
    return httplib::Server::HandlerResponse::Handled;
  });
}

void PageServer::release(const std::string& path) {
  {
    std::lock_guard lock(mu_);
    // The flag stays set, so later requests for this path do not pause either.
    streams_[path].released = true;
  }
  released_.notify_all();
}

PageServer::StreamProgress PageServer::streamed(const std::string& path) const {
  std::lock_guard lock(mu_);
  const auto it = streams_.find(path);
  return it == streams_.end() ? StreamProgress{} : it->second.progress;
}

namespace {

std::string content_type_of(const std::filesystem::path& file) {
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

}  // namespace

void PageServer::add_directory(const std::string& mount, const std::filesystem::path& dir) {
  const auto root = std::filesystem::weakly_canonical(dir);
  server_->Get(mount + "(.*)", [this, root](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu_);
      seen_.push_back(SeenRequest{req.path, req.get_header_value("Cookie"), req.get_header_value("Via"),
                                  req.get_header_value("User-Agent")});
    }
    std::string rel = req.matches.size() > 1 ? req.matches[1].str() : std::string();
    // An empty rest becomes "index.html", and "a/" becomes "a/index.html".
    if (rel.empty() || rel.back() == '/') rel += "index.html";
    std::error_code ec;
    const auto file = std::filesystem::weakly_canonical(root / rel, ec);
    // Compares whole path components after links and ".." are resolved. With root /srv/site, the
    // file /srv/site2/x differs at the last root component and gets 404, though a plain string
    // prefix would match.
    const auto [end, _] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (ec || end != root.end() || !std::filesystem::is_regular_file(file, ec)) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream body;
    body << in.rdbuf();
    res.set_content(body.str(), content_type_of(file));
  });
}

std::filesystem::path messaging_page_dir() { return VB_MESSAGING_PAGE_DIR; }

std::string PageServer::origin() const {
  return std::string(tls_ ? "https://" : "http://") + host_ + ":" + std::to_string(port_);
}

std::vector<SeenRequest> PageServer::requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

std::vector<SeenRequest> PageServer::requests_for(const std::string& path) const {
  std::vector<SeenRequest> out;
  // requests() takes the lock itself and returns a copy; holding the mutex here as well would
  // deadlock.
  for (auto& r : requests())
    if (r.path == path) out.push_back(r);
  return out;
}

}  // namespace vb::e2e
