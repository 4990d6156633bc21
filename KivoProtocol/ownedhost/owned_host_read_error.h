// The one error the owned-host read client raises for what it decides itself: nine cases, each
// with the fixed sentence shown to the user. Platform, JSON and cryptography errors are not
// cases of it; the client passes those on as they are.
//
//   throw KivoOwnedHostReadError(KivoOwnedHostReadError::untrustedHost);
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string_view>

namespace kivo {

class KivoOwnedHostReadError : public std::exception {
 public:
  // The order is the case index, 0 to 8.
  enum Case : std::uint8_t {
    invalidProfile,
    invalidMessage,
    untrustedHost,
    unavailable,
    deadline,
    busy,
    cancelled,
    unsupportedPhysicalDevice,
    identityUnavailable,
  };

  static constexpr std::size_t caseCount = 9;

  KivoOwnedHostReadError(Case value) noexcept : case_(value) {}  // implicit: a case is the error

  Case value() const noexcept { return case_; }
  // The case's user text, verbatim.
  std::string_view errorDescription() const noexcept;
  const char* what() const noexcept override;

  friend bool operator==(const KivoOwnedHostReadError& a, const KivoOwnedHostReadError& b) noexcept {
    return a.case_ == b.case_;
  }

 private:
  Case case_;
};

}  // namespace kivo

template <>
struct std::hash<kivo::KivoOwnedHostReadError> {
  std::size_t operator()(const kivo::KivoOwnedHostReadError& error) const noexcept {
    return std::hash<std::uint8_t>{}(static_cast<std::uint8_t>(error.value()));
  }
};
