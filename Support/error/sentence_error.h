// An error of one case, `invalid`, whose complete user-facing sentence is also its description.
// Each user names its own error type with its own tag, so that the types stay apart where they
// are caught while the class is written once.
//
//   using WorkerError = support::SentenceError<struct WorkerErrorTag>;
//   throw WorkerError::invalid("The worker cannot be reused.");
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace support {

template <class Tag>
class SentenceError : public std::exception {
 public:
  static SentenceError invalid(std::string sentence) { return SentenceError(std::move(sentence)); }

  // The sentence exactly as raised.
  const std::string& description() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const SentenceError& a, const SentenceError& b) noexcept {
    return a.description_ == b.description_;
  }

 private:
  explicit SentenceError(std::string description) : description_(std::move(description)) {}
  std::string description_;
};

}  // namespace support
