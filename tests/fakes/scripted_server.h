#pragma once
// A loopback HTTP server on an ephemeral port of 127.0.0.1 that records
// every call and answers each (method, path) with the reply set for it: a
// one-shot scripted reply first, else a standing one, else 404. The base of
// the stand-ins for outside services (chat-completion APIs, exchange-rate
// sources).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_cloud_api.h"

namespace vb::testing {

class ScriptedServer {
 public:
  using Call = FakeCloudApi::Call;
  using Reply = FakeCloudApi::Reply;

  ScriptedServer();
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;

  std::vector<Call> calls() const;
  std::vector<Call> calls_to(std::string_view path) const;

  // Every call of |method| |path| gets |reply| (until replaced).
  void set(std::string method, std::string path, Reply reply);
  // The next call of |method| |path| gets |reply|; several queue in order
  // and go before the standing reply.
  void script(std::string method, std::string path, Reply reply);
  // Every call of |method| |path| is answered with |status| and the header
  // "Location: <location>" (before any other reply).
  void redirect(std::string method, std::string path, int status, std::string location);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A chat-completion answer whose first choice holds |content|.
FakeCloudApi::Reply chat_completion_reply(std::string_view content);

}  // namespace vb::testing
