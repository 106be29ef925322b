// What the program adds to one translation: translate_text end to end
// (command dispatcher, caller rule, settings and proxy reads, log line, the
// worker job, the engine dispatcher and the bing engine) against a loopback
// HTTPS engine that answers at once, next to the same HTTP request made
// directly with libcurl in the same run. Median of each.
//
//   bench_translate [calls]       (default 1000)

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "fakes/fake_translators.h"
#include "fakes/test_app.h"
#include "lib/app.h"

namespace {

using Clock = std::chrono::steady_clock;
using vb::testing::FakeTranslators;

double median_us(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::size_t discard(char*, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(size * n, ' ');
  return size * n;
}

// One POST of the bing request with a fresh libcurl handle, as the program's
// client makes one per request.
bool curl_once(const std::string& url, const std::string& ca_pem) {
  CURL* h = curl_easy_init();
  if (!h) return false;
  std::string body;
  curl_blob blob{const_cast<char*>(ca_pem.data()), ca_pem.size(), CURL_BLOB_NOCOPY};
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: */*");
  headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, R"(["hello"])");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  long status = 0;
  const bool ok = curl_easy_perform(h) == CURLE_OK &&
                  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(10, std::stoi(argv[1])) : 1000;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  FakeTranslators fake;
  vb::testing::TestApp t(fake.services());

  std::vector<double> program, direct;
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    auto promise = std::make_shared<std::promise<bool>>();
    auto done = promise->get_future();
    vb::platform::Responder resp([promise](vb::Result<vb::platform::Reply> r) {
      promise->set_value(r.has_value() && *r == "de:hello");
    });
    vb::platform::InvokeRequest req{
        "translate_text", {{"text", "hello"}, {"targetLang", "de"}, {"engine", "bing"}, {"sourceLang", "en"}},
        {"shell", "wa-bench", "https://web.whatsapp.com/", true}};
    if (!vb::commands::invoke_handler(t.app(), req, resp) || !done.get()) {
      fmt::print(stderr, "translate_text failed\n");
      return 1;
    }
    program.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  const auto url = fake.origin(FakeTranslators::Service::bing) +
                   "/translate/translatetext?from=en&to=de&isEnterpriseClient=false";
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    if (!curl_once(url, fake.ca_pem())) {
      fmt::print(stderr, "direct request failed\n");
      return 1;
    }
    direct.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  const double p = median_us(program);
  const double d = median_us(direct);
  fmt::print("translate_text end to end: median {:.0f} us over {} calls\n", p, calls);
  fmt::print("direct libcurl request:    median {:.0f} us over {} calls\n", d, calls);
  fmt::print("ratio: {:.2f}\n", p / d);
  return 0;
}
