// The one error of the authority ledger records, and the limits their checks enforce.
// An error carries only its payload (a schema version, a JSON key, a field path or a message);
// two errors are equal when their case and payload are equal. Limits count UTF-8 bytes.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace kivo {

namespace KivoAuthorityLedgerLimits {
inline constexpr std::int64_t maxIDLength = 256;
inline constexpr std::int64_t maxEventKindLength = 96;
inline constexpr std::int64_t maxTimestampLength = 64;
inline constexpr std::int64_t maxSafeRevision = 9007199254740991;  // 2^53 - 1
}  // namespace KivoAuthorityLedgerLimits

class KivoAuthorityLedgerValidationError : public std::exception {
 public:
  enum class Case : std::uint8_t { unsupportedSchemaVersion, unknownKey, invalidField, invalidResult };

  static KivoAuthorityLedgerValidationError unsupportedSchemaVersion(std::int64_t version);
  static KivoAuthorityLedgerValidationError unknownKey(std::string_view key);
  static KivoAuthorityLedgerValidationError invalidField(std::string_view path);
  static KivoAuthorityLedgerValidationError invalidResult(std::string_view message);

  Case errorCase() const { return case_; }
  // The version of unsupportedSchemaVersion; 0 otherwise.
  std::int64_t version() const { return version_; }
  // The key, field path or message of the other cases; empty for unsupportedSchemaVersion.
  const std::string& payload() const { return text_; }
  // The case and payload, e.g. `invalidField("scope.id")`, for logs and test output.
  const char* what() const noexcept override { return description_.c_str(); }

  friend bool operator==(const KivoAuthorityLedgerValidationError& a, const KivoAuthorityLedgerValidationError& b) {
    return a.case_ == b.case_ && a.version_ == b.version_ && a.text_ == b.text_;
  }

 private:
  KivoAuthorityLedgerValidationError(Case c, std::int64_t version, std::string_view text);

  Case case_;
  std::int64_t version_;
  std::string text_;
  std::string description_;
};

}  // namespace kivo
