/*
 * Answers loopback HTTP calls with replies a test chose beforehand. Each GET or POST goes through
 * one handler, which takes the call through the log and then looks up its method and exact path in
 * two tables. A redirect wins over a scripted reply, that over a standing one, and a call with
 * none gets a 404. The tables are shared by the test's thread and the server's threads, so a mutex
 * guards them.
 */
#include "fakes/scripted_server.h"

#include "fakes/httplib_fake.h"

#include <map>
#include <mutex>
#include <thread>

namespace vb::testing {

struct ScriptedServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  httplib_fake::CallLog log;
  mutable std::mutex mu;  // the standing replies and redirects
  std::map<std::pair<std::string, std::string>, Reply> standing;
  std::map<std::pair<std::string, std::string>, std::pair<int, std::string>> redirects;

  void handle(const httplib::Request& req, httplib::Response& res) {
    // Taken before the redirect lookup, so a scripted reply taken here is dropped if a redirect
    // exists for the same key.
    std::optional<Reply> reply = log.take(req);
    std::string location;
    {
      // The lock ends before sending; the reply and location are copies, so a later set() cannot
      // change them midway.
      std::lock_guard lock(mu);
      const std::pair key{req.method, req.path};
      if (auto loc = redirects.find(key); loc != redirects.end()) {
        reply = Reply{};
        reply->status = loc->second.first;
        location = loc->second.second;
      } else if (auto st = standing.find(key); !reply && st != standing.end()) {
        reply = st->second;
      }
    }
    // With redirect("GET", "/a", 302, "/b"), a GET of /a gets status 302 and "Location: /b".
    if (!location.empty()) res.set_header("Location", location);
    httplib_fake::send(reply.value_or(Reply::json(404, {{"message", "not found"}})), res);
  }
};

ScriptedServer::ScriptedServer() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->port = httplib_fake::start(impl_->server, impl_->thread, "scripted server");
}

// The server stops while impl_ still exists, because running handlers use it.
ScriptedServer::~ScriptedServer() { httplib_fake::stop(impl_->server, impl_->thread); }

std::string ScriptedServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<ScriptedServer::Call> ScriptedServer::calls() const { return impl_->log.calls(); }

std::vector<ScriptedServer::Call> ScriptedServer::calls_to(std::string_view path) const {
  return impl_->log.calls_to(path);
}

void ScriptedServer::set(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->standing[{std::move(method), std::move(path)}] = std::move(reply);
}

void ScriptedServer::script(std::string method, std::string path, Reply reply) {
  impl_->log.script(std::move(method), std::move(path), std::move(reply));
}

void ScriptedServer::redirect(std::string method, std::string path, int status, std::string location) {
  std::lock_guard lock(impl_->mu);
  impl_->redirects[{std::move(method), std::move(path)}] = {status, std::move(location)};
}

FakeCloudApi::Reply chat_completion_reply(std::string_view content) {
  // The extra braces make choices an array of one object: "hi" gives
  // {"choices":[{"index":0,"message":{"role":"assistant","content":"hi"}}]}.
  return FakeCloudApi::Reply::json(
      200, {{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", std::string(content)}}}}}}});
}

}  // namespace vb::testing
