// Failures of the TCP layer: an errno value and the sentence the platform gives it.
#pragma once

#include <string>

namespace platform::net {

struct NetError {
  int code = 0;  // errno value (ECONNREFUSED, ECANCELED, ...)

  // The localized description: "Connection refused", "Address already in use", ...
  std::string description() const;

  friend bool operator==(const NetError&, const NetError&) = default;
};

}  // namespace platform::net
