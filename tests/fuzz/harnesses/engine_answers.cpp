// The answers of the translation services, the chat-completion services and
// the AI commands' model output. The first byte picks the reader, the next
// two give the HTTP status where the reader takes one.
#include <cstdint>
#include <string>

#include "ai/ai_explain.h"
#include "ai/ai_suggest.h"
#include "fuzz_input.h"
#include "translate/baidu_engine.h"
#include "translate/engine_http.h"
#include "translate/google_engines.h"
#include "translate/llm_engines.h"
#include "translate/web_engines.h"

namespace {

vb::translate::Answer take_answer(std::string_view& text) {
  int status = 200;
  if (text.size() >= 2) {
    status = (static_cast<std::uint8_t>(text[0]) << 8 | static_cast<std::uint8_t>(text[1])) % 600;
    text.remove_prefix(2);
  }
  return {status, std::string(text)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace tr = vb::translate;
  auto text = vb::fuzz::as_text(data, size);
  switch (vb::fuzz::take_selector(text) % 11) {
    case 0: (void)tr::read_bing_answer(take_answer(text)); break;
    case 1: (void)tr::read_yandex_answer(take_answer(text)); break;
    case 2: (void)tr::read_volc_answer(take_answer(text)); break;
    case 3: (void)tr::read_deeplx_answer(take_answer(text)); break;
    case 4: (void)tr::read_deepl_answer(take_answer(text)); break;
    case 5: (void)tr::read_google_web_answer(take_answer(text)); break;
    case 6: (void)tr::parse_google_response(text); break;
    case 7: (void)tr::parse_baidu_event_stream(text); break;
    case 8: {
      // A chat-completion answer: the message content, then the translation
      // cleaned out of it.
      auto value = tr::parse_json(text);
      if (value) (void)tr::clean_llm_translation(tr::completion_content(*value));
      (void)tr::clean_llm_translation(text);
      break;
    }
    case 9: (void)vb::ai::parse_reply_suggestions(text); break;
    case 10: (void)vb::ai::clean_explanation(text); break;
  }
  return 0;
}
