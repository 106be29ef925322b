// What the program adds to one translation, against a loopback HTTPS engine
// (the bing stand-in of the tests) that answers at once and, as a busy
// public service does, keeps a connection open for many requests. The
// program runs over a profile as a user's looks: a settings file with API
// keys and quick phrases, an accounts file with six accounts.
//
// Each run takes these in turns, call by call, so that a change in the
// machine's load falls on all of them alike:
// - translate_text through the command dispatcher from an account web view
//   label (caller rule, settings and accounts, the account's proxy, log
//   line, the worker job, the engine dispatcher, the HTTP client);
// - translate_with_engine alone (the engine dispatcher and the HTTP client,
//   with the account's pooled connection);
// - the reference: the same request over one kept-alive libcurl handle;
// - every tenth call, the same request with a fresh libcurl handle (a new
//   connection and TLS handshake), with and without the program's built-in
//   public roots.
// Between the calls, each of translate_text's own steps is timed alone, and
// an empty task command (the hand-over to a worker and the answer back); the
// hand-over is also taken apart (the worker's wake-up, the answer's), and
// the engine call is timed as a job on a worker, whose thread and caches
// are those the command's job runs on.
// After the calls of a run, an account page of the loopback messaging origin
// in the real engine calls translate_text in sequence (page -> platform
// layer -> router and access policy -> command -> engine -> page).
//
// The engine server tells each request's connection apart, so the number of
// connections each path opened is printed with its figures: the reference
// must stay at one.
//
//   bench_translate [calls] [runs]   (default 1000 calls a run, 5 runs)

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "accounts/proxy.h"
#include "commands/dispatcher.h"
#include "core/embedded_text.h"
#include "core/log.h"
#include "fakes/fake_translators.h"
#include "fakes/test_app.h"
#include "lib/app.h"
#include "process_memory.h"
#include "profile_files.h"
#include "program_stack.h"
#include "settings/settings_file.h"
#include "translate/dispatcher.h"
#include "translate/key_hosts.h"
#include "translate/translate_commands.h"

namespace {

using Clock = std::chrono::steady_clock;
using vb::testing::FakeTranslators;

// The label of the calling account: one of the profile's accounts without a
// proxy.
constexpr const char* kAccountLabel = "wa-acct-1";
constexpr const char* kVariantHeader = "X-Bench-Variant";

std::size_t discard(char*, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(size * n, ' ');
  return size * n;
}

// One POST of the bing request on |h|: a fresh handle opens a new
// connection, a handle used before reuses its open one. |variant| marks the
// request for the server's connection count.
bool curl_on(CURL* h, const std::string& url, const std::string& ca_pem, const std::string& variant) {
  curl_easy_reset(h);
  std::string body;
  curl_blob blob{const_cast<char*>(ca_pem.data()), ca_pem.size(), CURL_BLOB_NOCOPY};
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: */*");
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, fmt::format("{}: {}", kVariantHeader, variant).c_str());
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

bool curl_once(const std::string& url, const std::string& ca_pem, const std::string& variant) {
  CURL* h = curl_easy_init();
  if (!h) return false;
  const bool ok = curl_on(h, url, ca_pem, variant);
  curl_easy_cleanup(h);
  return ok;
}

double us_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// One path's figures over the runs.
struct Figures {
  std::string name;
  std::vector<double> medians;     // one a run
  std::vector<std::size_t> conns;  // connections opened, one a run
  std::size_t calls = 0;           // calls a run
};

// The distinct client ports the engine server saw, by variant header ("":
// the program's own HTTP client); then forgets the calls.
std::map<std::string, std::size_t> connections_by_variant(FakeTranslators& fake) {
  std::map<std::string, std::set<int>> ports;
  for (const auto& call : fake.calls_to(FakeTranslators::Service::bing))
    ports[call.header(kVariantHeader)].insert(call.remote_port);
  fake.clear_calls();
  std::map<std::string, std::size_t> out;
  for (const auto& [variant, set] : ports) out[variant] = set.size();
  return out;
}

std::string run_list(const std::vector<double>& v, int decimals = 0) {
  std::string out;
  for (const double x : v) out += fmt::format("{}{:.{}f}", out.empty() ? "" : ", ", x, decimals);
  return out;
}

double median_ratio(const Figures& a, const Figures& b) {
  std::vector<double> r;
  for (std::size_t i = 0; i < a.medians.size() && i < b.medians.size(); ++i) r.push_back(a.medians[i] / b.medians[i]);
  return vb::bench::median(r);
}

// The steps of translate_text before its request leaves, each timed alone
// (the same calls the command makes, in its order), and the hand-over of a
// task command whose job does nothing: where the command's own time goes.
struct Phases {
  std::vector<std::string> names;
  std::vector<std::vector<double>> medians;  // per phase, one a run
};

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(20, std::stoi(argv[1])) : 1000;
  const int runs = argc > 2 ? std::max(1, std::stoi(argv[2])) : 5;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  FakeTranslators fake(/*requests_per_connection=*/1000000);
  vb::testing::TestApp t(fake.services());
  if (auto written = vb::bench::write_realistic_profile(t.data_dir(), t.store()); !written) {
    fmt::print(stderr, "the profile could not be written: {}\n", written.error().message);
    return 1;
  }

