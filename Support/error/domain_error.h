// Errors that reach an application as a domain, an integer code and one user-facing sentence,
// the shape the peer transport and the stores beside it report. Value type: copyable,
// comparable, and throwable (what() is the sentence).
//
//   throw support::DomainError("KivoTransport", 40, "Remote peer is not connected");
#pragma once

#include <exception>
#include <string>

namespace support {

class DomainError : public std::exception {
 public:
  DomainError(std::string domain, long code, std::string sentence)
      : domain_(std::move(domain)), code_(code), sentence_(std::move(sentence)) {}

  // An error that carries no sentence of its own reads as the platform's generic one:
  // "The operation couldn't be completed. (<domain> error <code>.)".
  static DomainError withoutDescription(std::string domain, long code);

  const std::string& domain() const noexcept { return domain_; }
  long code() const noexcept { return code_; }
  // The localized description shown to users.
  const std::string& sentence() const noexcept { return sentence_; }
  const char* what() const noexcept override { return sentence_.c_str(); }

  friend bool operator==(const DomainError& a, const DomainError& b) {
    return a.code_ == b.code_ && a.domain_ == b.domain_ && a.sentence_ == b.sentence_;
  }

 private:
  std::string domain_;
  long code_;
  std::string sentence_;
};

}  // namespace support
