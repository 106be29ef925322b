#include "fakes/scripted_server.h"

#include <httplib.h>

#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vb::testing {

struct ScriptedServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mu;
  std::vector<Call> calls;
  std::map<std::pair<std::string, std::string>, std::deque<Reply>> scripted;
  std::map<std::pair<std::string, std::string>, Reply> standing;
  std::map<std::pair<std::string, std::string>, std::pair<int, std::string>> redirects;

  void handle(const httplib::Request& req, httplib::Response& res) {
    Reply reply = Reply::json(404, {{"message", "not found"}});
    std::string location;
    {
      std::lock_guard lock(mu);
      Call call;
      call.method = req.method;
      call.path = req.path;
      call.target = req.target;
      for (const auto& [k, v] : req.params) call.query.emplace(k, v);
      for (const auto& [k, v] : req.headers) call.headers.emplace_back(k, v);
      call.body = req.body;
      calls.push_back(std::move(call));
      const std::pair key{req.method, req.path};
      if (auto it = scripted.find(key); it != scripted.end() && !it->second.empty()) {
        reply = std::move(it->second.front());
        it->second.pop_front();
      } else if (auto st = standing.find(key); st != standing.end()) {
        reply = st->second;
      }
      if (auto loc = redirects.find(key); loc != redirects.end()) {
        reply = Reply{};
        reply.status = loc->second.first;
        location = loc->second.second;
      }
    }
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    res.status = reply.status;
    if (!location.empty()) res.set_header("Location", location);
    if (reply.drop_body) {
      res.set_content_provider(std::max<std::size_t>(reply.body.size(), 1), reply.content_type,
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.set_content(reply.body, reply.content_type.c_str());
  }
};

ScriptedServer::ScriptedServer() : impl_(std::make_unique<Impl>()) {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  impl_->server.Get(".*", handler);
  impl_->server.Post(".*", handler);
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("scripted server: cannot bind a loopback port");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!impl_->server.is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedServer::~ScriptedServer() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string ScriptedServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<ScriptedServer::Call> ScriptedServer::calls() const {
  std::lock_guard lock(impl_->mu);
  return impl_->calls;
}

std::vector<ScriptedServer::Call> ScriptedServer::calls_to(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Call> out;
  for (const auto& c : impl_->calls)
    if (c.path == path) out.push_back(c);
  return out;
}

void ScriptedServer::set(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->standing[{std::move(method), std::move(path)}] = std::move(reply);
}

void ScriptedServer::script(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->scripted[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

void ScriptedServer::redirect(std::string method, std::string path, int status, std::string location) {
  std::lock_guard lock(impl_->mu);
  impl_->redirects[{std::move(method), std::move(path)}] = {status, std::move(location)};
}

FakeCloudApi::Reply chat_completion_reply(std::string_view content) {
  return FakeCloudApi::Reply::json(
      200, {{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", std::string(content)}}}}}}});
}

}  // namespace vb::testing
