// A decoder's refusal of a document the user gave, in plain words that name the document and say
// once what is wrong: where a text that is not JSON goes wrong (line and column, or that it ends
// early), which key is missing or unknown, or which value has the wrong type (with its path):
//
//   decodingFailure("the journal \"j.json\"", error, text)
//     -> the journal "j.json" lacks the required key "schemaVersion"
//     -> the journal "j.json" is not valid JSON: it ends early, at line 3, column 1 (expected ']')
//     -> the journal "j.json" has a string at "startedAt", where a number is required
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace korvane {

// `text` is the document as it was decoded.
std::string decodingFailure(std::string_view document, const std::exception& error, std::string_view text);

}  // namespace korvane
