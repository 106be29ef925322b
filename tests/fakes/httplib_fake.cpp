/*
 * Runs a cpp-httplib server on a thread of its own and keeps the log that the fakes' handlers
 * consult. A handler passes its request to CallLog::take(), which records it and hands back a
 * scripted reply if one is queued, and send() turns a reply into the response. The server and
 * thread belong to the caller, who must call stop() before destroying them.
 */
#include "fakes/httplib_fake.h"

#include <stdexcept>
#include <string>

#include "fakes/hang_guard.h"

namespace vb::testing::httplib_fake {

int start(httplib::Server& server, std::thread& thread, const char* what) {
  // The program's HTTP client keeps idle connections open; a server only
  // stops once each one has been idle for this long, so keep it short.
  server.set_keep_alive_timeout(1);
  // Binding apart from listening makes the port known, and a failure throwable, before the thread
  // exists.
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error(std::string(what) + ": cannot bind a loopback port");
  thread = std::thread([&server] { server.listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  while (!server.is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port;
}

void stop(httplib::Server& server, std::thread& thread) {
  server.stop();
  if (thread.joinable()) thread.join();
}

FakeCloudApi::Call record(const httplib::Request& req) {
  FakeCloudApi::Call call;
  call.method = req.method;
  call.path = req.path;
  call.target = req.target;
  for (const auto& [k, v] : req.params) call.query.emplace(k, v);
  for (const auto& [k, v] : req.headers) call.headers.emplace_back(k, v);
  call.body = req.body;
  return call;
}

void send(const FakeCloudApi::Reply& reply, httplib::Response& res) {
  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
  res.status = reply.status;
  if (reply.drop_body) {
    // At least one byte is announced, so that even an empty body leaves the client waiting for
    // something; the provider then returns false, which makes the library give up the connection.
    res.set_content_provider(std::max<std::size_t>(reply.body.size(), 1), reply.content_type,
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return;
  }
  res.set_content(reply.body, reply.content_type.c_str());
}

std::optional<FakeCloudApi::Reply> CallLog::take(const httplib::Request& req) {
  std::lock_guard lock(mu_);
  calls_.push_back(record(req));
  auto it = scripted_.find({req.method, req.path});
  // A queue stays in the map once used up, so an empty one counts as nothing scripted.
  if (it == scripted_.end() || it->second.empty()) return std::nullopt;
  Reply reply = std::move(it->second.front());
  it->second.pop_front();
  return reply;
}

std::vector<FakeCloudApi::Call> CallLog::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<FakeCloudApi::Call> CallLog::calls_to(std::string_view path) const {
  std::lock_guard lock(mu_);
  std::vector<Call> out;
  for (const auto& c : calls_)
    if (c.path == path) out.push_back(c);
  return out;
}

// Forgets the recorded calls only; replies still queued stay scripted.
void CallLog::clear() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

void CallLog::script(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(mu_);
  scripted_[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

}  // namespace vb::testing::httplib_fake
