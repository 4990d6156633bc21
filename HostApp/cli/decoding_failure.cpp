/*
 * Turns an exception thrown while decoding into one sentence that starts with the caller's name
 * for the document. decodingFailure picks the wording by the error's kind, and the helpers above
 * it supply the parts: type names in JSON terms, the enclosing path of a key, and the place of a
 * syntax error. The text is searched for a syntax problem only when the error is about corrupt
 * data and carries no path.
 */
#include "HostApp/cli/decoding_failure.h"

#include <optional>

#include "HostApp/cli/command.h"
#include "Support/json/error.h"
#include "Support/json/syntax_problem.h"

namespace korvane {
namespace {

namespace json = support::json;

// The decoder's type names in the words of a JSON document.
std::string expectedInWords(std::string_view type) {
  if (type == "String") return "a string";
  if (type == "Bool") return "true or false";
  if (type == "Double" || type == "Float") return "a number";
  // Whole names are compared here, while the container types below match by prefix because their
  // element type follows the "<". A name that matches nothing is shown as it is: "UUID" gives "a
  // value of type UUID".
  for (const std::string_view whole :
       {"Int", "Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32", "UInt64"}) {
    if (type == whole) return "a whole number";
  }
  if (type.starts_with("Dictionary<")) return "an object";
  if (type.starts_with("Array<")) return "an array";
  return "a value of type " + std::string(type);
}

// Only this one phrase is reworded, so that found and expected values use the same JSON terms.
// Others, such as "a string", pass through.
std::string foundInWords(const std::string& found) { return found == "a dictionary" ? "an object" : found; }

// " in \"steps[2]\"" for the key at steps[2].kind; nothing for a key at the top.
std::string enclosing(const std::string& path, const std::string& key) {
  // Relies on the path ending with the key and compares lengths only. For "stepResults[0].id" and
  // "id", cutting two characters leaves "stepResults[0]." and dropping the dot gives
  // "stepResults[0]".
  if (path.size() <= key.size()) return "";
  std::string parent = path.substr(0, path.size() - key.size());
  if (!parent.empty() && parent.back() == '.') parent.pop_back();
  return " in " + inQuotes(parent);
}

std::string syntaxFailure(const json::SyntaxProblem& problem) {
  if (problem.empty) return " is empty, not a JSON document";
  // Must come before the position is dereferenced below, since a problem may have none.
  if (!problem.position) return " is not valid JSON: " + problem.reason;
  const std::string where =
      "line " + std::to_string(problem.position->line) + ", column " + std::to_string(problem.position->column);
  if (problem.endsEarly) {
    return " is not valid JSON: it ends early, at " + where +
           (problem.reason.empty() ? "" : " (" + problem.reason + ")");
  }
  return " is not valid JSON at " + where + ": " + problem.reason;
}

}  // namespace

std::string decodingFailure(std::string_view document, const std::exception& error, std::string_view text) {
  std::string message(document);
  const auto* decoding = dynamic_cast<const json::DecodingError*>(&error);
  // An error of another type has no kind or path to read, so its own text is used unchanged.
  if (decoding == nullptr) return message + " cannot be read: " + error.what();
  const std::string path = decoding->codingPath();
  const std::string at = inQuotes(path);
  switch (decoding->kind()) {
    case json::DecodingErrorKind::keyNotFound:
      return message + " lacks the required key " + inQuotes(decoding->key()) + enclosing(path, decoding->key());
    case json::DecodingErrorKind::valueNotFound: {
      const std::string required =
          decoding->expectedType().empty() ? std::string("a value") : expectedInWords(decoding->expectedType());
      return message + (path.empty() ? " is null" : " has null at " + at) + ", where " + required + " is required";
    }
    case json::DecodingErrorKind::typeMismatch:
      // The sentence below needs both the expected and the found type; when either is missing, the
      // decoder's description stands in.
      if (decoding->expectedType().empty() || decoding->found().empty()) {
        return message + " has a value of the wrong type" + (path.empty() ? "" : " at " + at) + ": " +
               decoding->debugDescription();
      }
      // An empty path means the document itself has the wrong type, so it "is" an array instead of
      // "has" one somewhere.
      return message + (path.empty() ? " is " : " has ") + foundInWords(decoding->found()) +
             (path.empty() ? "" : " at " + at) + ", where " + expectedInWords(decoding->expectedType()) +
             " is required";
    case json::DecodingErrorKind::dataCorrupted:
      if (decoding->isUnknownKey()) {
        return message + " has the unknown key " + inQuotes(decoding->key()) + enclosing(path, decoding->key());
      }
      // A path points at a value inside the document, so this is settled before the text is
      // searched for a syntax error.
      if (!path.empty()) return message + " has a malformed value at " + at + ": " + decoding->debugDescription();
      if (const std::optional<json::SyntaxProblem> problem = json::findSyntaxProblem(text)) {
        return message + syntaxFailure(*problem);
      }
      return message + " is not valid: " + decoding->debugDescription();
  }
  // Each case above returns, so this is reached only by a kind the switch does not list.
  return message + " cannot be read: " + error.what();
}

}  // namespace korvane
