// Errors of the JSON codec, shaped like the platform coder's: four kinds of decoding failure,
// each with the coding path of the value that failed and a debug description; one encoding failure
// (a value with no written form), with the coding path of that value where it is known.
// Coding paths are written with "." between keys and "[n]" for array positions: `steps[2].kind`.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace support::json {

enum class DecodingErrorKind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

std::string_view name(DecodingErrorKind kind);

// The keys and positions from the document's top to a value, gathered innermost first as an
// error travels outward.
class CodingPath {
 public:
  void prependKey(std::string_view key) { reversed_.push_back(Component{std::string(key), 0, false}); }
  void prependIndex(std::size_t index) { reversed_.push_back(Component{{}, index, true}); }
  // "authorizationProof.nonce", "steps[2].kind"; empty at the top.
  std::string text() const;

 private:
  struct Component {
    std::string key;
    std::size_t index = 0;
    bool isIndex = false;
  };
  std::vector<Component> reversed_;
};

class DecodingError : public std::exception {
 public:
  DecodingError(DecodingErrorKind kind, std::string debugDescription);

  // Missing key; the key is the last component of the path.
  static DecodingError keyNotFound(std::string_view key);
  // JSON null where a value of `expectedType` was required.
  static DecodingError valueNotFound(std::string_view expectedType);
  // A value of another JSON type; `found` is e.g. "a string", "a number".
  static DecodingError typeMismatch(std::string_view expectedType, std::string_view found);
  static DecodingError dataCorrupted(std::string debugDescription);
  // A key the record does not know, where the record refuses such keys: dataCorrupted at the key.
  static DecodingError unknownKey(std::string_view key);

  DecodingErrorKind kind() const { return kind_; }
  const std::string& debugDescription() const { return debugDescription_; }
  // The path as text, e.g. "authorizationProof.nonce" or "steps[2].kind"; empty at the top.
  std::string codingPath() const { return path_.text(); }
  // For keyNotFound, the missing key; for unknownKey, the key that is not known; otherwise empty.
  const std::string& key() const { return key_; }
  bool isUnknownKey() const { return kind_ == DecodingErrorKind::dataCorrupted && !key_.empty(); }
  // What typeMismatch and valueNotFound expected, in the decoder's type names ("Int", "String",
  // "Dictionary<String, Any>"), and what typeMismatch found instead ("a string"); empty when the
  // error was made without them.
  const std::string& expectedType() const { return expectedType_; }
  const std::string& found() const { return found_; }
  // "<kind> at <path>: <debug description>" (without " at <path>" when the path is empty).
  const char* what() const noexcept override;

  // Codec internals add the enclosing keys and positions as the error travels outward.
  void prependKey(std::string_view key);
  void prependIndex(std::size_t index);
  // An error whose path is fixed where it was made (e.g. a wrapped validation failure that must
  // keep an empty path) ignores later prepends.
  DecodingError& withFixedPath() {
    pathFixed_ = true;
    return *this;
  }

 private:
  DecodingErrorKind kind_;
  std::string debugDescription_;
  std::string key_;
  std::string expectedType_;
  std::string found_;
  CodingPath path_;
  bool pathFixed_ = false;
  mutable std::string what_;
};

class EncodingError : public std::exception {
 public:
  explicit EncodingError(std::string message) : message_(std::move(message)) {}
  // A value refused where the record writing it knows the key, before anything of it is written.
  static EncodingError invalidValueAt(std::string_view key, std::string message);

  const std::string& message() const { return message_; }
  // The path of the refused value, e.g. "artifacts[0].media.createdAt"; empty when the value
  // was refused where no key was known.
  std::string codingPath() const { return path_.text(); }
  // The message, after "invalidValue at <path>: " when the path is known.
  const char* what() const noexcept override;

  // Codec internals add the enclosing keys and positions as the error travels outward.
  void prependKey(std::string_view key) { path_.prependKey(key); }
  void prependIndex(std::size_t index) { path_.prependIndex(index); }

 private:
  std::string message_;
  CodingPath path_;
  mutable std::string what_;
};

}  // namespace support::json
