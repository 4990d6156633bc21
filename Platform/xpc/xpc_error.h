// Why an inter-process call failed at the transport: one enumeration with a stable snake_case
// code and one sentence per case, plus Result<T>, the return type of every fallible call in
// platform::xpc. Failures of the service's own work never appear here: they travel inside
// replies (a message text), as the calls' reply convention says.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace platform::xpc {

enum class XPCError {
    connectionInvalid,    // refused by the service, closed, or broken
    serviceUnavailable,   // nothing listens and the service could not be started
    endpointUnsafe,       // the runtime directory is not private to this user
    replyDropped,         // the service let go of a call without answering it
    methodUnknown,        // the exported interface has no such method
    argumentsInvalid,     // a payload where none is taken, or none where one is required
    messageTooLarge,      // a frame above the transport's cap
    protocolViolation,    // bytes that are not a frame of this protocol
    timedOut,             // no reply within the caller's time limit
    activationInvalid,    // LISTEN_FDS/LISTEN_PID do not describe one listening socket for us
};

std::string_view errorCode(XPCError error);
std::string_view errorMessage(XPCError error);

struct Failure {
    XPCError error = XPCError::connectionInvalid;
    std::string detail;  // may be empty; never holds payload bytes

    std::string describe() const;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}          // NOLINT: implicit by design
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT
    Result(XPCError error) : state_(std::in_place_index<1>, Failure{error, {}}) {}   // NOLINT

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    const Failure& failure() const { return std::get<1>(state_); }
    XPCError error() const { return failure().error; }

private:
    std::variant<T, Failure> state_;
};

class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Failure failure) : failure_(std::move(failure)) {}       // NOLINT: implicit by design
    Status(XPCError error) : failure_(Failure{error, {}}) {}        // NOLINT: implicit by design
    bool ok() const noexcept { return !failure_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    const Failure& failure() const { return *failure_; }
    XPCError error() const { return failure_->error; }

private:
    std::optional<Failure> failure_;
};

}  // namespace platform::xpc