  // A user's files were written well before a translation: the program
  // keeps a file's record once it has been unchanged for two seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));

  vb::translate::TranslateJob job;
  job.text = "hello";
  job.target = "de";
  job.source = "en";
  job.engine = "bing";
  job.proxy = vb::accounts::EffectiveProxy::direct();
  job.account_id = "acct-1";
  const auto env = vb::translate::engine_env(t.app());
  const auto url = fake.origin(FakeTranslators::Service::bing) +
                   "/translate/translatetext?from=en&to=de&isEnterpriseClient=false";
  std::string roots;
  for (const auto& cert : vb::embedded::root_certificates()) (roots += cert.text) += "\n";
  roots += fake.ca_pem();

  auto translate_text = [&] {
    auto promise = std::make_shared<std::promise<bool>>();
    auto done = promise->get_future();
    vb::platform::Responder resp([promise](vb::Result<vb::platform::Reply> r) {
      promise->set_value(r.has_value() && *r == "de:hello");
    });
    vb::platform::InvokeRequest req{
        "translate_text", {{"text", "hello"}, {"targetLang", "de"}, {"engine", "bing"}, {"sourceLang", "en"}},
        {"shell", kAccountLabel, "https://web.whatsapp.com/"}};
    return vb::commands::invoke_handler(t.app(), req, resp) && done.get();
  };

  Figures program{"translate_text through the dispatcher", {}, {}, 0};
  Figures engine{"translate_with_engine alone", {}, {}, 0};
  Figures kept{"kept-alive libcurl handle (reference)", {}, {}, 0};
  Figures fresh{"fresh libcurl handle per request", {}, {}, 0};
  Figures fresh_roots{"fresh handle, built-in roots loaded", {}, {}, 0};
  Figures page{"translate_text from an account page", {}, {}, 0};

