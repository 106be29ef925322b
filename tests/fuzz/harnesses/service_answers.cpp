// The cloud API's answers (errors, the inline switch's placement rule, the
// phrase and to-do sync) and the exchange-rate sources' answers, read as the
// program reads a response that arrived whole.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "fx/fx_rates.h"
#include "http/http_client.h"
#include "membership/cloud_api.h"
#include "membership/inline_button.h"
#include "membership/sync_relay.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = vb::fuzz::as_text(data, size);
  const auto selector = vb::fuzz::take_selector(text);
  vb::http::Response response;
  response.status = 200 + (selector >> 2) % 400;
  response.body = std::string(text);
  if (selector % 4 == 0) {
    if (auto answer = vb::membership::read_json_body(response))
      (void)vb::membership::http_error_message(answer->status, answer->body);
  } else if (selector % 4 == 2) {
    if (auto answer = vb::membership::read_json_body(response)) {
      (void)vb::membership::inline_button_answer(answer->status, answer->body);
      (void)vb::membership::classify_sync_answer(answer->status, answer->body,
                                                 [](const nlohmann::json& b) { return b; });
    }
  } else {
    response.status = 200;
    if (auto answer = vb::fx::parse_fx_answer(response)) {
      (void)vb::fx::primary_rates(*answer, "USD");
      (void)vb::fx::package_rates(*answer, "EUR", "eur");
    }
  }
  return 0;
}
