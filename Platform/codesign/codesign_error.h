// Why a code-signing operation failed: one enumeration with a stable snake_case code and one
// sentence per case, plus Result<T>, the return type of every fallible call in
// platform::codesign. A failure may carry a detail (a position in a requirement text, a file
// name inside a bundle) for tools and tests; callers that decide trust look only at the case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace platform::codesign {

enum class CodeSignError {
    codeNotFound,
    bundleMalformed,
    codeUnsigned,
    signatureMalformed,
    signatureInvalid,
    anchorUntrusted,
    sealBroken,
    requirementInvalid,
    requirementUnsatisfied,
    guestNotFound,
    guestMismatch,
    guestChanged,
    anchorsUnavailable,
    signingFailed,
};

// "signature_invalid" and the like; stable across releases.
std::string_view errorCode(CodeSignError error);
// One user-facing sentence per case; never names a path, key or secret.
std::string_view errorMessage(CodeSignError error);

struct Failure {
    CodeSignError error = CodeSignError::signatureInvalid;
    std::string detail;  // may be empty; never holds key material

    // The sentence, followed by " (" detail ")" when there is a detail.
    std::string describe() const;
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT
    Result(CodeSignError error) : state_(std::in_place_index<1>, Failure{error, {}}) {}  // NOLINT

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
    CodeSignError error() const { return failure().error; }

private:
    std::variant<T, Failure> state_;
};

// Success, or the failure that prevented it.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Failure failure) : failure_(std::move(failure)) {}  // NOLINT: implicit by design
    Status(CodeSignError error) : failure_(Failure{error, {}}) {}  // NOLINT: implicit by design

    bool ok() const noexcept { return !failure_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    const Failure& failure() const { return *failure_; }
    CodeSignError error() const { return failure_->error; }

private:
    std::optional<Failure> failure_;
};

}  // namespace platform::codesign
