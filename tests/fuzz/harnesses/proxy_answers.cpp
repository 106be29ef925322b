// Proxy URLs (from the environment and the desktop's settings) and the
// answers of the exit-IP services.
#include <cstdint>

#include "accounts/exit_ip.h"
#include "accounts/proxy.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = vb::fuzz::as_text(data, size);
  if (vb::fuzz::take_selector(text) % 2 == 0) {
    (void)vb::accounts::parse_proxy_url(text);
  } else {
    (void)vb::accounts::parse_ip_info(text);
  }
  return 0;
}
