#pragma once
// What the loopback fakes built on cpp-httplib share: starting a server on
// an ephemeral port of 127.0.0.1, recording a request and sending a reply.

#include <httplib.h>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "fakes/fake_cloud_api.h"

namespace vb::testing::httplib_fake {

// Binds |server| to an ephemeral loopback port, serves on |thread| and waits
// until it runs (stop() only stops a server that runs already); an idle
// kept-alive connection is closed after a second. The port.
int start(httplib::Server& server, std::thread& thread, const char* what);

// Stops |server| and joins |thread|.
void stop(httplib::Server& server, std::thread& thread);

// The request as the fakes record it.
FakeCloudApi::Call record(const httplib::Request& req);

// Waits for the reply's delay, then sends it (or, with drop_body, announces
// a body and closes the connection before any of it).
void send(const FakeCloudApi::Reply& reply, httplib::Response& res);

// The calls a fake received and the replies scripted for its next calls.
// Any thread.
class CallLog {
 public:
  using Call = FakeCloudApi::Call;
  using Reply = FakeCloudApi::Reply;

  // Records |req|; the reply scripted for its method and path, if any.
  std::optional<Reply> take(const httplib::Request& req);
  std::vector<Call> calls() const;
  std::vector<Call> calls_to(std::string_view path) const;
  void clear();
  void script(std::string method, std::string path, Reply reply);

 private:
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::map<std::pair<std::string, std::string>, std::deque<Reply>> scripted_;
};

}  // namespace vb::testing::httplib_fake
