// What the peer transport tells the layers above it about itself: a connection update (a peer's
// connection changed state on one path) and the transport's own two errors with their fixed
// user-facing sentences. Connection updates stay in this process; they have no wire form.
//
//   KivoConnectionUpdate update{KivoConnectionUpdate::Status::connected, "Ada's iPhone",
//                               KivoConnectionUpdate::Transport::local};
//   throw KivoTransportError::noRecipient();
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Support/json/enum.h"
#include "Support/uuid/uuid.h"

namespace kivo::transport {

struct KivoConnectionUpdate {
  SUPPORT_JSON_NESTED_STRING_ENUM(Status, (disconnected, "disconnected"), (connecting, "connecting"),
                                  (connected, "connected"));
  // `local` is the multipeer session, `remote` the sealed socket link.
  SUPPORT_JSON_NESTED_STRING_ENUM(Transport, (local, "local"), (remote, "remote"));

  Status status = Status::disconnected;
  std::string peerDisplayName;
  Transport transport = Transport::local;

  friend bool operator==(const KivoConnectionUpdate&, const KivoConnectionUpdate&) = default;
};

// The raw value of a case ("connected", "remote").
std::string_view rawValue(KivoConnectionUpdate::Status status);
std::string_view rawValue(KivoConnectionUpdate::Transport transport);
// The case of exactly that raw value; none for any other text, letter case included.
std::optional<KivoConnectionUpdate::Status> connectionStatus(std::string_view raw);
std::optional<KivoConnectionUpdate::Transport> connectionTransport(std::string_view raw);

class KivoTransportError : public std::exception {
 public:
  enum class Case { invalidIntentIdentity, noRecipient };

  // No connected peer would receive the message.
  static KivoTransportError noRecipient() { return KivoTransportError(Case::noRecipient, {}, {}); }
  // A reply carried another request's identifier than the one the caller expected.
  static KivoTransportError invalidIntentIdentity(support::Uuid expected, support::Uuid actual) {
    return KivoTransportError(Case::invalidIntentIdentity, expected, actual);
  }

  Case value() const noexcept { return case_; }
  // Set only for invalidIntentIdentity.
  const support::Uuid& expected() const noexcept { return expected_; }
  const support::Uuid& actual() const noexcept { return actual_; }

  // The user-facing sentence of the case; it never names the identifiers.
  std::string_view errorDescription() const noexcept;
  const char* what() const noexcept override;

  friend bool operator==(const KivoTransportError& a, const KivoTransportError& b) noexcept {
    if (a.case_ != b.case_) return false;
    return a.case_ == Case::noRecipient || (a.expected_ == b.expected_ && a.actual_ == b.actual_);
  }

 private:
  KivoTransportError(Case value, support::Uuid expected, support::Uuid actual)
      : case_(value), expected_(expected), actual_(actual) {}

  Case case_;
  support::Uuid expected_;
  support::Uuid actual_;
};

}  // namespace kivo::transport
