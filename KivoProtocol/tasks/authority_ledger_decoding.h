// The strict reading of the authority ledger's JSON objects, shared by the ledger records and the
// append result (include only from their .cpp files: it pulls in the codec). Decoding errors of
// the codec carry the failing key's path; ledger validation errors pass through unchanged.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "KivoProtocol/tasks/authority_ledger_error.h"
#include "Support/json/codec.h"
#include "Support/json/key_case.h"

namespace kivo::ledger_detail {

class StrictObject {
 public:
  // Opens `node` as an object (type mismatch otherwise) and refuses, with unknownKey, the first
  // key in document order that is not one of `keys`, whatever its value. Nothing is read before.
  StrictObject(const support::json::Node& node, std::initializer_list<std::string_view> keys) : node_(node) {
    if (node.type() != support::json::NodeType::object) {
      support::json::throwUnexpected(node, "Dictionary<String, Any>");
    }
    const bool snake = node.settings().keys == support::json::KeyForm::snakeCase;
    std::string scratch;
    node.forEachMember([&](std::string_view key, const support::json::Node&) {
      const std::string_view name =
          snake && key.find('_') != std::string_view::npos ? support::json::fromSnakeCase(key, scratch) : key;
      for (std::string_view known : keys) {
        if (known == name) return;
      }
      throw KivoAuthorityLedgerValidationError::unknownKey(key);
    });
  }

  std::optional<support::json::Node> member(std::string_view key) const {
    return support::json::findMember(node_, key);
  }

  // A required field: a missing key is keyNotFound, a null valueNotFound of `typeName`.
  template <class T>
  void required(std::string_view key, T& out, std::string_view typeName) const {
    const std::optional<support::json::Node> value = member(key);
    if (!value) throw support::json::DecodingError::keyNotFound(key);
    read(key, *value, out, typeName);
  }

  // A field whose missing key leaves `out` as it is (its default, or absent for an optional);
  // a present null is still valueNotFound.
  template <class T>
  void defaulted(std::string_view key, T& out, std::string_view typeName) const {
    const std::optional<support::json::Node> value = member(key);
    if (value) read(key, *value, out, typeName);
  }

  template <class T>
  static void read(std::string_view key, const support::json::Node& value, T& out, std::string_view typeName) {
    try {
      if (value.isNull()) throw support::json::DecodingError::valueNotFound(typeName);
      support::json::decodeValue(value, out);
    } catch (support::json::DecodingError& error) {
      error.prependKey(key);
      throw;
    }
  }

 private:
  const support::json::Node& node_;
};

// Reads the `schemaVersion` field (1 when missing) and refuses any other version at once.
inline void readSchemaVersion(const StrictObject& object, std::int64_t& version) {
  object.defaulted("schemaVersion", version, "Int");
  if (version != 1) throw KivoAuthorityLedgerValidationError::unsupportedSchemaVersion(version);
}

}  // namespace kivo::ledger_detail
