/*
 * Builds the errors that decoding and encoding report, and renders them as text. The factory
 * functions fill in the kind, description and details, and the prepend functions then add
 * enclosing keys and indexes from the inside outwards. The path is turned into text when what()
 * runs, so prefixes added after construction still appear in the message.
 */
#include "Support/json/error.h"

namespace support::json {

std::string_view name(DecodingErrorKind kind) {
  switch (kind) {
    case DecodingErrorKind::keyNotFound: return "keyNotFound";
    case DecodingErrorKind::valueNotFound: return "valueNotFound";
    case DecodingErrorKind::typeMismatch: return "typeMismatch";
    case DecodingErrorKind::dataCorrupted: return "dataCorrupted";
  }
  return "dataCorrupted";
}

DecodingError::DecodingError(DecodingErrorKind kind, std::string debugDescription)
    : kind_(kind), debugDescription_(std::move(debugDescription)) {}

DecodingError DecodingError::keyNotFound(std::string_view key) {
  DecodingError e(DecodingErrorKind::keyNotFound, "No value associated with key \"" + std::string(key) + "\".");
  e.key_ = std::string(key);
  // The missing key is itself the innermost path step, so callers prepend only what encloses it.
  // valueNotFound and typeMismatch start with no step of their own.
  e.prependKey(key);
  return e;
}

DecodingError DecodingError::valueNotFound(std::string_view expectedType) {
  DecodingError e(DecodingErrorKind::valueNotFound,
                  "Expected " + std::string(expectedType) + " value but found null instead.");
  e.expectedType_ = std::string(expectedType);
  return e;
}

DecodingError DecodingError::typeMismatch(std::string_view expectedType, std::string_view found) {
  DecodingError e(DecodingErrorKind::typeMismatch,
                  "Expected to decode " + std::string(expectedType) + " but found " + std::string(found) + " instead.");
  e.expectedType_ = std::string(expectedType);
  e.found_ = std::string(found);
  return e;
}

DecodingError DecodingError::dataCorrupted(std::string debugDescription) {
  return DecodingError(DecodingErrorKind::dataCorrupted, std::move(debugDescription));
}

DecodingError DecodingError::unknownKey(std::string_view key) {
  DecodingError e = dataCorrupted("Unknown key \"" + std::string(key) + "\".");
  e.key_ = std::string(key);
  e.prependKey(key);
  return e;
}

std::string CodingPath::text() const {
  std::string path;
  // Steps are stored innermost first, so they are read backwards: name, 2, items gives
  // "items[2].name".
  for (auto it = reversed_.rbegin(); it != reversed_.rend(); ++it) {
    if (it->isIndex) {
      path += '[';
      path += std::to_string(it->index);
      path += ']';
    } else {
      if (!path.empty()) path += '.';
      path += it->key;
    }
  }
  return path;
}

// Each call rebuilds what_, so an earlier returned pointer may not outlast the next call. An
// exception escaping noexcept would terminate the program, so a failed allocation falls back to
// the description without kind or path.
const char* DecodingError::what() const noexcept {
  try {
    const std::string path = codingPath();
    what_ = std::string(name(kind_));
    if (!path.empty()) what_ += " at " + path;
    what_ += ": " + debugDescription_;
    return what_.c_str();
  } catch (...) {
    return debugDescription_.c_str();
  }
}

void DecodingError::prependKey(std::string_view key) {
  // Once the path is fixed, enclosing levels can no longer extend it.
  if (pathFixed_) return;
  path_.prependKey(key);
}

void DecodingError::prependIndex(std::size_t index) {
  if (pathFixed_) return;
  path_.prependIndex(index);
}

EncodingError EncodingError::invalidValueAt(std::string_view key, std::string message) {
  EncodingError error(std::move(message));
  error.prependKey(key);
  return error;
}

const char* EncodingError::what() const noexcept {
  try {
    const std::string path = codingPath();
    // With no path, the message stands alone, without the "invalidValue at" prefix.
    if (path.empty()) return message_.c_str();
    what_ = "invalidValue at " + path + ": " + message_;
    return what_.c_str();
  } catch (...) {
    return message_.c_str();
  }
}

}  // namespace support::json
