/*
 * Runs a local HTTPS server for each Service value and answers with a simple form of that
 * service's replies. A request reaches Impl::handle, which records it, takes a scripted reply for
 * its service and path or builds one with answer(), waits out a delay or stall, and writes the
 * response. Translations are the target, a colon and the text, so tests can predict them. The
 * public methods share the records, scripts and delay with the server threads under Impl::mu. On
 * destruction, waiting handlers are released before the servers stop and their threads are joined.
 */
#include "fakes/fake_translators.h"

#include "fakes/httplib_fake.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fakes/net_servers.h"
#include "fakes/temp_env.h"

namespace vb::testing {
namespace {

using json = nlohmann::json;
using Service = FakeTranslators::Service;
using Reply = FakeTranslators::Reply;

// Reads the body with the parser for query strings, whatever its content type; repeated keys are
// kept.
std::multimap<std::string, std::string> parse_form(const std::string& body) {
  httplib::Params params;
  httplib::detail::parse_query_text(body, params);
  return {params.begin(), params.end()};
}

// A missing key and an empty value look the same to callers.
std::string first(const std::multimap<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// What every fake service answers for |text| into |target|.
std::string translated(const std::string& target, const std::string& text) { return target + ":" + text; }

Reply text_reply(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

// The service's own answer to |call|.
Reply answer(const FakeTranslators::Call& call) {
  // The cases check only part of a request, and a malformed one gets an error in that service's
  // own shape.
  switch (call.service) {
    case Service::google_web: {
      // Expects [[[text, ...], source, target], x] and translates the first text only:
      // [[["hi"],"auto","de"],"x"] gives [["de:hi"],["en"]].
      const auto body = call.json();
      if (call.path != "/v1/translateHtml" || !body.is_array() || body.size() != 2 || !body[0].is_array() ||
          body[0].size() != 3 || !body[0][0].is_array() || body[0][0].empty() || !body[0][0][0].is_string())
        return Reply::json(400, {{"error", {{"code", 400}, {"message", "Invalid JSON payload"}}}});
      const auto sl = body[0][1].get<std::string>();
      const auto tl = body[0][2].get<std::string>();
      return Reply::json(200, json::array({json::array({translated(tl, body[0][0][0].get<std::string>())}),
                                           json::array({sl == "auto" ? "en" : sl})}));
    }
    case Service::google:
    case Service::google_chrome: {
      if (call.path != "/translate_a/t") return Reply::json(404, {{"error", "not found"}});
      // The two differ in where the text travels: in the posted form for google, in the query for
      // google_chrome. Both take tl and sl from the query.
      const auto q = call.service == Service::google ? first(call.form(), "q") : call.param("q");
      const auto t = translated(call.param("tl"), q);
      // A source of "auto" adds the detected language and one more level: tl=de and q=hi give
      // [["de:hi","en"]], while a named source gives ["de:hi"].
      if (call.param("sl") == "auto") return Reply::json(200, json::array({json::array({t, "en"})}));
      return Reply::json(200, json::array({t}));
    }
    case Service::bing: {
      const auto body = call.json();
      if (call.path != "/translate/translatetext" || !body.is_array() || body.empty() || !body[0].is_string())
        return Reply::json(400, {{"error", {{"code", 400000}, {"message", "bad request"}}}});
      // The target comes from the query and the text from the body, of which only the first entry
      // is translated. The explicit json::array calls matter: a plain brace list of string-keyed
      // pairs would become an object.
      const auto to = call.param("to");
      return Reply::json(200, json::array({{{"detectedLanguage", {{"language", "en"}, {"score", 1.0}}},
                                            {"translations", json::array({{{"text", translated(to, body[0])},
                                                                           {"to", to}}})}}}));
    }
    case Service::yandex: {
      const auto lang = call.param("lang");
      const auto dash = lang.find('-');
      // Takes what follows the first dash: "en-de" gives "de", "en-pt-BR" gives "pt-BR", and "de"
      // alone is used whole.
      const auto to = dash == std::string::npos ? lang : lang.substr(dash + 1);
      return Reply::json(200, {{"code", 200}, {"lang", lang}, {"text", {translated(to, first(call.form(), "text"))}}});
    }
    case Service::volc: {
      const auto body = call.json();
      // Only the text is required; without target_language the translation of "hi" is ":hi".
      if (!body.is_object() || !body.contains("text"))
        return Reply::json(400, {{"base_resp", {{"status_code", 1}, {"status_message", "bad request"}}}});
      return Reply::json(200, {{"translation", translated(body.value("target_language", ""), body.value("text", ""))},
                               {"detected_language", "en"},
                               {"base_resp", {{"status_code", 0}, {"status_message", ""}}}});
    }
    case Service::deeplx: {
      const auto body = call.json();
      // Any JSON object will do, as missing fields count as empty: {} yields ":" as its data.
      if (!body.is_object()) return Reply::json(400, {{"code", 400}, {"message", "Invalid request"}});
      return Reply::json(200, {{"code", 200},
                               {"data", translated(body.value("target_lang", ""), body.value("text", ""))},
                               {"source_lang", "EN"},
                               {"target_lang", body.value("target_lang", "")},
                               {"alternatives", json::array()}});
    }
    case Service::deepl:
    case Service::deepl_free: {
      // Only the scheme in front of the key is checked, neither the key nor the path.
      if (!call.header("Authorization").starts_with("DeepL-Auth-Key "))
        return Reply::json(403, {{"message", "Wrong endpoint"}});
      const auto form = call.form();
      return Reply::json(200, {{"translations", json::array({{{"detected_source_language", "EN"},
                                                               {"text", translated(first(form, "target_lang"),
                                                                                   first(form, "text"))}}})}});
    }
    case Service::baidu_portal: {
      // Every path and method gets this page and its cookie.
      auto r = text_reply(200, "<!doctype html><title>portal</title>", "text/html");
      r.headers.emplace_back("Set-Cookie",
                             "BAIDUID=FAKEBAIDUID:FG=1; expires=Thu, 31-Dec-37 23:55:55 GMT; max-age=2147483647; "
                             "path=/; domain=.baidu.com");
      return r;
    }
    case Service::baidu_translator: {
      if (call.method == "GET" && call.path == "/") {
        auto r = text_reply(200, "<!doctype html><title>translator</title>", "text/html");
        r.headers.emplace_back("Set-Cookie", "BDUSS_T=translator; path=/");
        return r;
      }
      // The answer is "en" whatever text was sent.
      if (call.path == "/langdetect") return Reply::json(200, {{"error", 0}, {"msg", "success"}, {"lan", "en"}});
      if (call.path == "/ait/text/translate") {
        const auto body = call.json();
        // A missing token is reported with status 200 and an errno inside the event, so a client
        // has to read the body to notice. Any non-empty token passes.
        if (call.header("Acs-Token").empty() || !body.is_object())
          return text_reply(200, "data: {\"errno\":1001,\"errmsg\":\"token\"}\n\n", "text/event-stream");
        const json start = {{"errno", 0}, {"data", {{"event", "Start"}}}};
        const json piece = {{"errno", 0},
                            {"data",
                             {{"event", "Translating"},
                              {"list", json::array({{{"dst", translated(body.value("to", ""), body.value("query", ""))},
                                                     {"src", body.value("query", "")}}})}}}};
        const json finished = {{"errno", 0}, {"data", {{"event", "Finished"}}}};
        // Three server-sent events in one body, each a data line closed by a blank line. dump()
        // without indentation stays on one line, which keeps each JSON value within its data line.
        // Only the middle event carries the translation.
        return text_reply(200, "data: " + start.dump() + "\n\ndata: " + piece.dump() + "\n\ndata: " + finished.dump() +
                                   "\n\n",
                          "text/event-stream");
      }
      return Reply::json(404, {{"errno", 404}});
    }
  }
  // All cases above return, so only a value without a case gets here, such as a newly added
  // service.
  return Reply::json(500, {});
}

}  // namespace

// Looks the name up by the enum's number, so the table must follow the order of Service. A
// forgotten name would still build and leave an empty view at the end.
std::string_view service_name(Service service) {
  static constexpr std::array<std::string_view, FakeTranslators::kServiceCount> kNames = {
      "google_web", "google", "google_chrome", "bing", "yandex", "volc",
      "deeplx", "deepl", "deepl_free", "baidu_portal", "baidu_translator"};
  return kNames[static_cast<std::size_t>(service)];
}

std::string FakeTranslators::Call::param(const std::string& name) const { return first(query, name); }

std::multimap<std::string, std::string> FakeTranslators::Call::form() const { return parse_form(body); }

FakeTranslators::Reply FakeTranslators::Reply::json(int status, const nlohmann::json& body) {
  return text_reply(status, body.dump(), "application/json");
}

// mu guards calls, scripted and answer_delay; stall_mu guards stopping alone, so a waiting handler
// does not block the others. The servers and ports are filled by the constructor in Service order
// and then only read.
struct FakeTranslators::Impl {
  // Declared before the servers, so the directory with their certificate files is destroyed after
  // them.
  TempDir dir;
  TestCertificate cert;
  CertificateFiles files;
  // Held by pointer so that a server, already started when it is pushed, keeps its address as the
  // vector grows.
  std::vector<std::unique_ptr<httplib::SSLServer>> servers;
  std::vector<int> ports;
  std::vector<std::thread> threads;

  mutable std::mutex mu;
  std::vector<Call> calls;
  // Replies wait per service and path and are used once each, first in, first out.
  std::map<std::pair<Service, std::string>, std::deque<Reply>> scripted;

  std::mutex stall_mu;
  std::condition_variable stall_cv;
  bool stopping = false;

  std::chrono::milliseconds answer_delay{0};
  std::atomic<int> in_flight{0};
  std::atomic<int> max_in_flight{0};

  void handle(Service service, const httplib::Request& req, httplib::Response& res) {
    const int now = ++in_flight;
    int seen = max_in_flight.load();
    // Raises the maximum without a lock. A failed exchange reloads seen: if handlers with 3 and 4
    // race and 4 lands first, the other sees 4 and stops.
    while (now > seen && !max_in_flight.compare_exchange_weak(seen, now)) {
    }
    Call call{httplib_fake::record(req), service, req.remote_port};
    Reply reply;
    {
      // Recording and choosing the reply under one lock hands scripted replies out in the order of
      // the recorded calls. The lock ends before the wait below; otherwise one slow answer would
      // hold up every server and calls().
      std::lock_guard lock(mu);
      calls.push_back(call);
      reply.delay = answer_delay;
      auto& queue = scripted[{service, req.path}];
      if (!queue.empty()) {
        // Saved before reply is overwritten, because the general delay adds to the scripted one:
        // 50 ms and 200 ms make 250 ms.
        const auto extra = reply.delay;
        reply = std::move(queue.front());
        reply.delay += extra;
        queue.pop_front();
      } else {
        reply = answer(call);
        // answer() returned a fresh Reply, so the delay set above is gone and has to be set again.
        reply.delay = answer_delay;
      }
    }
    // A stall lasts until destruction, a delay until its time is up or destruction begins. The
    // predicate also covers a stop that came before the wait. Waiting releases stall_mu, so many
    // handlers can wait together.
    if (reply.stall || reply.delay.count() > 0) {
      std::unique_lock lock(stall_mu);
      if (reply.stall) {
        stall_cv.wait(lock, [&] { return stopping; });
      } else {
        stall_cv.wait_for(lock, reply.delay, [&] { return stopping; });
      }
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    res.set_content(reply.body, reply.content_type.c_str());
    // Counted down after the wait, so delayed and stalled calls add to max_concurrent while they
    // wait.
    --in_flight;
  }
};

// Throws when the certificate files cannot be written. The handlers keep this pointer, so the
// object must stay where it is while the servers run.
FakeTranslators::FakeTranslators(std::size_t requests_per_connection, std::size_t connections)
    : impl_(std::make_unique<Impl>()) {
  impl_->cert = make_test_certificate();
  auto files = write_certificate_files(impl_->cert, impl_->dir.path());
  if (!files) throw std::runtime_error("fake translators: " + files.error().message);
  impl_->files = *files;
  for (std::size_t i = 0; i < kServiceCount; ++i) {
    const auto service = static_cast<Service>(i);
    auto server = std::make_unique<httplib::SSLServer>(impl_->files.cert.c_str(), impl_->files.key.c_str());
    auto handler = [this, service](const httplib::Request& req, httplib::Response& res) {
      impl_->handle(service, req, res);
    };
    // Both patterns match every path, which leaves the choice of an error for an unknown one to
    // answer().
    server->Get(".*", handler);
    server->Post(".*", handler);
    // Answers leave at once instead of waiting on the peer's delayed ACK.
    server->set_tcp_nodelay(true);
    server->set_keep_alive_max_count(requests_per_connection);
    // A kept-alive connection holds one of the server's threads until it
    // closes.
    if (connections > 0) server->new_task_queue = [connections] { return new httplib::ThreadPool(connections); };
    // The empty slot comes first because start fills in the thread through a reference.
    impl_->threads.emplace_back();
    impl_->ports.push_back(httplib_fake::start(*server, impl_->threads.back(), "fake translators"));
    impl_->servers.push_back(std::move(server));
  }
}

// The flag is set under stall_mu so that a handler about to sleep cannot miss the wake-up. This
// has to precede the joins: a stalled handler would otherwise keep its server's thread from
// ending.
FakeTranslators::~FakeTranslators() {
  {
    std::lock_guard lock(impl_->stall_mu);
    impl_->stopping = true;
  }
  impl_->stall_cv.notify_all();
  for (auto& server : impl_->servers) server->stop();
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
}

std::string FakeTranslators::origin(Service service) const {
  return "https://127.0.0.1:" + std::to_string(impl_->ports[static_cast<std::size_t>(service)]);
}

const std::string& FakeTranslators::ca_pem() const { return impl_->cert.cert_pem; }

// Points every origin at these servers and names the test certificate as an extra CA so that TLS
// to them can be verified. answer() compares none of the key, id and token values set here; they
// can only be seen in the recorded calls.
config::ServiceConfig FakeTranslators::services() const {
  config::ServiceConfig s;
  s.http_extra_ca_file = impl_->files.cert.string();
  s.google_web_origin = origin(Service::google_web);
  s.google_web_api_key = "test-google-web-key";
  s.google_api_origin = origin(Service::google);
  s.google_chrome_origin = origin(Service::google_chrome);
  s.bing_origin = origin(Service::bing);
  s.yandex_origin = origin(Service::yandex);
  s.yandex_ucid = "00000000-1111-2222-3333-444444444444";
  s.yandex_sid = "0123456789ABCDEF0123456789ABCDEF";
  s.volc_origin = origin(Service::volc);
  s.deeplx_origin = origin(Service::deeplx);
  s.deepl_origin = origin(Service::deepl);
  s.deepl_free_origin = origin(Service::deepl_free);
  s.baidu_portal_origin = origin(Service::baidu_portal);
  s.baidu_translator_origin = origin(Service::baidu_translator);
  s.baidu_token_id_prefix = "prefix-0011";
  s.baidu_token_id_suffix = "suffix-000013";
  s.baidu_token_platform = "Linux";
  s.baidu_token_version = "1.2.3.4";
  s.baidu_token_cipher_constant = std::string(kBaiduKey);
  s.baidu_token_iv = std::string(kBaiduIv);
  s.baidu_token_number = "1234567890123";
  return s;
}

std::vector<FakeTranslators::Call> FakeTranslators::calls() const {
  std::lock_guard lock(impl_->mu);
  return impl_->calls;
}

// Keeps the order in which the calls arrived.
std::vector<FakeTranslators::Call> FakeTranslators::calls_to(Service service) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Call> out;
  for (const auto& c : impl_->calls)
    if (c.service == service) out.push_back(c);
  return out;
}

// Scripted replies and the concurrency maximum stay as they are.
void FakeTranslators::clear_calls() {
  std::lock_guard lock(impl_->mu);
  impl_->calls.clear();
}

// The path must equal the request's path exactly, without its query. Once the queue is used up,
// answer() takes over again.
void FakeTranslators::script(Service service, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->scripted[{service, std::move(path)}].push_back(std::move(reply));
}

// Applies to calls received from now on, scripted ones included; a call already waiting keeps its
// old delay.
void FakeTranslators::set_answer_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mu);
  impl_->answer_delay = delay;
}

// The highest value since construction, over all services together; nothing resets it.
int FakeTranslators::max_concurrent() const { return impl_->max_in_flight.load(); }

}  // namespace vb::testing
