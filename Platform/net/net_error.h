// Failures of the TCP layer: an errno value and the sentence the platform gives it. Thrown as it
// is by callers above (the owned-host read client passes it on), so it is a std::exception whose
// what() is that sentence.
#pragma once

#include <exception>
#include <string>

namespace platform::net {

struct NetError : std::exception {
  NetError() = default;
  explicit NetError(int code) noexcept : code(code) {}

  int code = 0;  // errno value (ECONNREFUSED, ECANCELED, ...)

  // The localized description: "Connection refused", "Address already in use", ...
  std::string description() const;
  // The same sentence in the C locale, "Unknown error" for a value the platform does not name.
  const char* what() const noexcept override;

  friend bool operator==(const NetError& a, const NetError& b) noexcept { return a.code == b.code; }
};

}  // namespace platform::net
