#pragma once
// Loopback stand-ins for the translation services, each an HTTPS server of
// its own on 127.0.0.1 and an ephemeral port, with a test certificate.
//
// Each answers as its service does, with the translation "<target>:<text>"
// built from the request (the target as the service received it), and
// records every request. Tests can queue scripted answers per service: any
// status, body and headers, a delay, or a stall that sends nothing until
// the fake is destroyed.

#include <chrono>
#include <filesystem>
#include <memory>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/services.h"
#include "fakes/fake_cloud_api.h"

namespace vb::testing {

class FakeTranslators {
 public:
  enum class Service {
    google_web,
    google,
    google_chrome,
    bing,
    yandex,
    volc,
    deeplx,
    deepl,
    deepl_free,
    baidu_portal,
    baidu_translator,
  };
  static constexpr std::size_t kServiceCount = 11;

  // A request as the other loopback fakes record it, and the service it
  // reached.
  struct Call : FakeCloudApi::Call {
    Service service;
    int remote_port = 0;  // the client's end of the connection it came on

    // The first query parameter |name|; "" when absent.
    std::string param(const std::string& name) const;
    // The decoded form body.
    std::multimap<std::string, std::string> form() const;
  };

  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
    bool stall = false;  // never answer (until the fake goes away)
    static Reply json(int status, const nlohmann::json& body);
  };

  // |requests_per_connection|: how many requests a connection may carry
  // before the server closes it (a busy public service keeps hundreds).
  // |connections|: how many connections each server serves at once; 0 keeps
  // the HTTP library's default (eight here), beyond which a new connection
  // waits, unanswered, until a served one closes.
  explicit FakeTranslators(std::size_t requests_per_connection = 5, std::size_t connections = 0);
  ~FakeTranslators();
  FakeTranslators(const FakeTranslators&) = delete;
  FakeTranslators& operator=(const FakeTranslators&) = delete;

  // Every origin pointed at these servers, the test certificate trusted
  // through http_extra_ca_file, and values for the Baidu request token.
  config::ServiceConfig services() const;
  // "https://127.0.0.1:<port>" of one service.
  std::string origin(Service service) const;
  // The test certificate (PEM), for agents built by hand.
  const std::string& ca_pem() const;
  // The Baidu request token's cipher key and initialisation vector of services().
  static constexpr std::string_view kBaiduKey = "testcipherconstant20";
  static constexpr std::string_view kBaiduIv = "0123456789abcdef";

  std::vector<Call> calls() const;
  std::vector<Call> calls_to(Service service) const;
  void clear_calls();
  // The next request to |service| for |path| (without the query) gets
  // |reply|; several queue in order.
  void script(Service service, std::string path, Reply reply);
  // Every answer waits this long first (scripted ones add their own delay).
  void set_answer_delay(std::chrono::milliseconds delay);
  // The most requests that were being answered at the same time (all services).
  int max_concurrent() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string_view service_name(FakeTranslators::Service service);

}  // namespace vb::testing
