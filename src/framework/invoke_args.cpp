#include "framework/invoke_args.h"

#include <fmt/format.h>

namespace vb::framework {

Result<nlohmann::json> parse_invoke_args(std::string_view text) {
  if (text.size() > kMaxInvokeArgsBytes)
    return fail(Errc::parse, fmt::format("arguments exceed {} bytes", kMaxInvokeArgsBytes));
  bool too_deep = false;
  const nlohmann::json::parser_callback_t limit_depth = [&too_deep](int depth, nlohmann::json::parse_event_t,
                                                                    nlohmann::json&) {
    if (depth > kMaxInvokeArgsDepth) too_deep = true;
    return !too_deep;
  };
  nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), limit_depth, false);
  if (too_deep) return fail(Errc::parse, fmt::format("arguments nest deeper than {}", kMaxInvokeArgsDepth));
  if (value.is_discarded()) return fail(Errc::parse, "arguments are not valid JSON");
  if (!value.is_object()) return fail(Errc::parse, "arguments must be a JSON object");
  return value;
}

}  // namespace vb::framework
