#include "HostApp/cli/decoding_failure.h"

#include "HostApp/cli/command.h"
#include "Support/json/error.h"

namespace korvane {

std::string decodingFailure(std::string_view document, const std::exception& error) {
  std::string text(document);
  const auto* decoding = dynamic_cast<const support::json::DecodingError*>(&error);
  if (decoding == nullptr) return text + " cannot be read: " + error.what();
  const std::string path = decoding->codingPath();
  const std::string at = inQuotes(path);
  switch (decoding->kind()) {
    case support::json::DecodingErrorKind::keyNotFound: text += " lacks the required key " + at; break;
    case support::json::DecodingErrorKind::valueNotFound:
      text += " has null at " + at + ", where a value is required";
      break;
    case support::json::DecodingErrorKind::typeMismatch: text += " has a value of the wrong type at " + at; break;
    case support::json::DecodingErrorKind::dataCorrupted:
      text += path.empty() ? std::string(" is malformed") : " has a malformed value at " + at;
      break;
  }
  return text + " (" + error.what() + ")";
}

}  // namespace korvane
