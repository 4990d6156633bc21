#include "Platform/fs/sys_error.h"

#include <cstring>

namespace platform::fs {

std::string SysError::message() const {
  char buffer[256] = {};
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  std::string result(call);
  result += ": ";
  result += text != nullptr ? text : "unknown error";
  return result;
}

}  // namespace platform::fs
