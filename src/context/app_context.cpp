#include "context/app_context.h"

#include <algorithm>
#include <cmath>

#include <stdexcept>

#include "platform/page_api.h"

namespace vb::context {
namespace {

// The default window icon: the brand's green disc with a light ring, drawn
// at build time so the program carries no separate image for it.
std::vector<std::uint8_t> draw_default_icon() {
  constexpr int kSize = 32;
  std::vector<std::uint8_t> rgba(kSize * kSize * 4, 0);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const double dx = x + 0.5 - kSize / 2.0, dy = y + 0.5 - kSize / 2.0;
      const double d = std::sqrt(dx * dx + dy * dy);
      const double alpha = std::clamp(15.5 - d, 0.0, 1.0);
      const bool ring = d > 9.0 && d < 11.5;
      auto* px = &rgba[static_cast<std::size_t>((y * kSize + x) * 4)];
      px[0] = ring ? 0xed : 0x12;
      px[1] = ring ? 0xf4 : 0x8c;
      px[2] = ring ? 0xf1 : 0x7e;
      px[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  }
  return rgba;
}

}  // namespace

std::shared_ptr<const AppContext> build_app_context(const config::ServiceConfig& services) {
  auto ctx = std::make_shared<AppContext>();
  ctx->identity.default_window_icon = draw_default_icon();
  ctx->policy = build_policy(config::messaging_host(services));
  auto api = platform::page_api_script();
  if (!api) throw std::runtime_error(api.error().message);
  ctx->page_api_script = std::move(*api);
  return ctx;
}

std::string display_title(const Identity& identity) {
  return identity.product_name + " v" + identity.version;
}

}  // namespace vb::context
