// The failures the remote-host preflights throw. An error carries no sentence for the user (the
// host application words it); the one fixed text that travels in it is the missing-tools text.
// Equal when the case and the carried text are equal.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace kivo {

class SSHPreflightError : public std::exception {
 public:
  enum class Code {
    missingTools,   // carries a text
    installFailed,  // carries the remote command's standard error
    invalidTerminfoName,
    invalidModelEndpoint,
    missingModelEndpoint,
    commandNotAllowed,
    authMissing,
  };

  static SSHPreflightError missingTools(std::string text) { return {Code::missingTools, std::move(text)}; }
  static SSHPreflightError installFailed(std::string text) { return {Code::installFailed, std::move(text)}; }
  static SSHPreflightError invalidTerminfoName() { return {Code::invalidTerminfoName, {}}; }
  static SSHPreflightError invalidModelEndpoint() { return {Code::invalidModelEndpoint, {}}; }
  static SSHPreflightError missingModelEndpoint() { return {Code::missingModelEndpoint, {}}; }
  static SSHPreflightError commandNotAllowed() { return {Code::commandNotAllowed, {}}; }
  static SSHPreflightError authMissing() { return {Code::authMissing, {}}; }

  Code code() const { return code_; }
  // The carried text of missingTools and installFailed; empty for the other cases.
  const std::string& text() const { return text_; }
  // The case name, then ": " and the carried text for the two cases that carry one (for logs).
  const char* what() const noexcept override { return what_.c_str(); }

  friend bool operator==(const SSHPreflightError& a, const SSHPreflightError& b) {
    return a.code_ == b.code_ && a.text_ == b.text_;
  }

 private:
  SSHPreflightError(Code code, std::string text);

  Code code_;
  std::string text_;
  std::string what_;
};

std::string_view name(SSHPreflightError::Code code);

}  // namespace kivo
