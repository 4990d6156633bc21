#include "Platform/net/net_error.h"

#include <system_error>

namespace platform::net {

std::string NetError::description() const { return std::system_category().message(code); }

}  // namespace platform::net
