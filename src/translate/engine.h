#pragma once
// What every translation engine answers: the translated text, or the error
// text that reaches the page as it is (the pages branch on these texts).

#include <expected>
#include <string>

namespace vb::translate {

using EngineResult = std::expected<std::string, std::string>;

}  // namespace vb::translate
