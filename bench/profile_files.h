#pragma once
// A profile's data files as they look after some use, for the benchmarks of
// the commands that read them: a settings file with API keys (in the
// credential store), AI prompts and a list of quick phrases, and an accounts
// file with six accounts, each with its browser profile, two of them behind
// a proxy (with a password in the credential store).

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "accounts/accounts_file.h"
#include "accounts/fingerprint.h"
#include "core/result.h"
#include "secrets/credential_store.h"
#include "settings/settings_file.h"

namespace vb::bench {

// The accounts' ids: "default", then "acct-1" to "acct-5". The proxies are on
// the last two, so a benchmark calling from one of the first four goes out
// directly.
inline Status write_realistic_profile(const std::filesystem::path& data_dir, secrets::CredentialStore& store) {
  std::filesystem::create_directories(data_dir);
  settings::Settings s;
  s.autostart = false;
  s.hotkey_enabled = false;
  s.ui_lang = "en";
  s.translate_engine = "bing";
  s.chat_history_engine = "bing";
  s.translate_target_lang = "de";
  s.translate_compose = true;
  s.deepl_api_key = "bench-deepl-key-0123456789abcdef:fx";
  s.chatgpt_api_key = "sk-bench-0123456789abcdef0123456789abcdef";
  s.openai_custom_api_url = "https://openai.example.test/v1";
  s.openai_custom_model = "bench-model";
  const std::string prompt(600, 'p');
  s.ai_system_prompt = prompt;
  s.ai_system_prompt_chatgpt = prompt;
  nlohmann::json phrases = nlohmann::json::array();
  for (int i = 0; i < 40; ++i)
    phrases.push_back({{"id", fmt::format("phrase-{}", i)},
                       {"title", fmt::format("Phrase {}", i)},
                       {"text", fmt::format("Thank you for your message, we will get back to you within {} hours.", i)}});
  s.quick_phrases_json = phrases.dump();
  s.update_snooze = {{"1.4.0", 1765000000}, {"1.5.0", 1766000000}};
  if (auto st = settings::write_settings_file(data_dir, store, s); !st) return st;

  accounts::AccountsFile file;
  file.accounts.clear();
  for (int i = 0; i < 6; ++i) {
    accounts::Account a;
    a.id = i == 0 ? "default" : fmt::format("acct-{}", i);
    a.name = fmt::format("Account {}", i);
    a.profile_name = fmt::format("Shop desk {}", i);
    a.order = static_cast<std::uint32_t>(i);
    a.store_uuid = accounts::store_uuid_from(static_cast<std::uint64_t>(i), 1765000000000000000ULL);
    a.seat_device_id = accounts::new_device_id();
    a.fingerprint = accounts::generate_fingerprint(a.id);
    if (i >= 4) a.proxy = accounts::ProxyEndpoint{accounts::ProxyScheme::socks5, "127.0.0.1", 9, "bench", "secret"};
    file.accounts.push_back(std::move(a));
  }
  file.next_seq = 6;
  return accounts::write_accounts_file(data_dir, store, file);
}

}  // namespace vb::bench
