// Starts the program against the tests' loopback fakes, for trying and
// reviewing it without outside services (scripts/try.sh runs it inside a
// throwaway session): the fake cloud API with a demo account, the fake
// messaging page over loopback HTTPS, the translation services and the
// exchange-rate sources. Prints the demo account, runs the program until it
// ends and stops the fakes.
//
//   vb_trial <program> <work folder> [program arguments...]
//
// The work folder receives services.json and the test certificate; the
// caller gives the program its HOME and XDG folders.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "fakes/fake_cloud_api.h"
#include "fakes/fake_fx_sources.h"
#include "fakes/fake_translators.h"
#include "fakes/net_servers.h"
#include "fakes/temp_env.h"
#include "page_server.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kDemoEmail = "demo@vellumbrook.test";

// A password for this run only: twelve letters and digits.
std::string demo_password() {
  static constexpr char kChars[] = "abcdefghjkmnpqrstuvwxyz23456789";
  unsigned char raw[12];
  if (RAND_bytes(raw, sizeof raw) != 1) return "demo-password";
  std::string out;
  for (unsigned char c : raw) out += kChars[static_cast<std::size_t>(c) % (sizeof kChars - 1)];
  return out;
}

// The whole services file: every origin the fakes stand in for.
json services_file(const vb::e2e::PageServer& page, const fs::path& cert, const vb::testing::FakeCloudApi& cloud,
                   const vb::testing::FakeTranslators& translators, const vb::testing::FakeFxSources& fx) {
  const auto t = translators.services();
  const auto rates = fx.services();
  return {{"messaging_origin", page.origin()},
          {"messaging_tls_certificate", cert.string()},
          {"cloud_api_base", cloud.base_url()},
          {"http_extra_ca_file", t.http_extra_ca_file},
          {"google_web_origin", t.google_web_origin},
          {"google_web_api_key", t.google_web_api_key},
          {"google_api_origin", t.google_api_origin},
          {"google_chrome_origin", t.google_chrome_origin},
          {"bing_origin", t.bing_origin},
          {"yandex_origin", t.yandex_origin},
          {"volc_origin", t.volc_origin},
          {"deeplx_origin", t.deeplx_origin},
          {"deepl_origin", t.deepl_origin},
          {"deepl_free_origin", t.deepl_free_origin},
          {"baidu_portal_origin", t.baidu_portal_origin},
          {"baidu_translator_origin", t.baidu_translator_origin},
          {"baidu_token_id_prefix", t.baidu_token_id_prefix},
          {"baidu_token_id_suffix", t.baidu_token_id_suffix},
          {"baidu_token_platform", t.baidu_token_platform},
          {"baidu_token_version", t.baidu_token_version},
          {"baidu_token_cipher_constant", t.baidu_token_cipher_constant},
          {"baidu_token_iv", t.baidu_token_iv},
          {"baidu_token_number", t.baidu_token_number},
          {"fx_rates_origin", rates.fx_rates_origin},
          {"fx_cdn_root", rates.fx_cdn_root}};
}

// Rates against the US dollar, published for every base the pages ask for.
void publish_rates(vb::testing::FakeFxSources& fx) {
  const json usd = {{"USD", 1.0}, {"CNY", 7.1}, {"EUR", 0.92}, {"GBP", 0.79}, {"JPY", 151.0},
                    {"HKD", 7.8}, {"INR", 83.2}, {"BRL", 5.0},  {"RUB", 92.0}, {"JMD", 155.0}};
  for (const auto& [base, per_usd] : usd.items()) {
    json rates;
    for (const auto& [code, value] : usd.items()) rates[code] = value.get<double>() / per_usd.get<double>();
    fx.publish_primary(base, rates);
  }
}

pid_t child = -1;

void forward(int sig) {
  if (child > 0) ::kill(child, sig);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <program> <work folder> [program arguments...]\n", argv[0]);
    return 2;
  }
  const fs::path work = argv[2];
  std::error_code ec;
  fs::create_directories(work / "cert", ec);
  auto cert = vb::testing::write_certificate_files(vb::testing::make_test_certificate(), work / "cert");
  if (!cert) {
    std::fprintf(stderr, "vb_trial: %s\n", cert.error().message.c_str());
    return 1;
  }

  vb::e2e::PageServer page("127.0.0.1", &*cert);
  page.add_directory("/", VB_MESSAGING_PAGE_DIR);
  vb::testing::FakeCloudApi cloud;
  vb::testing::FakeTranslators translators;
  vb::testing::FakeFxSources fx;
  publish_rates(fx);
  const std::string password = demo_password();
  cloud.add_account(kDemoEmail, password);
  if (!page.running()) {
    std::fprintf(stderr, "vb_trial: the messaging page server did not start\n");
    return 1;
  }
  vb::testing::write_file(work / "services.json", services_file(page, cert->cert, cloud, translators, fx).dump(2));

  std::printf(
      "\nVellumbrook trial: every service is a loopback fake of this run.\n"
      "  Sign in with   %s\n"
      "  password       %s\n"
      "  cloud API      %s\n"
      "  messaging page %s\n\n",
      kDemoEmail, password.c_str(), cloud.base_url().c_str(), page.origin().c_str());
  std::fflush(stdout);

  std::vector<char*> args{argv[1]};
  for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::setenv("VELLUMBROOK_SERVICES", (work / "services.json").c_str(), 1);
    ::execv(args[0], args.data());
    std::perror("vb_trial: the program could not be started");
    ::_exit(127);
  }
  ::signal(SIGINT, forward);
  ::signal(SIGTERM, forward);
  ::signal(SIGHUP, forward);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The fakes stop as they go out of scope.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
