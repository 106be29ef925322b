#pragma once
// Errors are values: every fallible function across a module border answers
// Result<T>. An Error carries a coarse code (for callers that branch) and a
// message that is complete on its own (it is what a page or the log shows).

#include <expected>
#include <string>
#include <utility>

namespace vb {

enum class Errc {
  io,            // file system or OS call failed
  parse,         // malformed input (JSON, URL, arguments)
  invalid,       // well-formed but not acceptable
  not_found,     // named thing does not exist
  exists,        // named thing already exists
  unavailable,   // a platform service is missing (no bus, no daemon, no display)
  network,       // transport failure
  timeout,       // an operation ran out of time
  cancelled,     // ended by its owner before it completed (the program's end)
  denied,        // refused by a policy or a caller rule
  internal,      // a broken invariant or an exception caught at a border
};

struct Error {
  Errc code = Errc::internal;
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(Errc code, std::string message) {
  return std::unexpected(Error{code, std::move(message)});
}

[[nodiscard]] inline std::unexpected<Error> fail(Error e) {
  return std::unexpected(std::move(e));
}

}  // namespace vb
