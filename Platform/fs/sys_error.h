// Failures of file-system calls: the name of the call that failed and the errno it left,
// plus Result<T>/Status, the return types of every call in platform::fs. Callers map the
// errno onto their own error types, so it is kept exactly as the kernel reported it.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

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
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(SysError error) : state_(std::in_place_index<1>, error) {}      // NOLINT: implicit by design

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const SysError& error() const { return std::get<1>(state_); }

private:
    std::variant<T, SysError> state_;
};

// Success, or the SysError of the call that failed.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(SysError error) : error_(error) {}  // NOLINT: implicit by design

    static Status success() { return Status(); }

    bool ok() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    const SysError& error() const { return *error_; }

private:
    std::optional<SysError> error_;
};

}  // namespace platform::fs
