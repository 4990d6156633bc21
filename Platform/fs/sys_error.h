// Failures of file-system calls: the name of the call that failed and the errno it left,
// plus Result<T>/Status, the return types of every call in platform::fs. Callers map the
// errno onto their own error types, so it is kept exactly as the kernel reported it.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Support/result/basic_result.h"

namespace platform::fs {

struct SysError {
  std::string_view call;  // a string literal naming the system call ("openat", "fsync", ...)
  int code = 0;           // errno value

  // "openat: No such file or directory"; never contains a path or file content.
  std::string message() const;

  friend bool operator==(const SysError&, const SysError&) = default;
};

// The error of `call` from the current errno.
inline SysError lastError(std::string_view call) noexcept { return SysError{call, errno}; }

// A value or the SysError that prevented it.
template <class T>
class [[nodiscard]] Result : public support::BasicResult<T, SysError> {
 public:
  using support::BasicResult<T, SysError>::BasicResult;
  const SysError& error() const { return this->failure(); }
};

// Success, or the SysError of the call that failed.
class [[nodiscard]] Status : public support::BasicStatus<SysError> {
 public:
  using support::BasicStatus<SysError>::BasicStatus;
  static Status success() { return Status(); }
  const SysError& error() const { return failure(); }
};

}  // namespace platform::fs
