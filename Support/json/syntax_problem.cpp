#include "Support/json/syntax_problem.h"

#include <simdjson.h>

#include <nlohmann/json.hpp>

namespace support::json {
namespace {

using Sax = nlohmann::json_sax<nlohmann::json>;

// Takes every value and keeps the first error with the place it was found.
class ErrorFinder final : public Sax {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
    found = true;
    charactersRead = position;
    outOfRange = dynamic_cast<const nlohmann::detail::out_of_range*>(&error) != nullptr;
    message = error.what();
    return false;
  }

  bool found = false;
  bool outOfRange = false;
  std::size_t charactersRead = 0;  // counting the failing character, and the end of the text as one
  std::string message;
};

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The parser's words without its prefix ("[json.exception.parse_error.101] parse error at line 1,
// column 6: syntax error while parsing object separator - ") and without the echo of the text
// ("; last read: '...'"), which would repeat what the position already points at.
std::string plainReason(std::string_view message) {
  if (const std::size_t bracket = message.find("] "); startsWith(message, "[") && bracket != std::string_view::npos) {
    message.remove_prefix(bracket + 2);
  }
  if (const std::size_t dash = message.find(" - ");
      startsWith(message, "parse error") && dash != std::string_view::npos) {
    message.remove_prefix(dash + 3);
  }
  std::string reason(message);
  if (const std::size_t echo = reason.find("; last read: '"); echo != std::string::npos) {
    const std::size_t expected = reason.find("'; expected ", echo);
    reason.erase(echo, expected == std::string::npos ? std::string::npos : expected + 1 - echo);
  }
  for (const std::string_view ending :
       {std::string_view("unexpected end of input; "), std::string_view("unexpected end of input")}) {
    if (startsWith(reason, ending)) reason.erase(0, ending.size());
  }
  if (reason == "invalid string: missing closing quote") reason = "a string is not closed";
  return reason;
}

// The words for what only the codec's parser refuses, where the second parser cannot say.
std::string codecParserReason(simdjson::error_code code) {
  switch (code) {
    case simdjson::DEPTH_ERROR: return "objects and arrays are nested more deeply than the reader takes";
    case simdjson::NUMBER_ERROR: return "a number is too long or too large to read";
    default: return simdjson::error_message(code);
  }
}

bool isBlank(std::string_view text) { return text.find_first_not_of(" \t\n\r") == std::string_view::npos; }

}  // namespace

TextPosition positionOf(std::string_view text, std::size_t offset) {
  TextPosition position;
  position.offset = std::min(offset, text.size());
  for (std::size_t i = 0; i < position.offset; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++position.line;
      position.column = 1;
    } else if ((byte & 0xC0) != 0x80) {  // not a continuation byte of a UTF-8 sequence
      ++position.column;
    }
  }
  return position;
}

std::optional<SyntaxProblem> findSyntaxProblem(std::string_view text) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  const simdjson::error_code code = parser.parse(text.data() != nullptr ? text.data() : "", text.size()).get(root);
  if (code == simdjson::SUCCESS) return std::nullopt;

  SyntaxProblem problem;
  if (isBlank(text)) {
    problem.empty = true;
    problem.endsEarly = true;
    problem.position = positionOf(text, text.size());
    return problem;
  }
  // The second parser skips a byte order mark that the codec's refuses.
  if (startsWith(text, "\xEF\xBB\xBF")) {
    problem.position = positionOf(text, 0);
    problem.reason = "a byte order mark (U+FEFF) begins the text";
    return problem;
  }
  ErrorFinder finder;
  nlohmann::json::sax_parse(text.begin(), text.end(), &finder);
  if (!finder.found) {
    problem.reason = codecParserReason(code);
    return problem;
  }
  const std::size_t failing = finder.charactersRead == 0 ? 0 : finder.charactersRead - 1;
  problem.endsEarly = !finder.outOfRange && failing >= text.size();
  problem.position = positionOf(text, failing);
  problem.reason = plainReason(finder.message);
  return problem;
}

}  // namespace support::json
