// The two typed commands that turn a receipt into a saved routine ("kivo receipt routine-preview
// <id>" and "kivo receipt routine-save <id> <fingerprint>") with their strict parser, and the
// preview record that pairs a proposed routine with its fingerprint. The command safety policy
// counts such a command as bounded exactly when parse() accepts it, so parse() accepts only
// identifiers that cannot be read as a path step or an option.
#pragma once

#include <boost/describe/class.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "KivoProtocol/receipts/routines.h"
#include "Support/json/declare.h"
#include "Support/json/text_equality.h"

namespace kivo {

// No JSON form. Equality is exact: the case and its texts byte for byte.
class KivoReceiptRoutineCommand {
 public:
  static constexpr std::size_t maxReceiptIDBytes = 128;
  static constexpr std::size_t fingerprintBytes = 64;

  struct Preview {
    std::string receiptID;
    friend bool operator==(const Preview&, const Preview&) = default;
  };
  struct Save {
    std::string receiptID;
    std::string fingerprint;  // 64 hexadecimal digits, lower case when parsed
    friend bool operator==(const Save&, const Save&) = default;
  };

  static KivoReceiptRoutineCommand preview(std::string receiptID) {
    return KivoReceiptRoutineCommand(Preview{std::move(receiptID)});
  }
  static KivoReceiptRoutineCommand save(std::string receiptID, std::string fingerprint) {
    return KivoReceiptRoutineCommand(Save{std::move(receiptID), std::move(fingerprint)});
  }

  // Words split at Unicode white space; one leading "kivo" dropped; then "receipt", the verb,
  // the receipt identifier and, for a save, the fingerprint. Word tests are exact. The identifier
  // is 1 to 128 bytes of ASCII letters, digits, "-", "_" and ".", never ".", never holding "..",
  // and never starting with "-". Any refusal gives nothing.
  static std::optional<KivoReceiptRoutineCommand> parse(std::string_view text);

  // The canonical text; parse(command()) gives back every value parse() returned.
  std::string command() const;

  const std::variant<Preview, Save>& value() const { return value_; }
  bool isPreview() const { return std::holds_alternative<Preview>(value_); }
  const std::string& receiptID() const {
    return isPreview() ? std::get<Preview>(value_).receiptID : std::get<Save>(value_).receiptID;
  }

  friend bool operator==(const KivoReceiptRoutineCommand&, const KivoReceiptRoutineCommand&) = default;

 private:
  explicit KivoReceiptRoutineCommand(std::variant<Preview, Save> value) : value_(std::move(value)) {}
  std::variant<Preview, Save> value_;
};

// The fingerprint's form is not checked here: matching a save against its preview is the host's.
struct KivoReceiptRoutinePreview {
  KivoRoutineDefinition definition;
  std::string fingerprint;

  friend bool operator==(const KivoReceiptRoutinePreview& a, const KivoReceiptRoutinePreview& b) {
    return support::json::canonicalEqual(a, b);
  }
};
BOOST_DESCRIBE_STRUCT(KivoReceiptRoutinePreview, (), (definition, fingerprint))
SUPPORT_JSON_DECLARE(KivoReceiptRoutinePreview);

}  // namespace kivo
