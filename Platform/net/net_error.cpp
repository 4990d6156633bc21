#include "Platform/net/net_error.h"

#include <string.h>

#include <system_error>

namespace platform::net {

std::string NetError::description() const { return std::system_category().message(code); }

const char* NetError::what() const noexcept {
  // The untranslated table entry: static, so it outlives every copy of the error.
  const char* sentence = ::strerrordesc_np(code);
  return sentence != nullptr ? sentence : "Unknown error";
}

}  // namespace platform::net
