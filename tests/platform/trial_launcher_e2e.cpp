// The launcher of scripts/try.sh, with a stand-in for the program: it prints
// the demo account, hands the program a services file that the program
// accepts and that names only loopback servers, passes the arguments on,
// and ends with the program's status once the program ends.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "config/services.h"
#include "fakes/temp_env.h"

namespace vb::e2e {
namespace {

using json = nlohmann::json;

// Runs |argv| with stdout to |out|; its exit status.
int run(const std::vector<std::string>& argv, const std::filesystem::path& out) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (std::freopen(out.c_str(), "w", stdout) == nullptr) ::_exit(126);
    std::vector<char*> raw;
    for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TrialLauncher, StartsTheProgramAgainstLoopbackFakesOnlyAndEndsWithIt) {
  testing::TempDir dir;
  // The stand-in keeps what it was given; the files the services name live
  // only as long as the fakes, so it copies them too.
  const auto program = dir / "program";
  testing::write_file(program,
                      "#!/bin/sh\n"
                      "out=$(dirname \"$0\")\n"
                      "cp \"$VELLUMBROOK_SERVICES\" \"$out/seen.json\"\n"
                      "for f in $(grep -o '\"/[^\"]*\"' \"$VELLUMBROOK_SERVICES\" | tr -d '\"'); do\n"
                      "  cp \"$f\" \"$out/copy-$(echo \"$f\" | md5sum | cut -c1-12)\"\n"
                      "  echo \"$f $out/copy-$(echo \"$f\" | md5sum | cut -c1-12)\" >>\"$out/copies\"\n"
                      "done\n"
                      "echo \"$*\" >\"$out/args\"\n"
                      "exit 7\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  const auto out = dir / "out.txt";
  ASSERT_EQ(run({VB_TRIAL, program.string(), (dir / "work").string(), "--settings", "two words"}, out), 7);
  const std::string printed = testing::read_file(out);
  EXPECT_NE(printed.find("demo@vellumbrook.test"), std::string::npos) << printed;
  EXPECT_NE(printed.find("password"), std::string::npos) << printed;
  EXPECT_EQ(testing::read_file(dir / "args"), "--settings two words\n");

  auto services = json::parse(testing::read_file(dir / "seen.json"), nullptr, false);
  ASSERT_TRUE(services.is_object());
  for (const auto& [key, value] : services.items()) {
    if (!key.ends_with("_origin") && key != "cloud_api_base" && key != "fx_cdn_root") continue;
    const auto text = value.get<std::string>();
    EXPECT_TRUE(text.starts_with("https://127.0.0.1:") || text.starts_with("http://127.0.0.1:")) << key << " " << text;
  }
  for (const char* key : {"messaging_origin", "cloud_api_base", "google_web_origin", "bing_origin", "fx_rates_origin"})
    EXPECT_TRUE(services.contains(key)) << key;

  // The program accepts the file (with the copies of the files it names).
  std::string copies = testing::read_file(dir / "copies");
  std::string rewritten = services.dump();
  for (std::size_t at = 0; at < copies.size();) {
    const auto end = copies.find('\n', at);
    const std::string line = copies.substr(at, end - at);
    at = end == std::string::npos ? copies.size() : end + 1;
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string from = "\"" + line.substr(0, space) + "\"";
    for (auto p = rewritten.find(from); p != std::string::npos; p = rewritten.find(from))
      rewritten.replace(p, from.size(), "\"" + line.substr(space + 1) + "\"");
  }
  testing::write_file(dir / "accepted.json", rewritten);
  testing::ScopedEnv env(config::kServicesEnv, (dir / "accepted.json").string());
  auto loaded = config::load_service_config_from_env();
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->cloud_api_base, services["cloud_api_base"].get<std::string>());
}

}  // namespace
}  // namespace vb::e2e
