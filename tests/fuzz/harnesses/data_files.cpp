// The program's data files, read strictly into their records: settings.json,
// accounts.json, app-lock.json, membership_auth.json and .window-state.json.
// The first byte picks the file.
#include <cstdint>

#include "accounts/accounts_file.h"
#include "applock/config.h"
#include "core/json_file.h"
#include "framework/window_state.h"
#include "fuzz_input.h"
#include "membership/session.h"
#include "settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = vb::fuzz::as_text(data, size);
  switch (vb::fuzz::take_selector(text) % 5) {
    case 0: (void)vb::json_file::read_record<vb::settings::Settings>(text); break;
    case 1: (void)vb::json_file::read_record<vb::accounts::AccountsFile>(text); break;
    case 2: (void)vb::applock::parse_app_lock_config(text); break;
    case 3: (void)vb::json_file::read_record<vb::membership::SessionFile>(text); break;
    case 4: (void)vb::framework::parse_window_states(text); break;
  }
  return 0;
}
