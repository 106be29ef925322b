// What another program hands over on a command line: route arguments,
// whatsapp:// deep links, and the single-instance hand-over message that
// carries them to the running instance.
#include <cstdint>
#include <string>
#include <vector>

#include "config/services.h"
#include "framework/single_instance.h"
#include "fuzz_input.h"
#include "windows/launch_routes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = vb::fuzz::as_text(data, size);
  switch (vb::fuzz::take_selector(text) % 3) {
    case 0: {
      // Arguments separated by NUL bytes, as argv holds them.
      std::vector<std::string> args;
      std::size_t start = 0;
      while (start <= text.size()) {
        const auto end = text.find('\0', start);
        args.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
      }
      (void)vb::windows::parse_route_argument(args);
      (void)vb::windows::find_deep_link_argument(args);
      break;
    }
    case 1: {
      static const vb::config::ServiceConfig services{};
      (void)vb::windows::deep_link_to_web_url(services, text);
      (void)vb::windows::phone_link_digits(text);
      break;
    }
    case 2: (void)vb::framework::decode_launch_request(text); break;
  }
  return 0;
}
