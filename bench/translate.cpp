// What the program adds to one translation: translate_text end to end
// (command dispatcher, caller rule, settings and proxy reads, log line, the
// worker job, the engine dispatcher and the bing engine) against a loopback
// HTTPS engine that answers at once, next to the same HTTP request made
// directly with libcurl in the same run: over one kept-alive handle (the
// reference: what a warm connection costs) and with a fresh handle per
// request (a new TCP connection and TLS handshake each). Median of each.
// The program's client keeps its connections alive per account, so after
// the first call translate_text runs over a warm connection too. One more
// variant goes the whole way from an account page: page -> platform layer ->
// router and access policy -> command -> engine -> page.
//
//   bench_translate [calls]       (default 1000)

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/dispatcher.h"
#include "core/embedded_text.h"
#include "fakes/fake_translators.h"
#include "fakes/test_app.h"
#include "lib/app.h"
#include "translate/dispatcher.h"
#include "program_stack.h"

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

// One POST of the bing request on |h|: a fresh handle opens a new
// connection, a handle used before reuses its open one.
bool curl_on(CURL* h, const std::string& url, const std::string& ca_pem) {
  curl_easy_reset(h);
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
  return ok;
}

bool curl_once(const std::string& url, const std::string& ca_pem) {
  CURL* h = curl_easy_init();
  if (!h) return false;
  const bool ok = curl_on(h, url, ca_pem);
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
  // The engine dispatcher alone (HTTP client, engine), without the command.
  std::vector<double> engine_only;
  vb::translate::TranslateJob job;
  job.text = "hello";
  job.target = "de";
  job.source = "en";
  job.engine = "bing";
  job.proxy = vb::accounts::EffectiveProxy::direct();
  const auto env = vb::translate::engine_env(t.app());
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    if (vb::translate::translate_with_engine(job, env) != vb::translate::EngineResult("de:hello")) {
      fmt::print(stderr, "translate_with_engine failed\n");
      return 1;
    }
    engine_only.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  const auto url = fake.origin(FakeTranslators::Service::bing) +
                   "/translate/translatetext?from=en&to=de&isEnterpriseClient=false";
  // The same request trusting the program's built-in public roots as well,
  // as the program's HTTP client does.
  std::string roots;
  for (const auto& cert : vb::embedded::root_certificates()) (roots += cert.text) += "\n";
  roots += fake.ca_pem();
  std::vector<double> direct_roots;
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    if (!curl_once(url, roots)) {
      fmt::print(stderr, "direct request failed\n");
      return 1;
    }
    direct_roots.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    if (!curl_once(url, fake.ca_pem())) {
      fmt::print(stderr, "direct request failed\n");
      return 1;
    }
    direct.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  // The reference: one handle kept alive for every request (the first one
  // opens the connection and is not counted).
  std::vector<double> kept;
  {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
    if (!h || !curl_on(h.get(), url, roots)) {
      fmt::print(stderr, "kept-alive request failed\n");
      return 1;
    }
    for (int i = 0; i < calls; ++i) {
      const auto start = Clock::now();
      if (!curl_on(h.get(), url, roots)) {
        fmt::print(stderr, "kept-alive request failed\n");
        return 1;
      }
      kept.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  // From an account page in the real engine, through the whole call path.
  std::vector<double> from_page;
  double page_clock_us = 0;
  {
    char tmpl[] = "/tmp/vb-bench-tr-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    auto stack = vb::bench::ProgramStack::create(tmpl, fake.services());
    if (!stack) {
      fmt::print(stderr, "{}\n", stack.error().message);
      return 1;
    }
    auto& st = **stack;
    if (auto opened = st.open("wa-bench", vb::platform::PageSource::url(st.messaging_url())); !opened) {
      fmt::print(stderr, "{}\n", opened.error().message);
      return 1;
    }
    auto page = st.run("wa-bench", fmt::format(R"JS(
      const invoke = window.__VELLUM__.core.invoke;
      const args = {{text: 'hello', targetLang: 'de', engine: 'bing', sourceLang: 'en'}};
      for (let i = 0; i < 20; i++) await invoke('translate_text', args);
      const t0 = performance.now();
      for (let i = 0; i < {}; i++) {{
        const r = await invoke('translate_text', args);
        if (r !== 'de:hello') throw new Error('unexpected answer ' + JSON.stringify(r));
      }}
      return performance.now() - t0;
    )JS", calls));
    if (!page) {
      fmt::print(stderr, "translate_text from the page: {}\n", page.error().message);
      return 1;
    }
    page_clock_us = page->get<double>() * 1000.0 / calls;
    auto all = st.delegate().arrivals["translate_text"];
    all.erase(all.begin(), all.begin() + std::min<std::ptrdiff_t>(20, std::ssize(all)));
    from_page = vb::bench::intervals_us(all);
    stack->reset();
    std::filesystem::remove_all(tmpl);
  }

  const double p = median_us(program);
  const double d = median_us(direct);
  const double k = median_us(kept);
  fmt::print("translate_text end to end: median {:.0f} us over {} calls\n", p, calls);
  fmt::print("translate_with_engine only: median {:.0f} us over {} calls\n", median_us(engine_only), calls);
  fmt::print("direct libcurl request:    median {:.0f} us over {} calls\n", d, calls);
  fmt::print("direct libcurl, built-in roots: median {:.0f} us over {} calls\n", median_us(direct_roots), calls);
  fmt::print("kept-alive libcurl handle:  median {:.0f} us over {} calls\n", k, calls);
  fmt::print("ratio (end to end / fresh-handle request): {:.2f}\n", p / d);
  fmt::print("ratio (end to end / kept-alive reference): {:.2f} (target <= 2)\n", p / k);
  const double pp = vb::bench::percentile(from_page, 0.5);
  fmt::print("translate_text from an account page (page -> native -> page): median {:.0f} us, p99 {:.0f} us "
             "(page clock: {:.0f} us per call)\n",
             pp, vb::bench::percentile(from_page, 0.99), page_clock_us);
  fmt::print("ratio (from the page / kept-alive reference): {:.2f}\n", pp / k);
  return 0;
}