  // An empty task command: what handing a request to the runtime and its job
  // to a worker costs, with nothing else.
  const auto noop = vb::commands::task_command<vb::commands::NoArgs>(
      "bench_noop", "noop join failed: ", vb::commands::rules::any,
      [](vb::commands::Call&, vb::commands::NoArgs&) {
        return vb::commands::TaskStep::run([]() -> vb::Result<vb::platform::Reply> {
          return vb::platform::Reply("ok");
        });
      });
  auto hand_over = [&] {
    auto promise = std::make_shared<std::promise<bool>>();
    auto done = promise->get_future();
    vb::platform::Responder resp([promise](vb::Result<vb::platform::Reply> r) { promise->set_value(r.has_value()); });
    noop.run(t.app(), vb::platform::InvokeRequest{"bench_noop", nlohmann::json::object(),
                                                  {"shell", kAccountLabel, "https://web.whatsapp.com/"}},
             std::move(resp));
    return done.get();
  };
  // For comparison, in the same turns: a task first on a scheduler thread,
  // then its job on a blocking worker, as task commands ran before.
  auto hand_over_twice = [&] {
    auto promise = std::make_shared<std::promise<bool>>();
    auto done = promise->get_future();
    vb::Runtime& rt = t.app().runtime();
    rt.spawn_task([&rt, promise] {
      rt.spawn_blocking<int>([] { return 1; },
                             [promise](std::expected<int, vb::JoinError> r) { promise->set_value(r.has_value()); });
    });
    return done.get();
  };
  // The hand-over taken apart: a bare job on a blocking worker, timed from
  // its submission to the job's start (the worker's wake-up) and from the
  // job's end to the caller's return (the answer's wake-up); and the engine
  // call itself run as such a job (the call on a worker's thread and caches).
  std::vector<double> wake_up, answer_wake_up;
  auto on_worker = [&](std::function<void()> work) {
    struct Times {
      Clock::time_point started, ended;
    };
    auto promise = std::make_shared<std::promise<Times>>();
    auto done = promise->get_future();
    const auto submitted = Clock::now();
    t.app().runtime().spawn_blocking_task([promise, work = std::move(work)] {
      Times times{Clock::now(), {}};
      work();
      times.ended = Clock::now();
      promise->set_value(times);
    });
    const Times times = done.get();
    const auto back = Clock::now();
    wake_up.push_back(std::chrono::duration<double, std::micro>(times.started - submitted).count());
    answer_wake_up.push_back(std::chrono::duration<double, std::micro>(back - times.ended).count());
  };
  bool engine_on_worker_ok = true;
  // The engine call made twice in one job: the second finds the connection's
  // handle and the client's state warm on the worker's own core.
  std::vector<double> engine_again;
  auto engine_call = [&] {
    if (vb::translate::translate_with_engine(job, env) != vb::translate::EngineResult("de:hello"))
      engine_on_worker_ok = false;
  };
  // The command's steps in its order, each timed alone.
  std::shared_ptr<const vb::settings::Settings> step_settings;
  std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"settings", [&] { step_settings = vb::settings::load_settings_snapshot(t.app()); }},
      {"rebound keys withheld",
       [&] {
         step_settings = vb::translate::withhold_rebound_keys(t.app().secrets(), step_settings, t.app().services());
       }},
      {"log line", [&] { vb::log::write_log_line("translate: request chars=5 lang=de eng=bing"); }},
      {"cloud session", [&] { (void)vb::translate::cloud_access(t.app()); }},
      {"accounts and proxy",
       [&] { (void)vb::accounts::effective_account_proxy(t.app(), *step_settings, std::string("acct-1")); }},
      {"engine environment", [&] { (void)vb::translate::engine_env(t.app()); }},
      {"empty task command (one hand-over)", [&] { (void)hand_over(); }},
      {"the same with two hand-overs", [&] { (void)hand_over_twice(); }},
      {"bare job on a worker, there and back", [&] { on_worker([] {}); }},
      {"translate_with_engine on a worker", [&] { on_worker(engine_call); }},
      {"the same twice in one job",
       [&] {
         on_worker([&] {
           engine_call();
           const auto again = Clock::now();
           engine_call();
           engine_again.push_back(us_since(again));
         });
       }},
  };
  Phases phases;
  std::vector<double> wake_ups, answer_wake_ups;  // medians of the jobs on a worker, one a run
  std::vector<double> engine_agains;               // medians of the second engine calls, one a run
  for (const auto& [name, _] : steps) phases.names.push_back(name);
  phases.medians.resize(steps.size());

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  // Warm-up: the program's connection and the reference's are open before
  // the first timed call.
  for (int i = 0; i < 20; ++i) {
    if (!translate_text() || !curl_on(handle.get(), url, roots, "kept")) {
      fmt::print(stderr, "the warm-up requests failed\n");
      return 1;
    }
  }
  fake.clear_calls();

  for (int r = 0; r < runs; ++r) {
    std::vector<double> p, e, k, f, fr;
    std::vector<std::vector<double>> ph(steps.size());
    for (int i = 0; i < calls; ++i) {
      auto start = Clock::now();
      if (!translate_text()) {
        fmt::print(stderr, "translate_text failed\n");
        return 1;
      }
      p.push_back(us_since(start));
      start = Clock::now();
      if (vb::translate::translate_with_engine(job, env) != vb::translate::EngineResult("de:hello")) {
        fmt::print(stderr, "translate_with_engine failed\n");
        return 1;
      }
      e.push_back(us_since(start));
      start = Clock::now();
      if (!curl_on(handle.get(), url, roots, "kept")) {
        fmt::print(stderr, "kept-alive request failed\n");
        return 1;
      }
      k.push_back(us_since(start));
      for (std::size_t j = 0; j < steps.size(); ++j) {
        start = Clock::now();
        steps[j].second();
        ph[j].push_back(us_since(start));
      }
      if (i % 10 != 0) continue;
      start = Clock::now();
      if (!curl_once(url, fake.ca_pem(), "fresh")) {
        fmt::print(stderr, "fresh-handle request failed\n");
        return 1;
      }
      f.push_back(us_since(start));
      start = Clock::now();
      if (!curl_once(url, roots, "fresh-roots")) {
        fmt::print(stderr, "fresh-handle request failed\n");
        return 1;
      }
      fr.push_back(us_since(start));
    }
    const auto conns = connections_by_variant(fake);
    auto note = [&](Figures& fig, const std::vector<double>& v, const std::string& variant) {
      fig.medians.push_back(vb::bench::median(v));
      fig.calls = v.size();
      const auto it = conns.find(variant);
      fig.conns.push_back(it == conns.end() ? 0 : it->second);
    };
    note(program, p, "");
    note(engine, e, "");
    note(kept, k, "kept");
    note(fresh, f, "fresh");
    note(fresh_roots, fr, "fresh-roots");
    for (std::size_t j = 0; j < steps.size(); ++j) phases.medians[j].push_back(vb::bench::median(ph[j]));
    if (!engine_on_worker_ok) {
      fmt::print(stderr, "translate_with_engine on a worker failed\n");
      return 1;
    }
    wake_ups.push_back(vb::bench::median(wake_up));
    answer_wake_ups.push_back(vb::bench::median(answer_wake_up));
    wake_up.clear();
    answer_wake_up.clear();
    engine_agains.push_back(vb::bench::median(engine_again));
    engine_again.clear();

    // From an account page in the real engine, through the whole call path.
    char tmpl[] = "/tmp/vb-bench-tr-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    {
      auto stack = vb::bench::signed_in_stack(tmpl, fake.services());
      if (!stack) return 1;
      auto& st = *stack;
      if (auto opened = st.open(kAccountLabel, vb::platform::PageSource::url(st.messaging_url())); !opened) {
        fmt::print(stderr, "{}\n", opened.error().message);
        return 1;
      }
      const int page_calls = std::max(20, calls / 2);
      auto ran = st.run(kAccountLabel, fmt::format(R"JS(
        const invoke = window.__VELLUM__.core.invoke;
        const args = {{text: 'hello', targetLang: 'de', engine: 'bing', sourceLang: 'en'}};
        for (let i = 0; i < 20; i++) await invoke('translate_text', args);
        for (let i = 0; i < {}; i++) {{
          const r = await invoke('translate_text', args);
          if (r !== 'de:hello') throw new Error('unexpected answer ' + JSON.stringify(r));
        }}
        return 0;
      )JS", page_calls + 1));
      if (!ran) {
        fmt::print(stderr, "translate_text from the page: {}\n", ran.error().message);
        return 1;
      }
      auto all = st.delegate().arrivals["translate_text"];
      all.erase(all.begin(), all.begin() + std::min<std::ptrdiff_t>(20, std::ssize(all)));
      const auto v = vb::bench::intervals_us(all);
      page.medians.push_back(vb::bench::median(v));
      page.calls = v.size();
      const auto page_conns = connections_by_variant(fake);
      page.conns.push_back(page_conns.contains("") ? page_conns.at("") : 0);
      stack.reset();
    }
    std::filesystem::remove_all(tmpl);
  }

  fmt::print("translation, {} runs, the paths taking turns call by call; median of each run's median\n", runs);
  for (const Figures* fig : {&program, &engine, &kept, &fresh, &fresh_roots, &page}) {
    std::string conns;
    for (const auto c : fig->conns) conns += fmt::format("{}{}", conns.empty() ? "" : ", ", c);
    fmt::print("  {:<40} {:>6.0f} us  (runs: {}; {} calls a run; connections used a run: {})\n", fig->name,
               vb::bench::median(fig->medians), run_list(fig->medians), fig->calls, conns);
  }
  fmt::print("  (translate_text and translate_with_engine share the program's HTTP client: their connections are "
             "counted together)\n");
  fmt::print("where translate_text's own time goes: each step alone, taking turns with the calls above\n");
  for (std::size_t j = 0; j < phases.names.size(); ++j)
    fmt::print("  {:<40} {:>6.1f} us  (runs: {})\n", phases.names[j], vb::bench::median(phases.medians[j]),
               run_list(phases.medians[j], 1));
  fmt::print("  {:<40} {:>6.1f} us  (runs: {})\n", "of the jobs on a worker: worker's wake-up",
             vb::bench::median(wake_ups), run_list(wake_ups, 1));
  fmt::print("  {:<40} {:>6.1f} us  (runs: {})\n", "of the jobs on a worker: answer's wake-up",
             vb::bench::median(answer_wake_ups), run_list(answer_wake_ups, 1));
  fmt::print("  {:<40} {:>6.1f} us  (runs: {})\n", "of the jobs twice: the second engine call",
             vb::bench::median(engine_agains), run_list(engine_agains, 1));
  fmt::print("ratio translate_text / translate_with_engine alone: {:.2f} (target <= 1.5)\n",
             median_ratio(program, engine));
  fmt::print("ratio translate_text / kept-alive reference:       {:.2f}\n", median_ratio(program, kept));
  fmt::print("ratio translate_with_engine / kept-alive reference: {:.2f}\n", median_ratio(engine, kept));
  fmt::print("ratio from the page / kept-alive reference:        {:.2f}\n", median_ratio(page, kept));
  return 0;
}
